// SPDX-License-Identifier: GPL-3.0-or-later
// The real ports against a fake kernel: the kernel's parallel-port devices
// (claimed, held and let go in the right order), direct I/O and the drop of
// set-user-ID privileges, the messages a user gets when a port cannot be
// used, and the delay floor by the clock. No port instruction is run.
#include "fake_os.h"
#include "parisp.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using calls = std::vector<std::string>;

// The calls that reached a device: its open, ioctls and close.
calls device_calls() {
    calls out;
    for (const std::string& line : fake.log)
        if (line.find(" /dev/") != std::string::npos)
            out.push_back(line);
    return out;
}

// The probe of a port without the cable, and of one with it, through its device.
calls probe_without_cable(const std::string& dev) {
    return {"PPRCONTROL " + dev + " -> 0c", "PPWCONTROL " + dev + " 0e",
            "PPRSTATUS " + dev + " -> 78", "PPRSTATUS " + dev + " -> 78",
            "PPWCONTROL " + dev + " 0c"};
}
calls probe_with_cable(const std::string& dev) {
    return {"PPRCONTROL " + dev + " -> 0c", "PPWCONTROL " + dev + " 0e",
            "PPRSTATUS " + dev + " -> 00", "PPWCONTROL " + dev + " 0c",
            "PPRSTATUS " + dev + " -> 20"};
}
calls opened(const std::string& dev) { return {"open " + dev, "PPEXCL " + dev, "PPCLAIM " + dev}; }
calls let_go(const std::string& dev) { return {"PPRELEASE " + dev, "close " + dev}; }
calls operator+(calls a, const calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RealPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_reset();
        host = std::make_unique<host_port_set>(&fake_os);
        s = isp_session{};
        s.io = host->port();
    }
    void TearDown() override {
        std::string error;
        port_close(s.io, &error);
    }

    // The start-up step with these arguments after the program name: 1, or
    // 0 with why in error.
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), "parisp");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        return port_link_start(*host, static_cast<int>(argv.size()), argv.data(), &start_error);
    }

    // What the end of a run does to the port: RESET left asserted, the port
    // let go.
    void end_of_run() {
        drive_final(s);
        std::string why;
        port_close(s.io, &why);
    }

    std::unique_ptr<host_port_set> host; // the run's real ports, on the fake kernel
    std::unique_ptr<isp_session> session = std::make_unique<isp_session>();
    isp_session& s = *session;
    std::string start_error;

    // A process that may use direct I/O: root, as a set-user-ID program.
    void as_set_user_id_root() {
        fake.euid = fake.suid = 0;
        fake.caps = ~uint64_t{0};
    }
};

struct search_case {
    const char* name;
    std::function<void()> ports;
    int16_t lpt;
    std::string out;
    calls device; // every call that reached a device, through the exit hook
};

TEST_F(RealPorts, DevicesAreClaimedWhenReachedLetGoWhenRejectedAndHeldUntilAfterTheExitHook) {
    const std::string p0 = "/dev/parport0", p1 = "/dev/parport1", p2 = "/dev/parport2";
    const calls reset_at_exit = {"PPWDATA /dev/parport0 00"};
    const std::vector<search_case> cases = {
        {"the cable on LPT1, the kernel's parport0", [] { fake_port(0, 0x378).cable = true; }, -1,
         "Found LPT1 (I/O base 0x378)\n",
         opened(p0) + probe_with_cable(p0) + calls{"PPWDATA " + p0 + " 00"} + let_go(p0)},
        {"a rejected candidate is let go before the next one is opened",
         [] {
             fake_port(0, 0x3BC);
             fake_port(1, 0x378).cable = true;
             fake_port(2, 0x278).cable = true;
         },
         -1, "Found LPT1 (I/O base 0x378)\n",
         opened(p0) + probe_without_cable(p0) + let_go(p0) + opened(p1) + probe_with_cable(p1) +
             calls{"PPWDATA " + p1 + " 00"} + let_go(p1)},
        {"a busy port is closed at once and the search goes on",
         [] {
             fake_port(0, 0x3BC).claim_errno = ENXIO;
             fake_port(1, 0x378).cable = true;
         },
         -1, "Found LPT1 (I/O base 0x378)\n",
         opened(p0) + calls{"close " + p0} + opened(p1) + probe_with_cable(p1) +
             calls{"PPWDATA " + p1 + " 00"} + let_go(p1)},
        // A program before left the loop line set: the probe clears it.
        {"the cable's port with the loop line left set",
         [] {
             fake_device& port = fake_port(0, 0x378);
             port.cable = true;
             port.control = 0x0E;
         },
         -1, "Found LPT1 (I/O base 0x378)\n",
         opened(p0) +
             calls{"PPRCONTROL " + p0 + " -> 0e", "PPWCONTROL " + p0 + " 0e",
                   "PPRSTATUS " + p0 + " -> 00", "PPWCONTROL " + p0 + " 0c",
                   "PPRSTATUS " + p0 + " -> 20", "PPWDATA " + p0 + " 00"} +
             let_go(p0)},
        {"-lpt2 opens the device of 0x278 only",
         [] {
             fake_port(0, 0x378).cable = true;
             fake_port(1, 0x278).cable = true;
         },
         2, "Found LPT2 (I/O base 0x278)\n",
         opened(p1) + probe_with_cable(p1) + calls{"PPWDATA " + p1 + " 00"} + let_go(p1)},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.ports();
        CaptureStdout();
        s.port_base = find_program_cable(s, c.lpt);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        end_of_run();
        EXPECT_EQ(device_calls(), c.device);
        TearDown();
    }
}

TEST_F(RealPorts, ANewSelectionLetsGoOfTheOldPortAndAFailedOneKeepsIt) {
    fake_port(0, 0x378).cable = true;
    fake_port(1, 0x278).cable = true;
    CaptureStdout();
    s.port_base = find_program_cable(s, 1);
    s.port_base = find_program_cable(s, 1); // the held port is searched again, not reopened
    s.port_base = find_program_cable(s, 2);
    GetCapturedStdout();
    EXPECT_EQ(device_calls(), opened("/dev/parport0") + probe_with_cable("/dev/parport0") +
                                  probe_with_cable("/dev/parport0") + opened("/dev/parport1") +
                                  probe_with_cable("/dev/parport1") + let_go("/dev/parport0"));
}

// The kernel keeps control bits 0 to 3 only, and bit 5 would turn the data
// lines around: writes are cut to those bits and a read gives them back.
// The status register takes no write; a port not held reads as absent.
TEST_F(RealPorts, RegistersMapOntoTheDeviceAndTheKernelsControlCopy) {
    fake_port(0, 0x378);
    std::string why;
    ASSERT_EQ(port_claim(s.io, 0x378, &why), PORT_KNOWN) << why;
    fake.log.clear();
    s.io.out(0x37A, 0x2E);
    EXPECT_EQ(s.io.in(0x37A), 0x0E);
    s.io.out(0x378, 0x06);
    s.io.out(0x379, 0x55);
    EXPECT_EQ(s.io.in(0x379), 0x78);
    EXPECT_EQ(s.io.in(0x27A), 0xFF);
    s.io.out(0x278, 0x01);
    EXPECT_EQ(fake.log, (calls{"PPWCONTROL /dev/parport0 0e", "PPRCONTROL /dev/parport0 -> 0e",
                               "PPWDATA /dev/parport0 06", "PPRSTATUS /dev/parport0 -> 78"}));
}

TEST_F(RealPorts, CloseReportsTheFirstErrorAfterLettingEveryPortGo) {
    fake_port(0, 0x378).cable = true;
    CaptureStdout();
    s.port_base = find_program_cable(s, -1);
    GetCapturedStdout();
    fake.devices[0].write_errno = EIO;
    s.io.out(s.port_base, 0x00);
    fake.devices[0].write_errno = ENODEV;
    s.io.out(s.port_base, 0x00);
    std::string error;
    EXPECT_FALSE(port_close(s.io, &error));
    EXPECT_EQ(error, "/dev/parport0: PPWDATA: Input/output error");
    calls tail(fake.log.end() - 2, fake.log.end());
    EXPECT_EQ(tail, let_go("/dev/parport0"));
    EXPECT_TRUE(port_close(s.io, &error)) << "a new session starts clean";
}

struct failure_case {
    const char* name;
    std::function<void()> setup;
    const char* port; // -port's argument, or nullptr for the LPT search
    int16_t lpt;
    std::string err;
};

TEST_F(RealPorts, APortThatCannotBeUsedSaysWhatToDo) {
    const std::string any = "Can't find the AVR program cable on any LPT port!\n";
    const std::string no_kernel_port =
        "parisp: no parallel port known to the kernel: load parport_pc and ppdev (sudo modprobe "
        "parport_pc ppdev); ";
    const std::vector<failure_case> cases = {
        {"no permission: the device and its group", [] { fake_port(0, 0x378).open_errno = EACCES; },
         nullptr, -1,
         any + "parisp: no permission to open /dev/parport0: it belongs to group lp; join that "
               "group (sudo usermod -a -G lp $USER) and log in again\n"},
        {"a group without a name shows its number",
         [] {
             fake_device& d = fake_port(0, 0x378);
             d.open_errno = EACCES;
             d.gid = 4242;
         },
         nullptr, 1,
         "Can't find the AVR program cable on LPT1!\nparisp: no permission to open "
         "/dev/parport0: it belongs to group 4242; join that group (sudo usermod -a -G 4242 "
         "$USER) and log in again\n"},
        {"a device of root's group is not worth joining that group for",
         [] {
             fake_device& d = fake_port(0, 0x378);
             d.open_errno = EACCES;
             d.gid = 0;
             fake.groups[0] = "root";
         },
         nullptr, -1,
         any + "parisp: no permission to open /dev/parport0: it belongs to group root; give it a "
               "group of its own such as lp (a udev rule) and join that group (sudo usermod -a "
               "-G lp $USER)\n"},
        {"busy: another driver holds the port", [] { fake_port(0, 0x378).claim_errno = ENXIO; },
         nullptr, -1,
         any + "parisp: /dev/parport0 is busy: another program or driver (such as the printer "
               "driver lp) has claimed the port\n"},
        {"the device is missing", [] { fake_port(0, 0x378).open_errno = ENOENT; }, nullptr, -1,
         any + "parisp: /dev/parport0 does not exist: load the ppdev module (sudo modprobe "
               "ppdev)\n"},
        {"each port's reason in the order met",
         [] {
             fake_port(0, 0x3BC).open_errno = EACCES;
             fake_port(1, 0x278).claim_errno = EBUSY;
         },
         nullptr, -1,
         any + "parisp: no permission to open /dev/parport0: it belongs to group lp; join that "
               "group (sudo usermod -a -G lp $USER) and log in again\n"
               "parisp: /dev/parport1 is busy: another program or driver (such as the printer "
               "driver lp) has claimed the port\n"},
        {"no port known to the kernel, said once for the three", [] {}, nullptr, -1,
         any + no_kernel_port + "direct I/O needs root (or CAP_SYS_RAWIO)\n"},
        {"no port known and no direct I/O in this kernel",
         [] {
             fake.ioperm_errno = ENOSYS;
             fake.refused = {0x3BC, 0x378, 0x278};
         },
         nullptr, -1,
         any + no_kernel_port +
             "direct I/O is not possible here (ioperm: Function not "
             "implemented)\n"},
        {"-port: a base the kernel does not list, without permission", [] { fake_port(0, 0x378); },
         "0xd000", -1,
         "Can't find the AVR program cable on 0xd000!\nparisp: the kernel knows no parallel port "
         "at 0xd000; direct I/O needs root (or CAP_SYS_RAWIO)\n"},
        {"-port: a device of a port the kernel does not have", [] { fake_port(0, 0x378); },
         "/dev/parport3", -1,
         "Can't find the AVR program cable on /dev/parport3!\nparisp: the kernel knows no "
         "parallel port parport3 (/dev/parport3)\n"},
        {"-port: the last number the kernel gives, without its port", [] { fake_port(0, 0x378); },
         "/dev/parport15", -1,
         "Can't find the AVR program cable on /dev/parport15!\nparisp: the kernel knows no "
         "parallel port parport15 (/dev/parport15)\n"},
        // Past the kernel's last number, whether a device of that minor
        // number exists or only the name says so; 2^32 must not pass for 0.
        {"-port: a device numbered past the kernel's ports",
         [] {
             fake_port(0, 0x378);
             fake_port(16, 0x278).cable = true;
         },
         "/dev/parport16", -1,
         "Can't find the AVR program cable on /dev/parport16!\nparisp: /dev/parport16 is past "
         "the kernel's parallel ports (parport0 to parport15)\n"},
        {"-port: a name numbered far past the kernel's ports", [] { fake_port(0, 0x378); },
         "/dev/parport4294967296", -1,
         "Can't find the AVR program cable on /dev/parport4294967296!\nparisp: "
         "/dev/parport4294967296 is past the kernel's parallel ports (parport0 to parport15)\n"},
        {"-port: not a parallel-port device", [] { fake_port(0, 0x378); }, "/dev/lp0", -1,
         "Can't find the AVR program cable on /dev/lp0!\nparisp: /dev/lp0 is not a parallel-port "
         "device (/dev/parportN)\n"},
        {"-port: a device with no permission", [] { fake_port(0, 0x378).open_errno = EPERM; },
         "/dev/parport0", -1,
         "Can't find the AVR program cable on /dev/parport0!\nparisp: no permission to open "
         "/dev/parport0: it belongs to group lp; join that group (sudo usermod -a -G lp $USER) "
         "and log in again\n"},
        {"-port: a port that opens but has no cable", [] { fake_port(0, 0x378); }, "/dev/parport0",
         -1, "Can't find the AVR program cable on /dev/parport0!\n"},
        {"-port: a base out of range", [] {}, "0x12345", -1,
         "parisp: no such I/O base (0x12345)!  Use 0x1 to 0xfffd.\n"},
        {"-port: a base that is not hex", [] {}, "0x37g", -1,
         "parisp: no such I/O base (0x37g)!  Use 0x1 to 0xfffd.\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup();
        start({});
        CaptureStderr();
        if (c.port)
            EXPECT_EQ(find_cable_on_port(s, *host, c.port), 0);
        else
            EXPECT_EQ(find_program_cable(s, c.lpt), 0);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        TearDown();
    }
}

TEST_F(RealPorts, PortNamesAPortByDeviceOrBase) {
    struct {
        const char* port;
        int number; // the kernel's number of the port with the cable
        std::string out;
    } cases[] = {
        {"/dev/parport1", 1, "Found /dev/parport1 (I/O base 0xd000)\n"},
        {"/dev/parport15", 15, "Found /dev/parport15 (I/O base 0xd000)\n"},
        {"0xd000", 1, "Found 0xd000 (I/O base 0xd000)\n"},
        {"0XD000", 1, "Found 0XD000 (I/O base 0xd000)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        SetUp();
        fake_port(0, 0x378);
        fake_port(c.number, 0xD000).cable = true;
        CaptureStdout();
        EXPECT_EQ(find_cable_on_port(s, *host, c.port), 0xD000);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        const std::string device = "/dev/parport" + std::to_string(c.number);
        EXPECT_EQ(device_calls(), opened(device) + probe_with_cable(device));
        TearDown();
    }
}

// Installed set-user-ID root, the program takes the I/O permission for the
// LPT bases and every base -port names, and then becomes the user for good,
// all before the option loop opens any file.
TEST_F(RealPorts, StartUpTakesThePortPermissionThenGivesUpRootForGood) {
    as_set_user_id_root();
    start({"-port", "0xd000", "-le", "my.eep", "-port", "/dev/parport0"});
    EXPECT_EQ(fake.log, (calls{"ioperm 3bc 3 1", "ioperm 378 3 1", "ioperm 278 3 1",
                               "ioperm d000 3 1", "setgroups 0", "setresgid 100 100 100",
                               "setresuid 1000 1000 1000", "setresuid -1 0 -1"}));
    EXPECT_EQ(fake.ruid + fake.euid + fake.suid, 3000u);
    EXPECT_EQ(fake.rgid + fake.egid + fake.sgid, 300u);
    EXPECT_EQ(fake.supplementary, 0);
    EXPECT_EQ(fake.caps, 0u);
    EXPECT_NE(fake_os.setresuid(0, 0, 0), 0) << "root can be taken back";
    EXPECT_EQ(fake.euid, 1000u);
    for (uint16_t base : {0x3BC, 0x378, 0x278, 0xD000})
        EXPECT_TRUE(direct_io_permitted(*host, base)) << base;
}

struct drop_case {
    const char* name;
    std::function<void()> process;
    calls log;
    const char* error; // nullptr: given up
};

TEST_F(RealPorts, PrivilegesAreGivenUpOnlyWhereThereAreAnyAndChecked) {
    const std::vector<drop_case> cases = {
        {"an ordinary user has nothing to give up", [] {}, {}, nullptr},
        {"root running it has nothing extra",
         [] {
             fake.ruid = fake.euid = fake.suid = 0;
             fake.caps = ~uint64_t{0};
         },
         {},
         nullptr},
        {"set-user-ID root",
         [] {
             fake.euid = fake.suid = 0;
             fake.caps = ~uint64_t{0};
         },
         {"setgroups 0", "setresgid 100 100 100", "setresuid 1000 1000 1000", "setresuid -1 0 -1"},
         nullptr},
        {"set-group-ID",
         [] { fake.egid = fake.sgid = 20; },
         {"setresgid 100 100 100", "setresuid 1000 1000 1000", "setresgid -1 20 -1"},
         nullptr},
        {"a file capability",
         [] { fake.caps = uint64_t{1} << 17; },
         {"setresgid 100 100 100", "setresuid 1000 1000 1000", "capset 0"},
         nullptr},
        {"setgroups refused",
         [] {
             fake.euid = fake.suid = 0;
             fake.setgroups_fails = true;
         },
         {"setgroups 0"},
         "cannot give up the set-user-ID privileges: setgroups: Operation not permitted"},
        {"a saved user id that stays root is found out",
         [] {
             fake.euid = fake.suid = 0;
             fake.saved_uid_sticks = true;
         },
         {"setgroups 0", "setresgid 100 100 100", "setresuid 1000 1000 1000"},
         "cannot give up the set-user-ID privileges: a user id is still another"},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        c.process();
        std::string error;
        bool ok = drop_privileges(fake_os, &error);
        EXPECT_EQ(fake.log, c.log);
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }

    // At start-up a failed drop ends the run before anything else.
    fake_reset();
    as_set_user_id_root();
    fake.setgroups_fails = true;
    EXPECT_FALSE(start({}));
    EXPECT_EQ(start_error, "cannot give up the set-user-ID privileges: setgroups: "
                           "Operation not permitted");
}

struct direct_case {
    const char* name;
    std::function<void()> machine;
    int16_t lpt;
    std::string out;
    calls io; // the ioperm, inb and outb calls of the search
};

TEST_F(RealPorts, DirectIoServesOnlyPortsNoDeviceServesAndOnlyWithPermission) {
    auto probe_absent = [](const std::string& base) {
        std::string status = base.substr(0, 2) + (base[2] == 'c' ? "d" : "9");
        std::string control = base.substr(0, 2) + (base[2] == 'c' ? "e" : "a");
        return calls{"inb " + control + " -> ff", "outb " + control + " ff",
                     "inb " + status + " -> ff", "inb " + status + " -> ff",
                     "outb " + control + " ff"};
    };
    const calls granted = {"ioperm 3bc 3 1", "ioperm 378 3 1", "ioperm 278 3 1"};
    const std::vector<direct_case> cases = {
        {"no port known to the kernel: every LPT base by direct I/O",
         [] { fake.direct_cable = 0x278; }, -1, "Found LPT2 (I/O base 0x278)\n",
         granted + probe_absent("3bc") + probe_absent("378") +
             calls{"inb 27a -> 0c", "outb 27a 0e", "inb 279 -> 00", "outb 27a 0c",
                   "inb 279 -> 20"}},
        {"a base the kernel has looked at and not found is left alone",
         [] {
             fake_port(0, 0x378).cable = true;
             fake.direct_cable = 0x3BC;
         },
         -1, "Found LPT1 (I/O base 0x378)\n", granted},
        {"a device this user may not open is passed by",
         [] {
             fake_port(0, 0x378).open_errno = EACCES;
             fake.direct_cable = 0x378;
         },
         1, "Found LPT1 (I/O base 0x378)\n",
         granted + calls{"inb 37a -> 0c", "outb 37a 0e", "inb 379 -> 00", "outb 37a 0c",
                         "inb 379 -> 20"}},
        {"a base refused at start-up is never touched",
         [] {
             fake.refused = {0x3BC};
             fake.direct_cable = 0x378;
         },
         -1, "Found LPT1 (I/O base 0x378)\n",
         granted + calls{"inb 37a -> 0c", "outb 37a 0e", "inb 379 -> 00", "outb 37a 0c",
                         "inb 379 -> 20"}},
    };
    for (const direct_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        as_set_user_id_root();
        c.machine();
        start({});
        CaptureStdout();
        s.port_base = find_program_cable(s, c.lpt);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(fake_calls({"ioperm", "inb", "outb"}), c.io);
        TearDown();
    }

    // A busy port is never taken from under its owner.
    SetUp();
    as_set_user_id_root();
    fake_port(0, 0x378).claim_errno = EBUSY;
    fake.direct_cable = 0x378;
    start({});
    CaptureStderr();
    EXPECT_EQ(find_program_cable(s, 1), 0);
    EXPECT_NE(GetCapturedStderr().find("is busy"), std::string::npos);
    EXPECT_EQ(fake_calls({"inb", "outb"}), calls{});

    // A card's base named with -port is taken directly though the kernel
    // lists other ports.
    SetUp();
    as_set_user_id_root();
    fake_port(0, 0x378);
    fake.direct_cable = 0xD000;
    start({"-port", "0xd000"});
    CaptureStdout();
    EXPECT_EQ(find_cable_on_port(s, *host, "0xd000"), 0xD000);
    EXPECT_EQ(GetCapturedStdout(), "Found 0xd000 (I/O base 0xd000)\n");
    EXPECT_EQ(fake_calls({"inb", "outb"}),
              (calls{"inb d002 -> 0c", "outb d002 0e", "inb d001 -> 00", "outb d002 0c",
                     "inb d001 -> 20"}));
}

struct floor_case {
    const char* name;
    bool direct;
    int64_t ns_per_read;
    int short_sleeps;
    int32_t factor;
    int16_t units;
    int sleeps; // nanosleep calls
};

// A delay of n reads lasts at least n microseconds, however fast the reads.
TEST_F(RealPorts, DelaysLastAMicrosecondPerReadAtLeast) {
    const std::vector<floor_case> cases = {
        {"ppdev answers from memory: the clock tops the delay up", false, 40, 0, 2000, 4, 1},
        {"a PCIe card by direct I/O", true, 100, 0, 50, 20, 1},
        {"an ISA-speed port needs no sleep", true, 1000, 0, 2000, 20, 0},
        {"a slow port needs none either", false, 3000, 0, 7, 3, 0},
        {"a sleep cut short is slept again", false, 0, 2, 100, 1, 3},
        {"no delay, no reads, no clock", false, 0, 0, 2000, 0, 0},
    };
    for (const floor_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.direct) {
            as_set_user_id_root();
            fake.direct_cable = 0x378;
            start({});
        } else {
            fake_port(0, 0x378).cable = true;
        }
        CaptureStdout();
        s.port_base = find_program_cable(s, 1);
        GetCapturedStdout();
        fake.log.clear();
        fake.ns_per_read = c.ns_per_read;
        fake.short_sleeps = c.short_sleeps;
        s.delay_factor = c.factor;
        int64_t before = fake.clock_ns;
        port_delay(s, c.units);
        int64_t reads = static_cast<int64_t>(c.factor) * c.units;
        EXPECT_EQ(static_cast<int64_t>(fake_calls({"inb", "PPRCONTROL"}).size()), reads);
        EXPECT_GE(fake.clock_ns - before, reads * 1000);
        EXPECT_LT(fake.clock_ns - before, reads * std::max<int64_t>(1000, c.ns_per_read) + 1000);
        EXPECT_EQ(static_cast<int>(fake_calls({"nanosleep"}).size()), c.sleeps);
        TearDown();
    }
}

// A cable without a sense loop is taken on the first port that is there:
// one the kernel serves, whatever its status reads, or one reached by direct
// I/O whose status register reads anything but all ones.
TEST_F(RealPorts, ACableWithoutASenseLoopIsTakenWhereAPortIs) {
    struct {
        const char* name;
        std::function<void()> machine;
        std::string out;
        calls io; // the port calls of the search
    } cases[] = {
        {"the kernel's first port, though its status reads all ones",
         [] { fake_port(0, 0x378).status = 0xFF; }, "Found LPT1 (I/O base 0x378)\n",
         opened("/dev/parport0") + calls{"PPRSTATUS /dev/parport0 -> ff"}},
        {"direct I/O: the ports that read all ones are none",
         [] {
             fake.euid = fake.suid = 0;
             fake.caps = ~uint64_t{0};
             fake.direct_cable = 0x278;
         },
         "Found LPT2 (I/O base 0x278)\n", calls{"inb 3bd -> ff", "inb 379 -> ff", "inb 279 -> 20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.machine();
        start({});
        use_cable(s, find_cable("dapa"));
        fake.log.clear();
        CaptureStdout();
        s.port_base = find_program_cable(s, -1);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(device_calls() + fake_calls({"inb", "outb"}), c.io);
        TearDown();
    }
}

TEST_F(RealPorts, PortAndSimExcludeEachOther) {
    fake_port(0, 0x378).cable = true;
    CaptureStdout();
    s.port_base = find_cable_on_port(s, *host, "/dev/parport0");
    GetCapturedStdout();
    CaptureStderr();
    sim_board_ptr board;
    EXPECT_EQ(use_simulated_board(s, &board, "any.sim"), 0);
    EXPECT_EQ(GetCapturedStderr(), "parisp: -sim cannot follow -port: a run uses either a real "
                                   "port or the simulated board\n");
}

} // namespace

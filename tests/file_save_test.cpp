// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a file whole: which files are replaced through a temporary file
// and a rename, which are written in place, and what a given-up save leaves.
#include "parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class FileSave : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/parisp-save-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(name, resolved), nullptr);
        dir = resolved;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
    }
    int entries() const {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            (void)entry;
            n++;
        }
        return n;
    }
    std::string dir;
};

TEST_F(FileSave, RegularFilesAreReplacedAndEverythingElseWrittenInPlace) {
    enum beforehand { NOTHING, OLD_FILE, LINK_TO_OLD_FILE, LINK_TO_NOTHING };
    struct {
        const char* what;
        beforehand setup;
        std::string path;   // "@" stands for the test's folder
        std::string target; // "" : written in place
        int result;
        int error; // errno when result is 0
    } cases[] = {
        {"a new file", NOTHING, "@/new", "@/new", 1, 0},
        {"a regular file", OLD_FILE, "@/old", "@/old", 1, 0},
        {"a link to a regular file: the file it points to", LINK_TO_OLD_FILE, "@/link", "@/old", 1,
         0},
        {"a link to nothing", LINK_TO_NOTHING, "@/link", "", 1, 0},
        {"a device", NOTHING, "/dev/null", "", 1, 0},
        {"standard output, whatever it is", NOTHING, "/dev/stdout", "", 1, 0},
        {"a folder", NOTHING, "@", "", 0, EISDIR},
        {"a missing folder", NOTHING, "@/none/new", "", 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        if (c.setup == OLD_FILE || c.setup == LINK_TO_OLD_FILE)
            put("old", "x");
        if (c.setup == LINK_TO_OLD_FILE || c.setup == LINK_TO_NOTHING) {
            const char* to = c.setup == LINK_TO_NOTHING ? "gone" : "old";
            ASSERT_EQ(symlink(to, path("link").c_str()), 0);
        }
        int before = entries();
        auto at = [this](std::string p) { return p[0] == '@' ? dir + p.substr(1) : p; };
        file_save save;
        errno = 0;
        EXPECT_EQ(save_begin(&save, at(c.path).c_str()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(errno, c.error);
            continue;
        }
        if (c.target.empty()) {
            EXPECT_STREQ(save.temp, "");
        } else {
            EXPECT_EQ(std::string(save.target), at(c.target));
            // Hidden, and named after the file it stands for.
            const std::string named = "/." + std::string(name_in_folder(save.target)) + ".parisp-";
            EXPECT_EQ(std::string(save.temp).rfind(dir + named, 0), 0u) << save.temp;
            EXPECT_EQ(strlen(save.temp), dir.size() + named.size() + 6) << save.temp;
        }
        // Given up, the save leaves the caller's failure in errno and no
        // temporary file behind.
        errno = ENOSPC;
        EXPECT_EQ(save_end(&save, 0), 0);
        EXPECT_EQ(errno, ENOSPC);
        // (In place, a link to nothing got the file it names.)
        EXPECT_EQ(entries(), before + (c.setup == LINK_TO_NOTHING ? 1 : 0));
    }
}

TEST_F(FileSave, AFifoIsWrittenInPlaceAndAWaitCanBeGivenUp) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    file_save save;
    static volatile std::sig_atomic_t stop = 1;
    save.stop = &stop;
    // No reader: the open would wait, and is given up before it starts.
    errno = 0;
    EXPECT_EQ(save_begin(&save, path("fifo").c_str()), 0);
    EXPECT_EQ(errno, EINTR);

    int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    save.stop = nullptr;
    ASSERT_EQ(save_begin(&save, path("fifo").c_str()), 1);
    EXPECT_STREQ(save.temp, "");
    EXPECT_EQ(save_write(&save, "abc", 3), 1);
    EXPECT_EQ(save_end(&save, 1), 1);
    char got[8] = "";
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    close(reader);
}

// The save's disk calls, recorded with what the temporary file and the old
// file held at each, then passed on to the real disk unless a case makes
// one fail.
struct recorded_disk {
    std::vector<std::string> calls;
    std::string target; // the file the save replaces
    int fsync_error = 0, rename_error = 0;
};
recorded_disk disk;

std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

std::string path_of(int fd) {
    char link[PATH_MAX] = "";
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : "?";
}

int recording_fsync(int fd) {
    std::string file = path_of(fd);
    disk.calls.push_back(std::string("fsync ") + name_in_folder(file.c_str()) + " holding '" +
                         contents(file) + "', old file '" + contents(disk.target) + "'");
    if (disk.fsync_error != 0) {
        errno = disk.fsync_error;
        return -1;
    }
    return real_save_calls.fsync(fd);
}

int recording_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    disk.calls.push_back(std::string("rename ") + from + " " + to);
    if (disk.rename_error != 0) {
        errno = disk.rename_error;
        return -1;
    }
    return real_save_calls.renameat(from_dir, from, to_dir, to);
}

const save_calls recording_calls = {.fsync = recording_fsync, .renameat = recording_renameat};

// A save reaches the disk whole before it takes the old file's name: a crash
// between the two leaves the old file, never a new one that is not there
// yet. A flush or a rename that fails keeps the old file and leaves no
// temporary file.
TEST_F(FileSave, ASaveIsFlushedToTheDiskBeforeItReplacesTheOldFile) {
    struct {
        const char* what;
        int fsync_error, rename_error;
        int result, error;
        std::string left;               // the file afterwards
        std::vector<std::string> calls; // TEMP and TARGET stand for the paths
    } cases[] = {
        {"kept",
         0,
         0,
         1,
         0,
         "new\n",
         {"fsync TEMP holding 'new\n', old file 'old\n'", "rename TEMP TARGET"}},
        {"the flush fails",
         EIO,
         0,
         0,
         EIO,
         "old\n",
         {"fsync TEMP holding 'new\n', old file 'old\n'"}},
        {"the rename fails",
         0,
         EXDEV,
         0,
         EXDEV,
         "old\n",
         {"fsync TEMP holding 'new\n', old file 'old\n'", "rename TEMP TARGET"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("image.rom", "old\n");
        disk = recorded_disk{.calls = {},
                             .target = path("image.rom"),
                             .fsync_error = c.fsync_error,
                             .rename_error = c.rename_error};
        save_os = &recording_calls;
        file_save save;
        ASSERT_EQ(save_begin(&save, path("image.rom").c_str()), 1);
        const std::string temp = save.temp;
        ASSERT_EQ(save_write(&save, "new\n", 4), 1);
        errno = 0;
        EXPECT_EQ(save_end(&save, 1), c.result);
        save_os = &real_save_calls;
        if (c.result == 0) {
            EXPECT_EQ(errno, c.error);
        }
        std::vector<std::string> calls;
        for (std::string call : c.calls) {
            for (const auto& [word, text] :
                 {std::pair<std::string, std::string>{"TEMP", name_in_folder(temp.c_str())},
                  {"TARGET", "image.rom"}})
                for (size_t at = call.find(word); at != std::string::npos; at = call.find(word))
                    call.replace(at, word.size(), text);
            calls.push_back(call);
        }
        EXPECT_EQ(disk.calls, calls);
        EXPECT_EQ(contents(path("image.rom")), c.left);
        EXPECT_EQ(entries(), 1) << "no temporary file left";
    }
}

// As root, a link on the way is followed only when root owns it or its
// owner owns what it leads to; every link of a chain and of the folders on
// the way counts.
TEST_F(FileSave, AsRootOnlyLinksWhoseOwnerOwnsTheTargetAreTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user need root";
    const unsigned nobody = 65534;
    auto plant = [this](const std::string& name, const std::string& to, unsigned uid) {
        ASSERT_EQ(symlink(to.c_str(), path(name).c_str()), 0);
        ASSERT_EQ(lchown(path(name).c_str(), uid, uid), 0);
    };
    put("roots", "x");
    put("theirs", "x");
    ASSERT_EQ(chown(path("theirs").c_str(), nobody, nobody), 0);
    std::filesystem::create_directory(path("their-folder"));
    ASSERT_EQ(chown(path("their-folder").c_str(), nobody, nobody), 0);
    std::filesystem::create_directory(path("sub"));
    plant("to-roots", "roots", nobody);
    plant("to-theirs", "theirs", nobody);
    plant("root-to-theirs", "theirs", 0);
    plant("chain", "to-roots", 0); // root's link to another user's link to root's file
    plant("absolute", path("roots"), nobody);
    plant("sub/up", "../roots", nobody);
    plant("folder", "their-folder", nobody);
    plant("to-nothing", "none", nobody);
    plant("root-to-nothing", "none", 0);
    plant("loop-a", "loop-b", 0);
    plant("loop-b", "loop-a", 0);
    struct {
        const char* path;
        int trusted;
        int error;
    } cases[] = {
        {"roots", 1, 0},
        {"to-theirs", 1, 0},
        {"root-to-theirs", 1, 0},
        {"their-folder/../roots", 1, 0},
        {"folder/new", 1, 0},
        {"root-to-nothing", 1, 0},
        {"nowhere/at/all", 1, 0},
        {"to-roots", 0, LINK_REFUSED},
        {"chain", 0, LINK_REFUSED},
        {"absolute", 0, LINK_REFUSED},
        {"sub/up", 0, LINK_REFUSED},
        {"to-nothing", 0, LINK_REFUSED},
        {"loop-a", 0, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(links_trusted(AT_FDCWD, path(c.path).c_str()), c.trusted);
        if (!c.trusted) {
            EXPECT_EQ(errno, c.error);
        }
        // The same, taken from the folder's descriptor.
        int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY);
        EXPECT_EQ(links_trusted(dir_fd, c.path), c.trusted);
        close(dir_fd);
    }
}

// A link swapped while the open waits (here on a FIFO without a reader) is
// caught once the open returns, before anything reaches the file the new
// link leads to.
TEST_F(FileSave, AsRootALinkSwappedDuringTheOpenIsCaught) {
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user need root";
    struct {
        const char* what;
        unsigned owner; // of the link swapped in
        int error;
    } cases[] = {
        {"another user's link to root's file", 65534, LINK_REFUSED},
        {"root's own link to another file", 0, ESTALE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        put("roots", "root's text\n");
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink("fifo", path("out").c_str()), 0);
        std::atomic<pid_t> waiting{0};
        int fd = 0, err = 0;
        std::thread opener([&] {
            waiting = gettid();
            fd = open_trusted(AT_FDCWD, path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            err = errno;
        });
        // Until the open waits for a reader of the FIFO.
        bool waits = false;
        for (int i = 0; i < 5000 && !waits; i++) {
            if (waiting != 0) {
                std::ifstream f("/proc/self/task/" + std::to_string(waiting) + "/syscall");
                long number = -1;
                waits = f >> number && number == SYS_openat;
            }
            if (!waits)
                usleep(1000);
        }
        EXPECT_TRUE(waits) << "the open never waited on the FIFO";
        ASSERT_EQ(unlink(path("out").c_str()), 0);
        ASSERT_EQ(symlink("roots", path("out").c_str()), 0);
        ASSERT_EQ(lchown(path("out").c_str(), c.owner, c.owner), 0);
        int reader = open(path("fifo").c_str(), O_RDONLY);
        opener.join();
        close(reader);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(err, c.error);
        std::ifstream roots(path("roots"));
        std::string text((std::istreambuf_iterator<char>(roots)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "root's text\n");
    }
}

// The temporary files of a file's saves killed before their rename are
// removed: those named after it that nobody holds, and nothing else. A
// save under way holds its own locked; a name too long to be put in a
// temporary file's gets one that names nothing.
TEST_F(FileSave, OnlyTheTemporaryFilesOfAFilesKilledSavesAreRemoved) {
    put("b.sim", "clock 1\n");
    file_save live;
    ASSERT_EQ(save_begin(&live, path("b.sim").c_str()), 1);
    const std::string live_name = name_in_folder(live.temp);
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {".b.sim.parisp-Ab12Cd", true},  {".b.sim.parisp-000000", true},
        {".c.sim.parisp-Ab12Cd", false}, // another file's
        {".parisp-Ab12Cd", false},       // whose, nobody can tell
        {"b.sim.parisp-Ab12Cd", false},  {"..b.sim.parisp-Ab12Cd", false},
        {".b.sim.parisp-Ab12C", false},  {".b.sim.parisp-Ab12Cde", false},
        {".b.sim.parisp-Ab-2Cd", false}, {".b.sim.parisp-XXXXXX.tmp", false},
        {".b.sim.saved-Ab12Cd", false},  {".b.simparisp-Ab12Cd", false},
    };
    for (const auto& c : cases)
        put(c.name, "half a board");
    // Named as one, but not a regular file: a folder, a link (to a file
    // that would be one), a FIFO.
    std::filesystem::create_directory(path(".b.sim.parisp-Folder"));
    ASSERT_EQ(symlink(".b.sim.parisp-000000", path(".b.sim.parisp-Linked").c_str()), 0);
    ASSERT_EQ(mkfifo(path(".b.sim.parisp-InFifo").c_str(), 0600), 0);
    // As root, one of another user than the file's owner and root: not a
    // save of theirs.
    std::vector<const char*> kept = {".b.sim.parisp-Folder", ".b.sim.parisp-InFifo", "b.sim"};
    if (geteuid() == 0) {
        put(".b.sim.parisp-Others", "half a board");
        ASSERT_EQ(chown(path(".b.sim.parisp-Others").c_str(), 65534, 65534), 0);
        kept.push_back(".b.sim.parisp-Others");
    }

    EXPECT_EQ(remove_stale_saves(path("b.sim").c_str()), 2);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(path(c.name)), !c.removed) << c.name;
    for (const char* name : kept)
        EXPECT_TRUE(std::filesystem::exists(path(name))) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(path(".b.sim.parisp-Linked")));
    EXPECT_TRUE(std::filesystem::exists(path(live_name))) << live_name << ": a save under way";

    // The live save goes on to its end; once it is killed, its file goes.
    EXPECT_EQ(save_write(&live, "clock 2\n", 8), 1);
    EXPECT_EQ(save_end(&live, 1), 1);
    EXPECT_EQ(contents(path("b.sim")), "clock 2\n");
    auto names = [this] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    };
    const std::set<std::string> before = names();
    pid_t child = fork();
    if (child == 0) {
        file_save killed;
        if (save_begin(&killed, path("b.sim").c_str()) && save_write(&killed, "clock", 5))
            raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::set<std::string> after = names();
    std::vector<std::string> left;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(left));
    ASSERT_EQ(left.size(), 1u) << "the killed save's temporary file";
    EXPECT_EQ(left[0].rfind(".b.sim.parisp-", 0), 0u) << left[0];
    EXPECT_EQ(remove_stale_saves(path("b.sim").c_str()), 1);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(contents(path("b.sim")), "clock 2\n");
}

// Through a link to the file, the temporary files are those of the file
// the link leads to, in its folder; a name too long for a temporary file's
// to hold gets one that names nobody's.
TEST_F(FileSave, TemporaryFilesAreNamedAfterTheFileTheSaveReplaces) {
    std::filesystem::create_directory(path("boards"));
    put("boards/real.sim", "x");
    ASSERT_EQ(symlink("boards/real.sim", path("link.sim").c_str()), 0);
    put("boards/.real.sim.parisp-Ab12Cd", "half");
    put(".link.sim.parisp-Ab12Cd", "half");
    EXPECT_EQ(remove_stale_saves(path("link.sim").c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(path("boards/.real.sim.parisp-Ab12Cd")));
    EXPECT_TRUE(std::filesystem::exists(path(".link.sim.parisp-Ab12Cd")));

    const std::string longest(NAME_MAX, 'n');
    const std::string named(NAME_MAX - strlen(".parisp-XXXXXX") - 1, 'n');
    for (const std::string& name : {named, longest}) {
        file_save save;
        ASSERT_EQ(save_begin(&save, path(name).c_str()), 1);
        const std::string temp = name_in_folder(save.temp);
        EXPECT_EQ(temp.substr(0, temp.size() - 6),
                  name == named ? "." + name + ".parisp-" : std::string(".parisp-"));
        EXPECT_EQ(save_end(&save, 0), 0);
    }
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a file whole: which files are replaced through a temporary file
// and a rename, which are written in place, and what a given-up save leaves.
#include "parisp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
            EXPECT_EQ(std::string(save.temp).rfind(dir + "/.parisp-", 0), 0u) << save.temp;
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
    save.give_up = [] { return 1; };
    // No reader: the open would wait, and is given up before it starts.
    errno = 0;
    EXPECT_EQ(save_begin(&save, path("fifo").c_str()), 0);
    EXPECT_EQ(errno, EINTR);

    int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    save.give_up = nullptr;
    ASSERT_EQ(save_begin(&save, path("fifo").c_str()), 1);
    EXPECT_STREQ(save.temp, "");
    EXPECT_EQ(save_write(&save, "abc", 3), 1);
    EXPECT_EQ(save_end(&save, 1), 1);
    char got[8] = "";
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    close(reader);
}

} // namespace

// Replacing a saved file when saves are killed: what a killed save left beside its
// target goes with the next save of that target, and nothing a live save holds or that
// is not a save's does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/plugins/FileReplacement.h"
#include "support/StreamTestSupport.h"

using base::core::testing::directoryNames;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

bool writeText(std::string const& path, std::string const& text)
{
    writeWholeFile(path, text);
    return true;
}

} // namespace

TEST(FileReplacementTest, aSaveRemovesWhatKilledSavesOfItsTargetLeftAndNothingElse)
{
    TemporaryDirectory directory;
    std::string const target = directory.file("a.state");
    std::string const elsewhere = directory.file("elsewhere");
    writeWholeFile(target, "old");
    writeWholeFile(elsewhere, "kept");
    struct Entry {
        std::string name;
        bool removed;
    };
    std::vector<Entry> const entries{
        {".a.state.0badcafe.tmp", true},   // a killed save's half-written file
        {".a.state.1234abcd.tmp", false},  // a live save's, locked below
        {".a.state.notasave.tmp", false},  // not a save's name
        {".b.state.0badcafe.tmp", false},  // another target's
        {"a.state.0badcafe.tmp", false},   // not hidden
        {".a.state.0badcafe.tmp~", false}, // a copy of one
        {".a.state.5ca1ab1e.tmp", false},  // a link, to a file not a save's
    };
    for (Entry const& entry : entries) {
        std::string const path = directory.file(entry.name);
        if (entry.name == ".a.state.5ca1ab1e.tmp") {
            ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
        } else {
            writeWholeFile(path, "partial");
        }
    }
    int const live = open(directory.file(".a.state.1234abcd.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    EXPECT_TRUE(FileReplacement::replace(target, [](std::string const& path) { return writeText(path, "new"); }));
    close(live);

    std::vector<std::string> expected{"a.state", "elsewhere"};
    for (Entry const& entry : entries) {
        if (!entry.removed) {
            expected.push_back(entry.name);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryNames(directory.path()), expected);
    EXPECT_EQ(readWholeFile(target), "new");
    EXPECT_EQ(readWholeFile(elsewhere), "kept");
}

TEST(FileReplacementTest, aSaveWhoseDescriptorWasClosedUnderItFailsAndLeavesTheTarget)
{
    TemporaryDirectory directory;
    std::string const target = directory.file("a.state");
    std::string const other = directory.file("other");
    writeWholeFile(target, "old");
    writeWholeFile(other, "other");
    std::string const message = ioErrorMessage([&] {
        FileReplacement::replace(target, [&](std::string const& path) {
            writeText(path, "new");
            // As a plug-in called during the save may: it closes the descriptors of the
            // save's directory, and another file there takes their numbers.
            std::vector<int> closed;
            if (DIR* descriptors = opendir("/proc/self/fd")) {
                while (dirent const* entry = readdir(descriptors)) {
                    char link[4096] = {};
                    std::string const fd = std::string("/proc/self/fd/") + entry->d_name;
                    if (readlink(fd.c_str(), link, sizeof link - 1) > 0 &&
                        std::string(link).rfind(directory.path() + "/", 0) == 0) {
                        closed.push_back(std::atoi(entry->d_name));
                    }
                }
                closedir(descriptors);
            }
            for (int fd : closed) {
                int const taking = open(other.c_str(), O_RDONLY | O_CLOEXEC);
                EXPECT_EQ(dup2(taking, fd), fd);
                close(taking);
            }
            return !closed.empty();
        });
    });
    EXPECT_EQ(message.rfind("Could not write \"" + target + "\": ", 0), 0u) << message;
    EXPECT_EQ(readWholeFile(target), "old");
    EXPECT_EQ(readWholeFile(other), "other");
    EXPECT_EQ(directoryNames(directory.path()), (std::vector<std::string>{"a.state", "other"}));
}

TEST(FileReplacementTest, savesKilledAnywhereLeaveAWholeFileAndNothingAfterTheNextSave)
{
    TemporaryDirectory directory;
    std::string const target = directory.file("large.state");
    // One MiB, a different byte each save, so a whole file is all one byte.
    auto save = [&target](char byte) {
        return FileReplacement::replace(target, [byte](std::string const& path) {
            return writeText(path, std::string(1 << 20, byte));
        });
    };
    ASSERT_TRUE(save('a'));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        pid_t const saver = fork();
        if (saver == 0) {
            close(saved[0]);
            for (char byte = 'b';; byte = byte == 'z' ? 'b' : static_cast<char>(byte + 1)) {
                save(byte);
                if (write(saved[1], "s", 1) != 1) {
                    _exit(1);
                }
            }
        }
        close(saved[1]);
        // Killed while it goes on with the next save, after `round % 3` more.
        char byte = 0;
        bool started = true;
        for (int done = 0; done <= round % 3; ++done) {
            started = started && read(saved[0], &byte, 1) == 1;
        }
        kill(saver, SIGKILL);
        waitpid(saver, nullptr, 0);
        close(saved[0]);
        ASSERT_TRUE(started) << "the saving process ended";

        std::string const content = readWholeFile(target);
        ASSERT_EQ(content.size(), 1u << 20);
        EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << "a mixed file";
        ASSERT_TRUE(save('a'));
        EXPECT_EQ(directoryNames(directory.path()), std::vector<std::string>{"large.state"});
    }
}

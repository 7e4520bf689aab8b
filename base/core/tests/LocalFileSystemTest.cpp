/*
 * Exercises path conversion, directory creation, listing, copying, truncation and recursive
 * deletion on the real file system. Each test that changes files builds its tree in a
 * TemporaryDirectory and inspects it through both the file system object and native calls. The
 * environment, the umask and the user id belong to the whole process, so the tests restore the
 * first two and change the last only in a forked child. Error texts that end in a system message
 * are compared by their beginning.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

FilePath pathOf(std::string const& native)
{
    return LocalFileSystem::filePathFromNative(String(native));
}

} // namespace

TEST(LocalFileSystemTest, NativePaths)
{
    // Unlike the plain FilePath constructor, the native conversion resolves "." and ".."
    // components. At the root, ".." has nowhere to go and stays there.
    EXPECT_EQ(pathOf("/usr/./lib/../bin").getString(), String("usr/bin"));
    EXPECT_TRUE(pathOf("/..").isRoot());
    EXPECT_EQ(LocalFileSystem::filePathToNative(FilePath::ROOT), String("/"));
    EXPECT_EQ(LocalFileSystem::filePathToNative(FilePath("tmp/a")), String("/tmp/a"));
    // A relative native path is taken from the current directory.
    EXPECT_EQ(pathOf("x"), LocalFileSystem::getCurrentPath().getChild("x"));
    EXPECT_EQ(LocalFileSystem::getInstance().getNativeFilePath(FilePath("a/b")), String("/a/b"));
}

TEST(LocalFileSystemTest, HomeFallsBackToTheCurrentDirectory)
{
    // The flag tells an unset variable from an empty one, so that the end of the test can restore
    // either state.
    bool found = false;
    String const home = getEnvVar("HOME", &found);
    deleteEnvVar("HOME");
    EXPECT_EQ(LocalFileSystem::getUserHomePath(), LocalFileSystem::getCurrentPath());
    setEnvVar("HOME", "/home/someone/");
    EXPECT_EQ(LocalFileSystem::getUserHomePath().getString(), String("home/someone"));
    if (found)
        setEnvVar("HOME", home);
    else
        deleteEnvVar("HOME");
}

TEST(LocalFileSystemTest, DirectoriesAndStreams)
{
    TemporaryDirectory directory;
    LocalFileSystem& fs = LocalFileSystem::getInstance();
    FilePath const base = pathOf(directory.path());
    // With no mask, the permission bits checked below are exactly those requested at creation.
    mode_t const savedMask = umask(0);

    // Neither "a" nor "b" exists yet; createOutputStream has to make both.
    FilePath const file = base.getChild("a").getChild("b").getChild("c.txt");
    SmartPtr<OutputStream> out = fs.createOutputStream(file, nullptr);
    out->writeString("hello");
    out->close();
    EXPECT_TRUE(fs.isDirectory(base.getChild("a").getChild("b")));
    EXPECT_TRUE(fs.isFile(file));
    EXPECT_FALSE(fs.isFile(base.getChild("a")));
    EXPECT_EQ(fs.getFileLength(file), 5);
    struct stat status;
    ASSERT_EQ(stat((directory.path() + "/a").c_str(), &status), 0);
    // Directories are requested with 0776, not the more common 0777.
    EXPECT_EQ(status.st_mode & 0777, 0776u);
    umask(savedMask);

    SmartPtr<InputStream> in = fs.createInputStream(file, nullptr);
    // A count of -1 reads to the end of the stream.
    EXPECT_EQ(in->readString(-1), String("hello"));

    fs.createDirectory(base.getChild("a")); // an existing directory is no error
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this prefix. The system's own wording after it is left open.
    EXPECT_EQ(ioErrorMessage([&] { fs.createDirectory(file); }).rfind("Could not create directory /" +
                                                                       file.getString().getStdString() + ": ",
                                                                   0),
              0u);
    EXPECT_EQ(ioErrorMessage([&] { fs.createInputStream(FilePath::ROOT, nullptr); }),
              "Cannot create input stream for file system root");
    EXPECT_EQ(ioErrorMessage([&] { fs.createOutputStream(FilePath::ROOT, nullptr); }),
              "Cannot create output stream for file system root");
    EXPECT_EQ(ioErrorMessage([&] { fs.listChildren(base.getChild("missing")); }),
              "listFiles failed, opendir returned nullptr");
    EXPECT_EQ(ioErrorMessage([&] { fs.getFileLength(base.getChild("missing")); })
                  .rfind("Could not determine size of file " + directory.path() + "/missing: ", 0),
              0u);
}

TEST(LocalFileSystemTest, ListCopyWriteAndTruncate)
{
    TemporaryDirectory directory;
    LocalFileSystem& fs = LocalFileSystem::getInstance();
    FilePath const base = pathOf(directory.path());
    fs.writeTextFile(base.getChild("one.txt"), String(U"\u00E9"), nullptr);
    EXPECT_EQ(readWholeFile(directory.file("one.txt")), "\xC3\xA9");
    std::string big(5000, 'z');
    // The odd byte lies beyond the first 4096, so a copy that repeats or drops a block would not
    // compare equal.
    big[4321] = 'y';
    writeWholeFile(directory.file("big.bin"), big);
    // The target directory "copy" does not exist beforehand; copyFile creates it.
    fs.copyFile(base.getChild("big.bin"), base.getChild("copy").getChild("big.bin"));
    EXPECT_EQ(readWholeFile(directory.file("copy/big.bin")), big);

    std::vector<String> names = fs.listChildren(base);
    // Directory entries come in no particular order, so they are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<String>{"big.bin", "copy", "one.txt"}));
    std::vector<FilePath> paths = {FilePath("kept")};
    fs.listChildPaths(base, paths);
    // The three children are appended after the path already in the vector.
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0].getString(), String("kept"));

    LocalFileSystem::truncateFile(base.getChild("big.bin"), 10);
    EXPECT_EQ(readWholeFile(directory.file("big.bin")), std::string(10, 'z'));
    // Truncating does not create a missing file; it fails.
    EXPECT_EQ(ioErrorMessage([&] { LocalFileSystem::truncateNativeFilePath(String(directory.file("none")), 1); })
                  .rfind("Could not truncate file " + directory.file("none") + ": ", 0),
              0u);
}

TEST(LocalFileSystemTest, RecursiveDeletion)
{
    TemporaryDirectory directory;
    TemporaryDirectory outside;
    LocalFileSystem& fs = LocalFileSystem::getInstance();
    FilePath const tree = pathOf(directory.path()).getChild("tree");
    fs.createDirectories(tree.getChild("x").getChild("y"));
    fs.writeTextFile(tree.getChild("x").getChild("y").getChild("f"), "1", nullptr);
    fs.writeTextFile(tree.getChild("g"), "2", nullptr);
    // A link to a directory outside the tree is removed, never entered.
    writeWholeFile(outside.file("precious"), "keep");
    // The link is made with the native call and points to a directory. A deletion that followed it
    // would remove "precious", which the last check would notice.
    ASSERT_EQ(symlink(outside.path().c_str(), (directory.path() + "/tree/link").c_str()), 0);

    fs.deleteDirectoryRecursively(tree);
    EXPECT_FALSE(fs.exists(tree));
    EXPECT_EQ(readWholeFile(outside.file("precious")), "keep");
}

// Runs in a child that is not root, so that a read-only directory really refuses.
TEST(LocalFileSystemTest, RecursiveDeletionReportsEveryFailureAndGoesOn)
{
    TemporaryDirectory directory;
    // The child may switch to another user, who must still be able to create the tree here.
    chmod(directory.path().c_str(), 0777);
    pid_t const pid = fork();
    if (pid == 0) {
        // The group has to change first, because after giving up the root user id the process may
        // no longer change its group. Exit status 3 means that the switch failed.
        if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0))
            _exit(3);
        LocalFileSystem& fs = LocalFileSystem::getInstance();
        FilePath const tree = pathOf(directory.path()).getChild("tree");
        fs.createDirectories(tree.getChild("locked"));
        fs.createDirectories(tree.getChild("other"));
        fs.writeTextFile(tree.getChild("locked").getChild("f"), "1", nullptr);
        fs.writeTextFile(tree.getChild("other").getChild("g"), "2", nullptr);
        // Removing an entry needs write permission on its directory, so "f" cannot be deleted and
        // "locked" does not become empty.
        chmod((directory.path() + "/tree/locked").c_str(), 0555);
        try {
            fs.deleteDirectoryRecursively(tree);
            // The child leaves through _exit so that no destructor runs in it. Otherwise its copy
            // of the TemporaryDirectory object would be destroyed while the parent still uses the
            // directory.
            _exit(4);
        } catch (IOException const& e) {
            std::string const text = e.getMessage().getStdString();
            bool const reported = text.find("Could not delete directory " +
                                            tree.getChild("locked").getString().getStdString()) != std::string::npos;
            // Deletion must go on after the failure: "other" has to be gone even though "locked"
            // could not be removed.
            bool const otherGone = !fs.exists(tree.getChild("other"));
            // Write permission is given back so that the leftover tree can be removed later.
            chmod((directory.path() + "/tree/locked").c_str(), 0755);
            // Status 5 stands for a wrong message or a surviving "other", and 4 above for a
            // deletion that reported nothing.
            _exit(reported && otherGone ? 0 : 5);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status has a meaning only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

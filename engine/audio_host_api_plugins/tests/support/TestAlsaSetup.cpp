#include "TestAlsaSetup.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace testsetup {
namespace {

std::string gDirectory;

int removeEntry(char const* path, struct stat const*, int, struct FTW*)
{
    return remove(path);
}

void removeDirectory()
{
    if (!gDirectory.empty()) {
        nftw(gDirectory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// Starts a watcher that removes `directory` once every process holding this one's end of a
// pipe has ended, however it ended: a signal, _exit or a crash runs no exit handler. The
// watcher's shell returns at once, leaving the watcher outside this process's tree, in its
// own session, so a runner that kills this process with its children or its process group
// does not take the watcher along.
void guardDirectory(std::string const& directory)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create the test directory's guard pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The pipe on descriptor 3: a background job's standard input would be /dev/null.
    char const* argv[] = {"sh", "-c", "{ cat >/dev/null; rm -rf -- \"$0\"; } <&3 3<&- &", directory.c_str(), nullptr};
    pid_t shell = -1;
    int err = posix_spawn(&shell, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[0]);
    if (err != 0) {
        close(ends[1]);
        throw std::runtime_error("cannot start the test directory's guard");
    }
    while (waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
    // ends[1] stays open (and closes on exec) for the life of the process and its forks.
}

std::string profilesPath()
{
    return gDirectory + "/profiles.txt";
}

} // namespace

void prepareAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] {
        char pattern[] = "/tmp/pcmlink-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a test directory");
        }
        gDirectory = pattern;
        guardDirectory(gDirectory);
        // An orderly end removes it at once; the guard covers every other end.
        std::atexit(removeDirectory);
        std::ofstream rc(gDirectory + "/.asoundrc");
        rc << "pcm_type.tonvikfake { lib \"" << PCMLINK_FAKE_PCM_PATH << "\" }\n"
           << "pcm.!hw {\n"
           << "  @args [ CARD DEV SUBDEV ]\n"
           << "  @args.CARD { type string }\n"
           << "  @args.DEV { type integer default 0 }\n"
           << "  @args.SUBDEV { type integer default -1 }\n"
           << "  type tonvikfake\n"
           << "  card $CARD\n"
           << "  device $DEV\n"
           << "  profiles \"" << profilesPath() << "\"\n"
           << "}\n";
        rc.close();
        std::ofstream(profilesPath()).close();
        setenv("HOME", gDirectory.c_str(), 1);
    });
}

void writeProfiles(std::vector<std::string> const& lines)
{
    prepareAlsa();
    std::string temporary = profilesPath() + ".new";
    {
        std::ofstream out(temporary);
        for (auto const& line : lines) {
            out << line << "\n";
        }
    }
    rename(temporary.c_str(), profilesPath().c_str());
}

std::string scratchPath(std::string const& name)
{
    prepareAlsa();
    static int counter = 0;
    std::string path = gDirectory + "/" + std::to_string(++counter) + "-" + name;
    unlink(path.c_str());
    return path;
}

std::vector<unsigned char> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testsetup

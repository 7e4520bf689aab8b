#include "TestAlsaSetup.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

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

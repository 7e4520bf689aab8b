// Plays the engine's metadata service for scripts/demo-hostrig: starts a real Hostrig
// "metadata" process, asks it to scan each file named on the command line and prints
// what came back, then finishes the session and prints the host's own output.
//   HostrigDemoMetadataService <path of Hostrig-X86-AVX2> <plug-in file>...
// The format follows the file name (".clap" CLAP, ".vst3" VST3, else VST2). Exits
// with 0 when every reply decoded and the host ended with status 0.
#include <cstdio>
#include <exception>
#include <string>

#include "support/TestMetadataService.h"

namespace {

uint8_t formatOf(std::string const& path)
{
    auto endsWith = [&path](std::string const& end) {
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".clap") ? 2 : endsWith(".vst3") ? 1 : 0;
}

std::string joined(std::vector<std::string> const& texts)
{
    std::string result;
    for (std::string const& text : texts) {
        result += (result.empty() ? "" : ", ") + text;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <Hostrig> <plug-in file>...\n", argv[0]);
        return 2;
    }
    try {
        MetadataSession session(argv[1]);
        session.handshake();
        std::printf("<- handshake: tag 0x%08X, kind 3, service id %d; accepted; client id %d\n",
                    MetadataSession::CLIENT_TAG, MetadataSession::SERVICE_ID, MetadataSession::CLIENT_ID);
        for (int i = 2; i < argc; ++i) {
            std::string const path = argv[i];
            uint8_t const format = formatOf(path);
            session.send(MetadataCommand().scan(format, path));
            ScanReply const reply = readScanReply(session, format == 2);
            std::printf("-> scan (format %d) %s\n", format, path.c_str());
            if (reply.failed) {
                std::printf("<- error %d: %s\n", reply.errorCode, reply.message.c_str());
                continue;
            }
            std::printf("<- listed %s, %zu record(s)\n", reply.listed ? "true" : "false", reply.records.size());
            for (MetadataRecord const& record : reply.records) {
                std::vector<std::string> categories;
                for (int32_t category : record.categories) {
                    categories.push_back(std::to_string(category));
                }
                std::printf("     %s \"%s\" by \"%s\", version \"%s\", categories [%s], features [%s]\n",
                            record.id.c_str(), record.name.c_str(), record.vendor.c_str(), record.version.c_str(),
                            joined(categories).c_str(), joined(record.features).c_str());
            }
            for (auto const& failure : reply.failedIds) {
                std::printf("     %s failed: %s\n", failure.first.c_str(), failure.second.c_str());
            }
            std::printf("     preset discovery %s%s\n", reply.sections[0] ? "yes" : "no",
                        format == 2 ? (reply.sections[1] ? ", state converters yes" : ", state converters no") : "");
        }
        std::printf("-> finish\n");
        session.send(MetadataCommand().byte(4));
        bool const clean = session.closesWithoutMoreBytes();
        ProcessResult const& result = session.finish();
        std::printf("-- host output:\n%s%s-- host exit status %d\n", result.out.c_str(), result.err.c_str(), result.status);
        return clean && result.status == 0 ? 0 : 1;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "metadata demo failed: %s\n", e.what());
        return 1;
    }
}

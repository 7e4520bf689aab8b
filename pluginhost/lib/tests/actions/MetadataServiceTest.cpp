// The metadata action against a test server of our own: the real program connects
// over loopback TCP, identifies itself and answers the service's commands, and the
// server decodes every reply strictly.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/core/VectorOutputStream.h"
#include "plugin/actions/PluginMetadataCommandThread.h"
#include "support/TestMetadataService.h"
#include "support/TestSupport.h"

namespace {

std::string program()
{
    char const* path = getenv("HOSTRIG_PROGRAM");
    return path != nullptr ? path : "";
}

std::string zamComp()
{
    return "/usr/lib/clap/ZamComp.clap";
}

std::string testLibrary(char const* name)
{
    return testBinaryDirectory() + "/" + name;
}

// A CLAP file built for this build's architecture (the installed ones are i386).
std::string testClap()
{
    return testLibrary("TestClapPlugin.clap");
}

void expectErrorReply(MetadataSession& session, int32_t code, std::string const& message)
{
    EXPECT_EQ(session.readByte(), 1);
    EXPECT_EQ(session.readInt32(), code);
    EXPECT_EQ(session.readText(), message);
}

// An error reply whose message starts with `prefix` (the rest is the loader's text).
void expectErrorReplyStartingWith(MetadataSession& session, std::string const& prefix)
{
    EXPECT_EQ(session.readByte(), 1);
    EXPECT_EQ(session.readInt32(), 0);
    std::string const message = session.readText();
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

void expectReaderError(ProcessResult const& result, std::string const& message)
{
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Plugin host metadata command reader error: " + message + "\n"))
        << result.out << result.err;
}

// Command 4: the client closes without a byte more and ends with status 0.
ProcessResult const& finishNormally(MetadataSession& session)
{
    session.send(MetadataCommand().byte(4));
    EXPECT_TRUE(session.closesWithoutMoreBytes()) << "bytes after the last reply";
    ProcessResult const& result = session.finish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return result;
}

class MetadataServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ensureDisplay(); }
};

} // namespace

TEST_F(MetadataServiceTest, zamCompScansToItsRecordAndTwoFalseSectionsThenFinishes)
{
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed plug-ins are i386 binaries";
    }
    MetadataSession session(program());
    session.handshake();
    session.send(MetadataCommand().scan(2, zamComp()));
    ScanReply reply = readScanReply(session, true);
    ASSERT_FALSE(reply.failed) << reply.message;
    EXPECT_TRUE(reply.listed);
    ASSERT_EQ(reply.records.size(), 1u);
    MetadataRecord const& record = reply.records[0];
    EXPECT_EQ(record.vendor, "Damien Zammit");
    EXPECT_EQ(record.name, "ZamComp");
    EXPECT_EQ(record.id, "com.zamaudio.ZamComp");
    EXPECT_EQ(record.subCategory, "");
    EXPECT_FALSE(record.categories.empty());
    EXPECT_EQ(record.features, (std::vector<std::string>{"audio-effect", "compressor", "mono"}));
    EXPECT_TRUE(reply.failedIds.empty());
    EXPECT_EQ(reply.sections, (std::vector<bool>{false, false}));

    // The second scan of the same file reuses the loaded one and answers the same.
    session.send(MetadataCommand().scan(2, zamComp()));
    ScanReply again = readScanReply(session, true);
    ASSERT_EQ(again.records.size(), 1u);
    EXPECT_EQ(again.records[0].features, record.features);

    ProcessResult const& result = finishNormally(session);
    EXPECT_TRUE(contains(result.out, "PluginHost: Connecting to metadata service with id 4711 on port "));
    EXPECT_TRUE(contains(result.out, " using id 42\nPluginHost: Metadata connection established\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "PluginHost: Reading CLAP plugin metadata for " + zamComp() + "\n"));
    EXPECT_TRUE(contains(result.out, "PluginHost: Finished processing metadata commands\n"));
    EXPECT_TRUE(contains(result.out, "PluginHost: Metadata main thread shutdown\n"));
}

TEST_F(MetadataServiceTest, everyInstalledClapFileScansToItsRecords)
{
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed plug-ins are i386 binaries";
    }
    std::vector<std::string> files;
    for (std::filesystem::directory_entry const& entry : std::filesystem::directory_iterator("/usr/lib/clap")) {
        if (entry.path().extension() == ".clap") {
            files.push_back(entry.path().string());
        }
    }
    ASSERT_FALSE(files.empty());
    MetadataSession session(program());
    session.handshake();
    for (std::string const& file : files) {
        SCOPED_TRACE(file);
        session.send(MetadataCommand().scan(2, file));
        ScanReply reply = readScanReply(session, true);
        ASSERT_FALSE(reply.failed) << reply.message;
        EXPECT_TRUE(reply.listed);
        ASSERT_FALSE(reply.records.empty());
        for (MetadataRecord const& record : reply.records) {
            EXPECT_FALSE(record.id.empty());
            EXPECT_FALSE(record.name.empty());
            EXPECT_FALSE(record.categories.empty());
        }
        EXPECT_EQ(reply.sections, (std::vector<bool>{false, false}));
    }
    finishNormally(session);
}

TEST_F(MetadataServiceTest, filesThatCannotBeScannedGetErrorRepliesAndTheLoopGoesOn)
{
    std::string const library = testLibrary("libhostrig_test_vst2.so");
    std::string const missing = "/nonexistent/Missing.clap";
    MetadataSession session(program());
    session.handshake();

    // A library without the CLAP entry is no plug-in of the format.
    session.send(MetadataCommand().scan(2, library));
    ScanReply notAPlugin = readScanReply(session, true);
    EXPECT_TRUE(notAPlugin.failed);
    EXPECT_EQ(notAPlugin.errorCode, 1);
    EXPECT_EQ(notAPlugin.message, "Not a plug-in file");

    // A VST2 library whose entry makes no effect.
    session.send(MetadataCommand().scan(0, library));
    ScanReply noEffect = readScanReply(session, false);
    EXPECT_TRUE(noEffect.failed);
    EXPECT_EQ(noEffect.errorCode, 0);
    EXPECT_EQ(noEffect.message, "createAEffectInstance returned NULL");

    session.send(MetadataCommand().scan(2, missing));
    ScanReply unloadable = readScanReply(session, true);
    EXPECT_TRUE(unloadable.failed);
    EXPECT_EQ(unloadable.errorCode, 0);
    EXPECT_EQ(unloadable.message.rfind("Failed to load CLAP plug-in " + missing + ": ", 0), 0u) << unloadable.message;

    // Preset discovery of a library that cannot be opened, and a provider the
    // library does not have: error replies that read all their fields, so the next
    // command is understood.
    session.send(MetadataCommand().byte(2).text(missing));
    expectErrorReplyStartingWith(session,
                                 "Could not open Preset Discovery library " + missing + ": Failed to load CLAP plug-in ");
    session.send(MetadataCommand().byte(3).text("/presets").text(testClap()).text("provider"));
    expectErrorReply(session, 0, "No preset provider found with id provider in " + testClap());

    ProcessResult const& result = finishNormally(session);
    EXPECT_TRUE(contains(result.out, "Not a plug-in file\n")) << "error replies are logged first";
}

TEST_F(MetadataServiceTest, aFileWithSeveralPluginsSendsOneRecordPerDescribedIdInListingOrder)
{
    MetadataSession session(program());
    session.handshake();
    session.send(MetadataCommand().scan(2, testClap()));
    ScanReply reply = readScanReply(session, true);
    ASSERT_FALSE(reply.failed) << reply.message;
    EXPECT_TRUE(reply.listed);
    std::vector<std::string> ids;
    for (MetadataRecord const& record : reply.records) {
        ids.push_back(record.id);
        EXPECT_EQ(record.vendor, "Tonvik Tests");
        EXPECT_EQ(record.version, "1.0.0");
    }
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.front(), "tonvik.test.effect");
    EXPECT_EQ(ids[1], "tonvik.test.instrument");
    EXPECT_EQ(ids.back(), "tonvik.test.nofeatures");
    EXPECT_EQ(reply.records.front().categories, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(reply.records.back().categories, (std::vector<int32_t>{0})) << "no features: category 0";
    EXPECT_TRUE(reply.records.back().features.empty());
    EXPECT_EQ(reply.sections, (std::vector<bool>{true, false})) << "a discovery factory without providers";
    EXPECT_TRUE(reply.providers.empty());
    finishNormally(session);
}

TEST_F(MetadataServiceTest, aCommandSentBeforeTheScanReplyWasReadWaitsForThatReply)
{
    MetadataSession session(program());
    session.handshake();
    // Both commands in one write: the second one's reply must not cut into the first.
    session.sendBytes(MetadataCommand().scan(2, testClap()).byte(2).text(testClap()).bytes());
    ScanReply reply = readScanReply(session, true);
    EXPECT_GE(reply.records.size(), 3u);
    EXPECT_EQ(reply.sections, (std::vector<bool>{true, false}));
    EXPECT_EQ(session.readByte(), 0);
    EXPECT_EQ(session.readInt32(), 0) << "no providers";
    finishNormally(session);
}

TEST_F(MetadataServiceTest, commandsArrivingOneByteAtATimeAreAnsweredAlike)
{
    MetadataSession session(program());
    session.handshake();
    session.trickle(MetadataCommand().scan(2, testClap()));
    ScanReply reply = readScanReply(session, true);
    ASSERT_FALSE(reply.failed) << reply.message;
    EXPECT_GE(reply.records.size(), 3u);
    session.trickle(MetadataCommand().byte(4));
    EXPECT_TRUE(session.closesWithoutMoreBytes()) << "bytes after the last reply";
    EXPECT_EQ(session.finish().status, 0);
}

TEST_F(MetadataServiceTest, unknownCommandBytesEndTheLoopNormally)
{
    for (uint8_t command : {uint8_t(0), uint8_t(5), uint8_t(255)}) {
        SCOPED_TRACE(int(command));
        MetadataSession session(program());
        session.handshake();
        session.send(MetadataCommand().byte(command));
        EXPECT_TRUE(session.closesWithoutMoreBytes()) << "bytes after the last reply";
        ProcessResult const& result = session.finish();
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_TRUE(contains(result.out, "PluginHost: Unrecognized command " + std::to_string(command) + "\n"))
            << result.out;
        EXPECT_TRUE(contains(result.out, "PluginHost: Metadata main thread shutdown\n"));
    }
}

TEST_F(MetadataServiceTest, connectionFailuresAndBadCommandsEndWithStatus1)
{
    struct Case {
        char const* name;
        std::function<void(MetadataSession&)> script;
        std::string message; // of the reader error
    };
    std::vector<Case> const cases = {
        {"closed between commands", [](MetadataSession& s) { s.closePeer(); }, ""},
        {"closed after the command byte", [](MetadataSession& s) { s.send(MetadataCommand().byte(1).byte(2)); s.closePeer(); },
         ""},
        {"closed inside a text", [](MetadataSession& s) { s.send(MetadataCommand().byte(1).byte(2).int32(10).byte('/')); s.closePeer(); },
         ""},
        {"format 7", [](MetadataSession& s) { s.send(MetadataCommand().scan(7, testClap())); }, "Unknown plugin API type: 7"},
        {"text longer than 65536 bytes",
         [](MetadataSession& s) { s.send(MetadataCommand().byte(1).byte(2).int32(65537)); },
         "Refusing a text of 65537 bytes; at most 65536 are accepted"},
        {"UTF-16 text longer than 65536 bytes",
         [](MetadataSession& s) { s.send(MetadataCommand().byte(2).int32(0x80000000u | 32769)); },
         "Refusing a text of 65538 bytes; at most 65536 are accepted"},
        {"largest count", [](MetadataSession& s) { s.send(MetadataCommand().byte(2).int32(0xFFFFFFFFu)); },
         "Refusing a text of 4294967294 bytes; at most 65536 are accepted"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataSession session(program());
        session.handshake();
        c.script(session);
        ProcessResult const& result = session.finish();
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "Plugin host metadata command reader error: " + c.message)) << result.out;
        EXPECT_FALSE(contains(result.out, "Metadata main thread shutdown"));
    }
}

TEST_F(MetadataServiceTest, aTextOfExactly65536BytesIsAccepted)
{
    MetadataSession session(program());
    session.handshake();
    std::string const location(65536, 'x');
    session.send(MetadataCommand().byte(2).text(location));
    expectErrorReplyStartingWith(session, "Could not open Preset Discovery library " + location + ": ");
    finishNormally(session);
}

TEST_F(MetadataServiceTest, aShutdownSignalEndsTheClientNormallyWhereverItWaits)
{
    struct Case {
        char const* name;
        std::string sent; // before the signal
    };
    for (Case const& c : {Case{"between commands", ""}, Case{"inside a command", MetadataCommand().byte(1).byte(2).int32(9).bytes()}}) {
        SCOPED_TRACE(c.name);
        MetadataSession session(program());
        session.handshake();
        // An answer shows the host is up: a signal before that finds no host to stop.
        session.send(MetadataCommand().byte(2).text("x"));
        expectErrorReplyStartingWith(session, "Could not open Preset Discovery library x: ");
        session.sendBytes(c.sent);
        ASSERT_GT(session.pid(), 0);
        kill(session.pid(), SIGTERM);
        EXPECT_TRUE(session.closesWithoutMoreBytes()) << "bytes after the last reply";
        ProcessResult const& result = session.finish();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "PluginHost: Metadata main thread shutdown\n")) << result.out;
        EXPECT_FALSE(contains(result.out, "reader error")) << result.out;
    }
}

TEST_F(MetadataServiceTest, refusedOrUnexpectedHandshakeAnswersEndWithStatus1)
{
    struct Case {
        MetadataSession::Answer answer;
        std::string expected;
    };
    for (Case const& c : {Case{MetadataSession::Answer::Refuse, "busy"},
                          Case{MetadataSession::Answer::Seven, "Unexpected response from server"}}) {
        SCOPED_TRACE(c.expected);
        MetadataSession session(program());
        session.handshake(c.answer, "busy");
        ProcessResult const& result = session.finish();
        EXPECT_EQ(result.status, 1) << result.out;
        EXPECT_TRUE(contains(result.out, "PluginHost: Could not connect to metadata service: " + c.expected + "\n"))
            << result.out;
        EXPECT_FALSE(contains(result.out, "Metadata connection established"));
    }
}

// The one test that waits for the full bound: a silent handshake, a command whose
// fields stop coming and a server that stops reading replies all end their clients
// with status 1 after the bound, while a client whose server merely waits between
// commands is still there to answer afterwards.
TEST_F(MetadataServiceTest, silentServersAreGivenUpAfterTheBoundButNotBetweenCommands)
{
    // Connected first: by the time the others have given up after their bounds, it has
    // waited between commands for longer than any of them.
    MetadataSession idle(program());
    idle.handshake();

    auto const started = std::chrono::steady_clock::now();
    MetadataSession silent(program());
    silent.handshake(MetadataSession::Answer::Silent);

    MetadataSession stalledCommand(program());
    stalledCommand.handshake();
    stalledCommand.send(MetadataCommand().byte(1).byte(2).int32(20).byte('/'));

    // The client reads a command only once the reply to the one before is out, so
    // commands sent until it gives up fill every buffer its replies pass through and its
    // write stalls, however fast either side runs. Each reply carries the command's
    // 64 KiB text back, so a few dozen fill the socket buffers (megabytes on loopback),
    // where scans, with replies of a few hundred bytes, would need thousands.
    MetadataSession notReading(program());
    notReading.handshake();
    std::thread flooder([&] {
        MetadataCommand commands;
        std::string const location(PluginMetadataCommandThread::MAX_STRING_BYTES, 'x');
        for (int i = 0; i < 8; ++i) {
            commands.byte(2).text(location);
        }
        try {
            for (;;) {
                notReading.send(commands);
            }
        } catch (std::exception const&) {
            // the client gave up and closed
        }
    });

    ProcessResult const& silentResult = silent.finish();
    ProcessResult const& stalledResult = stalledCommand.finish();
    ProcessResult const& notReadingResult = notReading.finish();
    flooder.join();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ(silentResult.status, 1) << silentResult.out;
    EXPECT_TRUE(contains(silentResult.out,
                         "PluginHost: Could not connect to metadata service: Timed out reading from socket\n"))
        << silentResult.out;
    expectReaderError(stalledResult, "Timed out reading from socket");
    // Its log repeats every text it sent back: only the end tells what happened.
    EXPECT_EQ(notReadingResult.status, 1);
    EXPECT_TRUE(contains(notReadingResult.out, "Plugin host metadata command reader error: Timed out writing to socket\n"))
        << notReadingResult.out.substr(notReadingResult.out.size() - std::min<size_t>(notReadingResult.out.size(), 2000))
        << notReadingResult.err;
    EXPECT_GE(seconds, PluginMetadataCommandThread::COMMAND_TIMEOUT_MS / 1000.0 - 0.5) << "given up too early";

    // Longer than the bound between commands, and still answering.
    idle.send(MetadataCommand().scan(2, testClap()));
    EXPECT_GE(readScanReply(idle, true).records.size(), 3u);
    finishNormally(idle);
}

TEST(PluginMetadataProtocolTest, universalPluginIdsWriteVst3ClassIdsAsTheir32Digits)
{
    struct Case {
        char const* abi;
        char const* id;
        char const* written;
    };
    char const* const digits = "0123456789ABCDEF0123456789ABCDEF";
    char const* const zeros = "00000000000000000000000000000000";
    Case const cases[] = {
        {"vst3", "{01234567-89ab-cdef-0123-456789abcdef}", digits},
        {"VST3", "{01234567-89AB-CDEF-0123-456789ABCDEF}", digits},
        {"vst3", "01234567-89ab-cdef-0123-456789abcdef", digits}, // 36 characters
        {"Vst3", "0123456789abcdef0123456789abcdef", digits},     // 32 digits
        {"vst3", "0123456789abcdef0123456789abcde", zeros},       // 31 digits
        {"vst3", "0123456789abcdef0123456789abcdef0", zeros},     // 33 digits
        {"vst3", "{0123456789abcdef0123456789abcdef", zeros},     // brace without its pair
        {"vst3", "0123456789abcdef0123456789abcdeg", zeros},
        {"vst3", "", zeros},
        {"clap", "com.example.synth", "com.example.synth"},
        {"vst2", "{01234567-89ab-cdef-0123-456789abcdef}", "{01234567-89ab-cdef-0123-456789abcdef}"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.abi) + " " + c.id);
        std::vector<uint8_t> written;
        std::vector<uint8_t> expected;
        base::core::SmartPtr<base::core::OutputStream> out(new base::core::VectorOutputStream(&written));
        base::core::SmartPtr<base::core::OutputStream> reference(new base::core::VectorOutputStream(&expected));
        writeUniversalPluginId(base::core::String(c.abi), base::core::String(c.id), *out);
        reference->writeBinaryString(base::core::String(c.abi));
        reference->writeBinaryString(base::core::String(c.written));
        EXPECT_EQ(written, expected);
    }
}

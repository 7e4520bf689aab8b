// The metadata action against a test server of our own: the real program connects
// over loopback TCP, identifies itself and answers the service's commands, and the
// server decodes every reply strictly.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/core/VectorOutputStream.h"
#include "plugin/PluginMetadataCommandThread.h"
#include "support/ChildRun.h"
#include "support/TestSupport.h"

namespace {

// The first integer a client must send after connecting; handshake compares it before anything
// else.
constexpr int32_t kClientTag = 0x48524947;
constexpr int kGuardMs = 30000; // a hang fails the test instead of stalling it
// This id and the client id below go to the program as arguments and must come back over the
// connection, so a wrong or swapped argument shows up in the handshake.
constexpr int32_t kServiceId = 4711;
constexpr int32_t kClientId = 42;

std::string program()
{
    // getenv gives null when the variable is unset, and a std::string must not be built from null,
    // so that case becomes an empty path.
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

// Bytes the server sends, built as the engine writes them: big endian.
class Command {
public:
    Command& byte(uint8_t value)
    {
        mBytes.push_back(static_cast<char>(value));
        return *this;
    }
    // Takes an unsigned value so that a test can also send counts with the top bit set. The
    // highest byte goes first: 10 is sent as 00 00 00 0A.
    Command& int32(uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            mBytes.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
        return *this;
    }
    // A count of bytes, then the bytes themselves with no terminator: "x" becomes 00 00 00 01 78.
    // The count is taken from the value, so a test that needs a false or unfinished text builds it
    // from int32 and byte instead.
    Command& text(std::string const& value)
    {
        int32(static_cast<uint32_t>(value.size()));
        mBytes += value;
        return *this;
    }
    // Command 1 asks for a scan: the format byte, then the file's path. The CLAP tests pass format
    // 2.
    Command& scan(uint8_t format, std::string const& location) { return byte(1).byte(format).text(location); }
    std::string const& bytes() const { return mBytes; }

private:
    std::string mBytes;
};

// One metadata process and the server end of its connection.
class MetadataSession {
public:
    // How the server answers the handshake: Accept sends 0 and goes on to read the client's id,
    // Refuse sends 1 and a reason, Seven sends a byte that is neither, and Silent sends nothing
    // while the connection stays open.
    enum class Answer { Accept, Refuse, Seven, Silent };

    // Listens first and starts the program afterwards, because the port must be known for its
    // argument list and a connection made early has to find a listener. Such a connection waits in
    // the backlog until handshake accepts it. The runner thread keeps a pointer to this object, so
    // a session must stay where it was built.
    MetadataSession()
    {
        ensureDisplay();
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0; // the kernel chooses
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(mListener, 1) != 0) {
            throw std::runtime_error("cannot listen");
        }
        socklen_t length = sizeof(address);
        // Reads back the port the kernel picked for the bind to port 0; mPort must be set before
        // the runner thread starts, since that thread puts it into the arguments.
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        // Runs the program to its end on a thread of its own, so that the test can play the server
        // meanwhile. The thread writes mResult without a lock; others may read it only after the
        // join in finish.
        mRunner = std::thread([this] {
            std::vector<std::string> const argv = {program(), "metadata", std::to_string(mPort),
                                                   std::to_string(kServiceId), std::to_string(kClientId)};
            base::core::testing::ChildResult child = base::core::testing::runInChild(
                [&]() -> int { execOrExit(argv); }, 60.0, [this](int pid) { mPid.store(pid); });
            // A death by signal is mapped above the exit statuses the tests expect: SIGTERM,
            // number 15, gives 143 and so cannot pass for a normal end with 0 or a reported error
            // with 1.
            mResult.status = child.exited ? child.exitStatus : 128 + child.signalNumber;
            mResult.out = std::move(child.out);
            mResult.err = std::move(child.err);
            // Set last, once the result is complete; handshake polls it to notice a client that
            // ended without connecting.
            mEnded.store(true);
        });
    }

    // The peer is closed before the join: a client still waiting for a command then sees the end
    // of the connection and can exit, where otherwise the join would go on waiting for it. The
    // join itself is needed because destroying a joinable std::thread terminates the test program.
    ~MetadataSession()
    {
        closePeer();
        if (mRunner.joinable()) {
            mRunner.join();
        }
        close(mListener);
    }

    // Accepts the client, checks its handshake and answers it; an accepted client's
    // id is read and checked too.
    void handshake(Answer answer = Answer::Accept, std::string const& reason = "")
    {
        pollfd entry{mListener, POLLIN, 0};
        // In slices, so that a client that ends without connecting fails at once.
        int waited = 0;
        // Each empty poll adds 100 ms, so a client that stays alive without connecting is given up
        // after 300 slices. A connection or the client's end leaves the loop sooner.
        while (poll(&entry, 1, 100) == 0 && !mEnded.load() && (waited += 100) < kGuardMs) {
        }
        // Asks once more without waiting, because the loop can also end on mEnded: a client that
        // connected and then exited at once still has its connection in the backlog and is
        // accepted.
        if (poll(&entry, 1, 0) != 1) {
            ProcessResult const& result = finish();
            FAIL() << "the client never connected: " << result.status << "\n" << result.out << result.err;
        }
        mPeer = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(mPeer, 0);
        int one = 1;
        // Sends small writes at once instead of gathering them; trickle depends on this to have
        // its single bytes leave separately.
        setsockopt(mPeer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // The stream has no framing, so the fields must be read in exactly the order the client
        // writes them: tag, the byte 3, service id.
        EXPECT_EQ(readInt32(), kClientTag);
        EXPECT_EQ(readByte(), 3);
        EXPECT_EQ(readInt32(), kServiceId);
        switch (answer) {
        case Answer::Accept:
            send(Command().byte(0));
            // The client's id follows only after the accepting 0; the other answers leave nothing
            // further to read here.
            EXPECT_EQ(readInt32(), kClientId);
            break;
        case Answer::Refuse:
            send(Command().byte(1).text(reason));
            break;
        case Answer::Seven:
            send(Command().byte(7));
            break;
        case Answer::Silent:
            break;
        }
    }

    void send(Command const& command) { sendBytes(command.bytes()); }
    // Repeats until everything is handed over, since send may take only part of the bytes or be
    // interrupted by a signal. MSG_NOSIGNAL turns a write to a closed connection into an error
    // instead of a SIGPIPE that would end the test program; the exception thrown for it is also
    // what stops the flooding thread of the timeout test.
    void sendBytes(std::string const& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t sent = ::send(mPeer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent < 0) {
                throw std::runtime_error(std::string("send failed: ") + strerror(errno));
            }
            done += static_cast<size_t>(sent);
        }
    }
    // One byte per send, each after the one before has left.
    void trickle(Command const& command)
    {
        // The pause makes it likely that the client sees a field in pieces, so its reader has to
        // put counts and texts together from several receives.
        for (char c : command.bytes()) {
            sendBytes(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Collects exactly count bytes however the stream splits them. The time limit applies to each
    // wait for more bytes, not to the whole read. A close before the last byte throws, and a count
    // of 0 returns at once, which is how an empty text is read.
    void readExact(uint8_t* buffer, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            pollfd entry{mPeer, POLLIN, 0};
            if (poll(&entry, 1, kGuardMs) != 1) {
                throw std::runtime_error("the client sent nothing");
            }
            ssize_t received = recv(mPeer, buffer + done, count - done, 0);
            if (received <= 0) {
                throw std::runtime_error("the client closed the connection in the middle of a reply");
            }
            done += static_cast<size_t>(received);
        }
    }
    uint8_t readByte()
    {
        uint8_t value = 0;
        readExact(&value, 1);
        return value;
    }
    // Accepts only 0 and 1. Any other byte means that the reply is malformed or that reading has
    // lost its place in the stream, and it is better to stop there than to misread what follows.
    bool readBool()
    {
        uint8_t const value = readByte();
        if (value > 1) {
            throw std::runtime_error("not a bool: " + std::to_string(value));
        }
        return value == 1;
    }
    int32_t readInt32()
    {
        uint8_t bytes[4];
        readExact(bytes, 4);
        // Each byte is widened to unsigned before the shift, because a byte of 0x80 or more
        // shifted by 24 would not fit a signed int. Example: 00 00 00 2A gives 42.
        return static_cast<int32_t>((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                                    (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]));
    }
    std::string readText()
    {
        uint32_t const header = static_cast<uint32_t>(readInt32());
        // The top bit of the count marks UTF-16 text; the remaining bits are the length. This
        // server expects the 8-bit form in replies, so a set bit is an error and not a very long
        // text.
        if ((header & 0x80000000u) != 0) {
            throw std::runtime_error("unexpected UTF-16 text");
        }
        std::string text(header, '\0');
        readExact(reinterpret_cast<uint8_t*>(text.data()), text.size());
        return text;
    }

    // After the last reply: the client closes without a byte more.
    void expectNothingMore()
    {
        pollfd entry{mPeer, POLLIN, 0};
        // poll reports POLLIN for the end of the stream as well as for data, so one wait covers
        // both outcomes. The recv below tells them apart: 0 is an orderly close, 1 is an extra
        // byte. Every expected reply must have been read before this is called.
        ASSERT_EQ(poll(&entry, 1, kGuardMs), 1);
        char extra = 0;
        EXPECT_EQ(recv(mPeer, &extra, 1, 0), 0) << "bytes after the last reply";
    }

    // Resetting the descriptor to -1 makes a second call do nothing. The destructor calls this
    // again after a test has closed the peer, and by then the old number could belong to another
    // file.
    void closePeer()
    {
        if (mPeer >= 0) {
            close(mPeer);
            mPeer = -1;
        }
    }

    // Command 4: the client closes without a byte more and ends with status 0.
    ProcessResult const& finishNormally()
    {
        send(Command().byte(4));
        expectNothingMore();
        ProcessResult const& result = finish();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return result;
    }

    // Waits for the program to end and may be called repeatedly, since only the first call joins.
    // It leaves the connection open, so the client must already have a reason to exit. The
    // returned reference lasts as long as the session.
    ProcessResult const& finish()
    {
        if (mRunner.joinable()) {
            mRunner.join();
        }
        return mResult;
    }

    int peer() const { return mPeer; }
    // Once the handshake has been made.
    int pid() const { return mPid.load(); }

private:
    int mListener = -1;
    // -1 until handshake has accepted the client, and again after closePeer.
    int mPeer = -1;
    int mPort = 0;
    std::thread mRunner;
    std::atomic<bool> mEnded{false};
    // Stored by the runner thread when the child has been started and read by the test's thread,
    // hence atomic; -1 until then.
    std::atomic<int> mPid{-1};
    // Written by the runner thread; valid once that thread has been joined.
    ProcessResult mResult;
};

// One plug-in as the reply describes it. The fields stand in the order they travel: five texts, a
// counted list of integers, then a counted list of texts.
struct MetadataRecord {
    std::string vendor;
    std::string name;
    std::string id;
    std::string version;
    std::string subCategory;
    std::vector<int32_t> categories;
    std::vector<std::string> features;
};

// A decoded reply to command 1.
struct ScanReply {
    // When true, only errorCode and message carry anything; the fields after them keep their
    // defaults.
    bool failed = false;
    int32_t errorCode = -1;
    std::string message;
    // The bool that follows the leading 0 of a successful reply.
    bool listed = false;
    std::vector<MetadataRecord> records;
    // Pairs of an id and the text sent with it, from the records marked 4.
    std::vector<std::pair<std::string, std::string>> failedIds;
    std::vector<bool> sections; // the bools after the end marker
};

std::vector<int32_t> readInt32List(MetadataSession& session)
{
    int32_t const count = session.readInt32();
    // The limit catches a count read from the wrong place in the stream before the loop waits for
    // integers that will not come.
    if (count < 0 || count > 1000) {
        throw std::runtime_error("bad count");
    }
    std::vector<int32_t> values;
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(session.readInt32());
    }
    return values;
}

// Decodes one whole reply and leaves the stream at the start of the next. A leading 1 means an
// error code and a message; a leading 0 means a bool, then records marked 2 or 4 until marker 3,
// then the closing bools. `clap` must match the format that was asked for: with false for a
// successful CLAP scan the second closing bool would stay unread and be taken for the start of the
// next reply.
ScanReply readScanReply(MetadataSession& session, bool clap)
{
    ScanReply reply;
    uint8_t const first = session.readByte();
    if (first == 1) {
        reply.failed = true;
        reply.errorCode = session.readInt32();
        reply.message = session.readText();
        // An error reply ends with its message: no records, end marker or closing bools follow.
        return reply;
    }
    if (first != 0) {
        throw std::runtime_error("bad reply start " + std::to_string(first));
    }
    reply.listed = session.readBool();
    for (;;) {
        uint8_t const marker = session.readByte();
        if (marker == 3) {
            break;
        }
        if (marker == 2) {
            MetadataRecord record;
            record.vendor = session.readText();
            record.name = session.readText();
            record.id = session.readText();
            record.version = session.readText();
            record.subCategory = session.readText();
            record.categories = readInt32List(session);
            int32_t const features = session.readInt32();
            for (int32_t i = 0; i < features; ++i) {
                record.features.push_back(session.readText());
            }
            reply.records.push_back(record);
        } else if (marker == 4) {
            // The id is read in a statement of its own because the order in which call arguments
            // are evaluated is not fixed; two reads inside one call could swap id and text.
            std::string id = session.readText();
            reply.failedIds.emplace_back(id, session.readText());
        } else {
            throw std::runtime_error("bad record marker " + std::to_string(marker));
        }
    }
    reply.sections.push_back(session.readBool());
    if (clap) {
        reply.sections.push_back(session.readBool());
    }
    return reply;
}

// Checks the same layout as the failing branch of readScanReply, byte 1, code, message, and
// consumes it fully, so the session can go on with another command.
void expectErrorReply(MetadataSession& session, int32_t code, std::string const& message)
{
    EXPECT_EQ(session.readByte(), 1);
    EXPECT_EQ(session.readInt32(), code);
    EXPECT_EQ(session.readText(), message);
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

void expectReaderError(ProcessResult const& result, std::string const& message)
{
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // The newline is part of the search, so the message must match up to the end of its line and
    // not merely as a beginning.
    EXPECT_TRUE(contains(result.out, "Plugin host metadata command reader error: " + message + "\n"))
        << result.out << result.err;
}

// Adds no set-up of its own; each test builds the sessions it needs.
class MetadataServiceTest : public ::testing::Test {};

} // namespace

TEST_F(MetadataServiceTest, zamCompScansToItsRecordAndTwoFalseSectionsThenFinishes)
{
    // A process can load only libraries of its own architecture, so a build with 8-byte pointers
    // cannot scan these i386 files.
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed plug-ins are i386 binaries";
    }
    MetadataSession session;
    session.handshake();
    session.send(Command().scan(2, zamComp()));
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
    session.send(Command().scan(2, zamComp()));
    ScanReply again = readScanReply(session, true);
    ASSERT_EQ(again.records.size(), 1u);
    EXPECT_EQ(again.records[0].features, record.features);

    ProcessResult const& result = session.finishNormally();
    // The port differs from run to run, so the line is checked in two parts, up to the port and
    // from behind it.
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
    // The order of the entries is unspecified, and nothing below depends on it. A missing
    // directory throws and so fails the test.
    for (std::filesystem::directory_entry const& entry : std::filesystem::directory_iterator("/usr/lib/clap")) {
        if (entry.path().extension() == ".clap") {
            files.push_back(entry.path().string());
        }
    }
    // Without this check an empty directory would let the loop below pass without scanning
    // anything.
    ASSERT_FALSE(files.empty());
    MetadataSession session;
    session.handshake();
    for (std::string const& file : files) {
        SCOPED_TRACE(file);
        // All files go through one session, so each scan must also leave the connection ready for
        // the next one.
        session.send(Command().scan(2, file));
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
    session.finishNormally();
}

TEST_F(MetadataServiceTest, filesThatCannotBeScannedGetErrorRepliesAndTheLoopGoesOn)
{
    std::string const library = testLibrary("libhostrig_test_vst2.so");
    std::string const missing = "/nonexistent/Missing.clap";
    MetadataSession session;
    session.handshake();

    // A library without the CLAP entry is no plug-in of the format.
    session.send(Command().scan(2, library));
    ScanReply notAPlugin = readScanReply(session, true);
    EXPECT_TRUE(notAPlugin.failed);
    EXPECT_EQ(notAPlugin.errorCode, 1);
    EXPECT_EQ(notAPlugin.message, "Not a plug-in file");

    // A format of the protocol whose adapter this build lacks.
    session.send(Command().scan(0, library));
    ScanReply noFormat = readScanReply(session, false);
    EXPECT_TRUE(noFormat.failed);
    EXPECT_EQ(noFormat.errorCode, 0);
    EXPECT_EQ(noFormat.message, "Unknown plugin API type: 0");

    session.send(Command().scan(2, missing));
    ScanReply unloadable = readScanReply(session, true);
    EXPECT_TRUE(unloadable.failed);
    EXPECT_EQ(unloadable.errorCode, 0);
    // rfind with position 0 matches only at the very start, which makes this a prefix test. What
    // follows the colon is the reason for the failure and is left open.
    EXPECT_EQ(unloadable.message.rfind("Failed to load CLAP plug-in " + missing + ": ", 0), 0u) << unloadable.message;

    // Preset discovery is not part of this build: both commands say so and read all
    // their fields, so the next command is understood.
    session.send(Command().byte(2).text(testClap()));
    expectErrorReply(session, 0,
                     "Could not open Preset Discovery library " + testClap() +
                         ": preset discovery is not part of this build");
    // Command 3 carries three texts. If the client answered without reading all of them, the rest
    // would be taken for the next command and the finish below would fail.
    session.send(Command().byte(3).text("/presets").text(testClap()).text("provider"));
    expectErrorReply(session, 0,
                     "Could not open Preset Discovery library " + testClap() +
                         ": preset discovery is not part of this build");

    ProcessResult const& result = session.finishNormally();
    EXPECT_TRUE(contains(result.out, "Not a plug-in file\n")) << "error replies are logged first";
}

TEST_F(MetadataServiceTest, aFileWithSeveralPluginsSendsOneRecordPerDescribedIdInListingOrder)
{
    MetadataSession session;
    session.handshake();
    session.send(Command().scan(2, testClap()));
    ScanReply reply = readScanReply(session, true);
    ASSERT_FALSE(reply.failed) << reply.message;
    EXPECT_TRUE(reply.listed);
    std::vector<std::string> ids;
    for (MetadataRecord const& record : reply.records) {
        ids.push_back(record.id);
        EXPECT_EQ(record.vendor, "Tonvik Tests");
        EXPECT_EQ(record.version, "1.0.0");
    }
    // Guards the access to ids[1] below. Only the first two and the last id are pinned, so the
    // test library may list further plug-ins between them.
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.front(), "tonvik.test.effect");
    EXPECT_EQ(ids[1], "tonvik.test.instrument");
    EXPECT_EQ(ids.back(), "tonvik.test.nofeatures");
    EXPECT_EQ(reply.records.front().categories, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(reply.records.back().categories, (std::vector<int32_t>{0})) << "no features: category 0";
    EXPECT_TRUE(reply.records.back().features.empty());
    EXPECT_EQ(reply.sections, (std::vector<bool>{false, false}));
    session.finishNormally();
}

TEST_F(MetadataServiceTest, aCommandSentBeforeTheScanReplyWasReadWaitsForThatReply)
{
    MetadataSession session;
    session.handshake();
    // Both commands in one write: the second one's reply must not cut into the first.
    session.sendBytes(Command().scan(2, testClap()).byte(2).text(testClap()).bytes());
    ScanReply reply = readScanReply(session, true);
    EXPECT_GE(reply.records.size(), 3u);
    EXPECT_EQ(reply.sections, (std::vector<bool>{false, false}));
    expectErrorReply(session, 0,
                     "Could not open Preset Discovery library " + testClap() +
                         ": preset discovery is not part of this build");
    session.finishNormally();
}

TEST_F(MetadataServiceTest, commandsArrivingOneByteAtATimeAreAnsweredAlike)
{
    MetadataSession session;
    session.handshake();
    session.trickle(Command().scan(2, testClap()));
    ScanReply reply = readScanReply(session, true);
    ASSERT_FALSE(reply.failed) << reply.message;
    EXPECT_GE(reply.records.size(), 3u);
    // The finishing command is trickled too, so the steps of finishNormally, which sends it in one
    // go, are written out here.
    session.trickle(Command().byte(4));
    session.expectNothingMore();
    EXPECT_EQ(session.finish().status, 0);
}

TEST_F(MetadataServiceTest, unknownCommandBytesEndTheLoopNormally)
{
    // The values next to the known commands 1 to 4 on either side, and the largest byte. Unlike an
    // unknown format inside a scan, an unknown command ends the program with status 0.
    for (uint8_t command : {uint8_t(0), uint8_t(5), uint8_t(255)}) {
        SCOPED_TRACE(int(command));
        MetadataSession session;
        session.handshake();
        session.send(Command().byte(command));
        session.expectNothingMore();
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
    // The oversized texts are announced without any characters and the connection stays open, so
    // the client must refuse on the count alone. For UTF-16 the low 31 bits count units of two
    // bytes: 32769 units make 65538 bytes, just over the limit, and 0xFFFFFFFF means 2147483647
    // units or 4294967294 bytes, a size that a signed 32-bit integer could not hold.
    std::vector<Case> const cases = {
        {"closed between commands", [](MetadataSession& s) { s.closePeer(); }, ""},
        {"closed after the command byte", [](MetadataSession& s) { s.send(Command().byte(1).byte(2)); s.closePeer(); },
         ""},
        {"closed inside a text", [](MetadataSession& s) { s.send(Command().byte(1).byte(2).int32(10).byte('/')); s.closePeer(); },
         ""},
        {"format 7", [](MetadataSession& s) { s.send(Command().scan(7, testClap())); }, "Unknown plugin API type: 7"},
        {"text longer than 65536 bytes",
         [](MetadataSession& s) { s.send(Command().byte(1).byte(2).int32(65537)); },
         "Refusing a text of 65537 bytes; at most 65536 are accepted"},
        {"UTF-16 text longer than 65536 bytes",
         [](MetadataSession& s) { s.send(Command().byte(2).int32(0x80000000u | 32769)); },
         "Refusing a text of 65538 bytes; at most 65536 are accepted"},
        {"largest count", [](MetadataSession& s) { s.send(Command().byte(2).int32(0xFFFFFFFFu)); },
         "Refusing a text of 4294967294 bytes; at most 65536 are accepted"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataSession session;
        session.handshake();
        c.script(session);
        ProcessResult const& result = session.finish();
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        // No newline is added to the search, so each message is compared as the beginning of the
        // logged one.
        EXPECT_TRUE(contains(result.out, "Plugin host metadata command reader error: " + c.message)) << result.out;
        EXPECT_FALSE(contains(result.out, "Metadata main thread shutdown"));
    }
}

TEST_F(MetadataServiceTest, aTextOfExactly65536BytesIsAccepted)
{
    MetadataSession session;
    session.handshake();
    // Exactly the limit; the cases above show that one byte more is refused. The limit concerns
    // what the client reads: its reply quotes the whole path and is therefore longer than 65536
    // bytes.
    std::string const location(65536, 'x');
    session.send(Command().byte(2).text(location));
    expectErrorReply(session, 0,
                     "Could not open Preset Discovery library " + location +
                         ": preset discovery is not part of this build");
    session.finishNormally();
}

TEST_F(MetadataServiceTest, aShutdownSignalEndsTheClientNormallyWhereverItWaits)
{
    struct Case {
        char const* name;
        std::string sent; // before the signal
    };
    // The second case announces a text of 9 bytes and sends none of them, so the signal finds the
    // client waiting in the middle of a command.
    for (Case const& c : {Case{"between commands", ""}, Case{"inside a command", Command().byte(1).byte(2).int32(9).bytes()}}) {
        SCOPED_TRACE(c.name);
        MetadataSession session;
        session.handshake();
        // An answer shows the host is up: a signal before that finds no host to stop.
        session.send(Command().byte(2).text("x"));
        expectErrorReply(session, 0, "Could not open Preset Discovery library x: preset discovery is not part of this build");
        session.sendBytes(c.sent);
        ASSERT_GT(session.pid(), 0);
        kill(session.pid(), SIGTERM);
        session.expectNothingMore();
        ProcessResult const& result = session.finish();
        // A client simply killed by the signal would show as 143 here; 0 proves that it handled
        // the signal and left in order.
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
        MetadataSession session;
        // The reason is sent only for Refuse, and the client must log it word for word; for Seven
        // it is ignored and the client reports a text of its own.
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
    // Taken before the first session starts. The sessions run side by side, so their waits overlap
    // instead of adding up.
    auto const started = std::chrono::steady_clock::now();
    MetadataSession silent;
    silent.handshake(MetadataSession::Answer::Silent);

    MetadataSession stalledCommand;
    stalledCommand.handshake();
    // Announces 20 characters and sends one, so the client waits for the other 19.
    stalledCommand.send(Command().byte(1).byte(2).int32(20).byte('/'));

    // A small receive window that the replies soon fill.
    MetadataSession notReading;
    notReading.handshake();
    int small = 4096;
    setsockopt(notReading.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    // Sends scans without reading a single reply. Once the buffers are full the client blocks
    // while writing and gives up after its bound; its close makes send fail here, which ends the
    // endless loop. The exception has to be caught inside this thread, because one that escaped
    // would terminate the test program.
    std::thread flooder([&] {
        Command scans;
        for (int i = 0; i < 50; ++i) {
            scans.scan(2, testClap());
        }
        try {
            for (;;) {
                notReading.send(scans);
            }
        } catch (std::exception const&) {
            // the client gave up and closed
        }
    });

    MetadataSession idle;
    idle.handshake();

    ProcessResult const& silentResult = silent.finish();
    ProcessResult const& stalledResult = stalledCommand.finish();
    ProcessResult const& notReadingResult = notReading.finish();
    // Joined only after notReading has ended, since it is the end of that client that makes the
    // flooder's send fail.
    flooder.join();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ(silentResult.status, 1) << silentResult.out;
    EXPECT_TRUE(contains(silentResult.out,
                         "PluginHost: Could not connect to metadata service: Timed out reading from socket\n"))
        << silentResult.out;
    expectReaderError(stalledResult, "Timed out reading from socket");
    expectReaderError(notReadingResult, "Timed out writing to socket");
    // Checks only that nobody gave up early, with half a second of tolerance. Dividing by 1000.0
    // keeps the fraction of a bound that is not a whole number of seconds.
    EXPECT_GE(seconds, PluginMetadataCommandThread::COMMAND_TIMEOUT_MS / 1000.0 - 0.5) << "given up too early";

    // Longer than the bound between commands, and still answering.
    idle.send(Command().scan(2, testClap()));
    // This session has been idle since its handshake while the others ran into their bound, so a
    // full answer shows that the bound does not apply between commands.
    EXPECT_GE(readScanReply(idle, true).records.size(), 3u);
    idle.finishNormally();
}

TEST(PluginMetadataProtocolTest, universalPluginIdsWriteVst3ClassIdsAsTheir32Digits)
{
    struct Case {
        char const* abi;
        char const* id;
        char const* written;
    };
    // The form written for a valid VST3 id: 32 upper-case digits without braces or dashes,
    // whatever the input looked like.
    char const* const digits = "0123456789ABCDEF0123456789ABCDEF";
    char const* const zeros = "00000000000000000000000000000000";
    // The format name is recognised in any letter case but written as it was given. A VST3 id is
    // accepted with braces and dashes, with dashes alone, or as 32 plain digits; a wrong length,
    // an unpaired brace or a character that is no hex digit yields 32 zeros. Ids of other formats
    // pass unchanged, even when they look like a class id.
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
        // The streams write into the vectors through pointers, so the vectors are declared first
        // and outlive them.
        base::core::SmartPtr<base::core::OutputStream> out(new base::core::VectorOutputStream(&written));
        base::core::SmartPtr<base::core::OutputStream> reference(new base::core::VectorOutputStream(&expected));
        writeUniversalPluginId(base::core::String(c.abi), base::core::String(c.id), *out);
        // The expected bytes come from the same string writer, so the test judges which id is
        // written and not how a string is encoded.
        reference->writeBinaryString(base::core::String(c.abi));
        reference->writeBinaryString(base::core::String(c.written));
        EXPECT_EQ(written, expected);
    }
}

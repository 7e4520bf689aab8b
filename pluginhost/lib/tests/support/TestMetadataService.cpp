/*
 * Plays the server against a metadata client: it opens a listening socket, starts the client
 * program as a child process and exchanges big-endian binary messages with it. A runner thread
 * waits for the child and stores its status and output, while the caller's thread does the socket
 * work on mPeer, which accept() sets, directly or through handshake(). The typed reads all end in
 * readExact(), which holds the time limit and the end-of-stream check. The reply readers at the
 * end consume fields in a fixed order and throw on a wrong tag or marker.
 */
#include "TestMetadataService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/ChildRun.h"

MetadataCommand& MetadataCommand::byte(uint8_t value)
{
    mBytes.push_back(static_cast<char>(value));
    return *this;
}

MetadataCommand& MetadataCommand::int32(uint32_t value)
{
    // Highest byte first: 4711 is 0x1267 and goes out as 00 00 12 67.
    for (int shift = 24; shift >= 0; shift -= 8) {
        mBytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
}

MetadataCommand& MetadataCommand::float64(double value)
{
    uint64_t bits = 0;
    // Copies the bit pattern, not the number: 1.0 becomes 0x3FF0000000000000, sent as
    // int32(0x3FF00000) and then int32(0).
    std::memcpy(&bits, &value, sizeof bits);
    int32(static_cast<uint32_t>(bits >> 32));
    return int32(static_cast<uint32_t>(bits));
}

MetadataCommand& MetadataCommand::text(std::string const& value)
{
    // The length counts bytes, not characters, and has no terminator after the text; an empty text
    // is four zero bytes.
    int32(static_cast<uint32_t>(value.size()));
    mBytes += value;
    return *this;
}

MetadataSession::MetadataSession(std::string const& program)
    : MetadataSession(program, {"metadata", "{port}", std::to_string(SERVICE_ID), std::to_string(CLIENT_ID)},
                      Listen::Loopback)
{
}

// Listens before it starts the client, so a client that connects before the test calls accept()
// waits in the socket's queue instead of being turned away.
MetadataSession::MetadataSession(std::string const& program, std::vector<std::string> const& arguments, Listen where)
    : mProgram(program)
{
    auto const bindAndListen = [this](int family, void const* address, socklen_t size, std::string const& name) {
        mListener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(mListener, static_cast<sockaddr const*>(address), size) != 0 || listen(mListener, 1) != 0) {
            // The destructor does not run for a constructor that throws, so the socket is closed
            // here.
            close(mListener);
            throw std::runtime_error("cannot listen on " + name);
        }
    };
    std::string connection;
    if (where == Listen::Unix) {
        static std::atomic<int> sockets{0};
        // The process id separates test programs that run at the same time, the counter the
        // sessions within one of them.
        mSocketPath = "/tmp/hostrig-test-" + std::to_string(getpid()) + "-" + std::to_string(sockets++) + ".sock";
        // bind() fails on a path that exists, even when no process listens there any more.
        unlink(mSocketPath.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, mSocketPath.c_str(), sizeof address.sun_path - 1);
        bindAndListen(AF_UNIX, &address, sizeof address, mSocketPath);
        connection = "unix:" + mSocketPath;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0; // the kernel chooses
        bindAndListen(AF_INET, &address, sizeof address, "127.0.0.1");
        socklen_t length = sizeof(address);
        // Reads back the port that replaced the 0; it exists only after the bind.
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        connection = "loopback:" + std::to_string(mPort);
    }
    std::vector<std::string> argv = {mProgram};
    for (std::string const& argument : arguments) {
        // Only a whole argument is replaced: "--port={port}" would pass unchanged. On a Unix
        // socket "{port}" becomes "0".
        argv.push_back(argument == "{connection}" ? connection
                       : argument == "{port}"     ? std::to_string(mPort)
                                                  : argument);
    }
    // Takes argv by value, because the constructor returns and destroys its own copy while the
    // thread still uses it.
    mRunner = std::thread([this, argv] {
        base::core::testing::ChildResult child = base::core::testing::runInChild(
            [&]() -> int { execOrExit(argv); }, 60.0, [this](int pid) { mPid.store(pid); });
        // A death by signal is mapped as shells do it: SIGKILL, 9, gives 137.
        mResult.status = child.exited ? child.exitStatus : 128 + child.signalNumber;
        mResult.out = std::move(child.out);
        mResult.err = std::move(child.err);
        mEnded.store(true);
    });
}

// Closes the connection before the join, so that a client still reading from it sees the end of
// the stream and can finish. The join must come before mRunner is destroyed, since destroying a
// joinable std::thread terminates the program.
MetadataSession::~MetadataSession()
{
    closePeer();
    if (mRunner.joinable()) {
        mRunner.join();
    }
    close(mListener);
    if (!mSocketPath.empty()) {
        unlink(mSocketPath.c_str());
    }
}

void MetadataSession::accept()
{
    pollfd entry{mListener, POLLIN, 0};
    // In slices, so that a client that ends without connecting fails at once.
    int waited = 0;
    // Ends on a connection, on the client's end or after 300 slices of 100 ms. The poll below,
    // which does not wait, then decides, so a client that connected and ended within one slice is
    // still accepted.
    while (poll(&entry, 1, 100) == 0 && !mEnded.load() && (waited += 100) < GUARD_MS) {
    }
    if (poll(&entry, 1, 0) != 1) {
        // Waits for the process to end, so that the message carries its full output.
        ProcessResult const& result = finish();
        throw std::runtime_error("the client never connected; status " + std::to_string(result.status) + "\n" +
                                 result.out + result.err);
    }
    mPeer = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (mPeer < 0) {
        throw std::runtime_error("accept failed");
    }
    if (mSocketPath.empty()) {
        // Sends small writes at once instead of gathering them, which trickle() needs to deliver
        // single bytes. Unix sockets have no such option.
        int one = 1;
        setsockopt(mPeer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
}

// The client speaks first, with nine bytes: a four-byte tag, a one-byte kind and a four-byte
// service id. They are all read before the comparison, so the error can show the three values
// together.
void MetadataSession::handshake(Answer answer, std::string const& reason)
{
    accept();
    int32_t const tag = readInt32();
    uint8_t const kind = readByte();
    int32_t const serviceId = readInt32();
    if (tag != CLIENT_TAG || kind != 3 || serviceId != SERVICE_ID) {
        throw std::runtime_error("unexpected handshake: tag " + std::to_string(tag) + ", kind " + std::to_string(kind) +
                                 ", service id " + std::to_string(serviceId));
    }
    switch (answer) {
    case Answer::Accept:
        send(MetadataCommand().byte(0));
        // The client id is expected only after an acceptance, so it is not read with the first
        // nine bytes.
        if (int32_t const id = readInt32(); id != CLIENT_ID) {
            throw std::runtime_error("unexpected client id " + std::to_string(id));
        }
        break;
    case Answer::Refuse:
        send(MetadataCommand().byte(1).text(reason));
        break;
    case Answer::Seven:
        send(MetadataCommand().byte(7));
        break;
    // Returns with the connection open and the client still waiting for its answer.
    case Answer::Silent:
        break;
    }
}

void MetadataSession::sendBytes(std::string const& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error here instead of a SIGPIPE that would end the test program.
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

void MetadataSession::trickle(MetadataCommand const& command)
{
    for (char c : command.bytes()) {
        sendBytes(std::string(1, c));
        // The pause makes it likely that the client's reads see fragments, even within a number; a
        // command of 10 bytes takes at least 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The limit applies to each wait for more bytes, not to the whole read, so a slow but steady
// client passes. A count of 0 returns without touching the socket, which empty texts rely on.
void MetadataSession::readExact(uint8_t* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        pollfd entry{mPeer, POLLIN, 0};
        if (poll(&entry, 1, GUARD_MS) != 1) {
            throw std::runtime_error("the client sent nothing");
        }
        ssize_t received = recv(mPeer, buffer + done, count - done, 0);
        if (received <= 0) {
            throw std::runtime_error("the client closed the connection in the middle of a reply");
        }
        done += static_cast<size_t>(received);
    }
}

uint8_t MetadataSession::readByte()
{
    uint8_t value = 0;
    readExact(&value, 1);
    return value;
}

bool MetadataSession::readBool()
{
    uint8_t const value = readByte();
    if (value > 1) {
        throw std::runtime_error("not a bool: " + std::to_string(value));
    }
    return value == 1;
}

int32_t MetadataSession::readInt32()
{
    uint8_t bytes[4];
    readExact(bytes, 4);
    // Each byte is widened to unsigned before its shift, as a byte of 0x80 or more would not fit a
    // signed int when shifted by 24. FF FF FF FF gives -1.
    return static_cast<int32_t>((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
                                uint32_t(bytes[3]));
}

double MetadataSession::readDouble()
{
    // The casts to uint32_t prevent sign extension: a low half of 0x80000000 would otherwise widen
    // to 0xFFFFFFFF80000000 and overwrite the high half. Separate statements fix the order of the
    // two reads.
    uint64_t const high = static_cast<uint32_t>(readInt32());
    uint64_t const bits = (high << 32) | static_cast<uint32_t>(readInt32());
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string MetadataSession::readText()
{
    uint32_t const header = static_cast<uint32_t>(readInt32());
    // The top bit of the length marks UTF-16 text, so it is tested before the header is used as a
    // size.
    if ((header & 0x80000000u) != 0) {
        throw std::runtime_error("unexpected UTF-16 text");
    }
    if (header > (1u << 20)) { // more than any reply of the tests carries
        throw std::runtime_error("text of " + std::to_string(header) + " bytes");
    }
    std::string text(header, '\0');
    readExact(reinterpret_cast<uint8_t*>(text.data()), text.size());
    return text;
}

// Only an orderly end of the stream gives true; a further byte, a receive error or no event within
// GUARD_MS gives false.
bool MetadataSession::closesWithoutMoreBytes()
{
    pollfd entry{mPeer, POLLIN, 0};
    if (poll(&entry, 1, GUARD_MS) != 1) {
        return false;
    }
    char extra = 0;
    return recv(mPeer, &extra, 1, 0) == 0;
}

void MetadataSession::closePeer()
{
    if (mPeer >= 0) {
        close(mPeer);
        // Makes a second call do nothing, so a test may close the connection itself before the
        // destructor does.
        mPeer = -1;
    }
}

// May be called repeatedly: later calls skip the join and answer the same result, a reference that
// lives as long as the session. The join also makes the runner's writes to mResult visible to the
// caller.
ProcessResult const& MetadataSession::finish()
{
    if (mRunner.joinable()) {
        mRunner.join();
    }
    return mResult;
}

namespace {

std::vector<int32_t> readInt32List(MetadataSession& session)
{
    int32_t const count = session.readInt32();
    // The bound makes a stream read out of step fail here rather than wait for a huge number of
    // elements.
    if (count < 0 || count > 1000) {
        throw std::runtime_error("bad count");
    }
    std::vector<int32_t> values;
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(session.readInt32());
    }
    return values;
}

} // namespace

std::string readIndexerRecord(MetadataSession& session)
{
    if (uint8_t const tag = session.readByte(); tag != 40) {
        throw std::runtime_error("bad indexer tag " + std::to_string(tag));
    }
    std::string const id = session.readText();
    session.readText(); // name
    session.readText(); // vendor
    // Reads a counted list of records in which all texts come before all numbers. Locations mix
    // the two, so they have their own loop.
    auto readRecords = [&](uint8_t tag, int texts, int numbers) {
        int32_t const count = session.readInt32();
        if (count < 0 || count > 1000) {
            throw std::runtime_error("bad record count");
        }
        for (int32_t i = 0; i < count; ++i) {
            if (uint8_t const found = session.readByte(); found != tag) {
                throw std::runtime_error("bad record tag " + std::to_string(found));
            }
            for (int t = 0; t < texts; ++t) {
                session.readText();
            }
            for (int n = 0; n < numbers; ++n) {
                session.readInt32();
            }
        }
    };
    // Locations: name, int32 kind, location, int64 flags; read in their order.
    int32_t const locations = session.readInt32();
    if (locations < 0 || locations > 1000) {
        throw std::runtime_error("bad location count");
    }
    for (int32_t i = 0; i < locations; ++i) {
        if (uint8_t const found = session.readByte(); found != 42) {
            throw std::runtime_error("bad location tag " + std::to_string(found));
        }
        session.readText();
        session.readInt32();
        session.readText();
        // The int64 flags as two halves; the value is dropped, but its eight bytes must be
        // consumed.
        session.readInt32();
        session.readInt32();
    }
    readRecords(41, 3, 0);
    readRecords(43, 6, 4); // two int64 as four int32
    return id;
}

// The first byte chooses the form: 1 is followed by an error code and a message and nothing else,
// 0 by the listing. For a format other than CLAP, the bytes 0, 1, 3, 0 decode to listed, no
// records and one false section.
ScanReply readScanReply(MetadataSession& session, bool clap)
{
    ScanReply reply;
    uint8_t const first = session.readByte();
    if (first == 1) {
        reply.failed = true;
        reply.errorCode = session.readInt32();
        reply.message = session.readText();
        return reply;
    }
    if (first != 0) {
        throw std::runtime_error("bad reply start " + std::to_string(first));
    }
    reply.listed = session.readBool();
    for (;;) {
        // Marker 2 starts a record, 4 an id that failed with its message, and 3 ends the list.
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
            // Read in a statement of its own, because the order in which two arguments of one call
            // are evaluated is not fixed and the texts could swap.
            std::string id = session.readText();
            reply.failedIds.emplace_back(id, session.readText());
        } else {
            throw std::runtime_error("bad record marker " + std::to_string(marker));
        }
    }
    reply.sections.push_back(session.readBool());
    // back() is the bool just read. Provider records follow only when it is true, and they stand
    // before the second CLAP bool.
    if (clap && reply.sections.back()) {
        int32_t const providers = session.readInt32();
        if (providers < 0 || providers > 1000) {
            throw std::runtime_error("bad provider count");
        }
        for (int32_t i = 0; i < providers; ++i) {
            reply.providers.push_back(readIndexerRecord(session));
        }
    }
    if (clap) {
        reply.sections.push_back(session.readBool());
    }
    return reply;
}

#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"

// The engine's side of the metadata service, for the tests and the demo: listens on
// 127.0.0.1 with a port of the kernel's choice, starts a real Hostrig "metadata"
// process against it, checks its handshake and decodes its replies strictly.

// Bytes the server sends, built as the engine writes them: big endian.
class MetadataCommand {
public:
    MetadataCommand& byte(uint8_t value);
    MetadataCommand& int32(uint32_t value);
    MetadataCommand& text(std::string const& value);
    MetadataCommand& float64(double value);
    // Command 1.
    MetadataCommand& scan(uint8_t format, std::string const& location) { return byte(1).byte(format).text(location); }
    std::string const& bytes() const { return mBytes; }

private:
    std::string mBytes;
};

class MetadataSession {
public:
    static constexpr int32_t CLIENT_TAG = 0x48524947;
    static constexpr int32_t SERVICE_ID = 4711;
    static constexpr int32_t CLIENT_ID = 42;
    // A client that hangs fails the reads instead of stalling them.
    static constexpr int GUARD_MS = 30000;

    enum class Answer { Accept, Refuse, Seven, Silent };

    // Starts `program` with the "metadata" action; it needs an X display.
    explicit MetadataSession(std::string const& program);
    // Starts `program` with `arguments`, in which "{connection}" stands for where the
    // server listens: "loopback:<port>" on 127.0.0.1, or "unix:<path>" on a new Unix
    // socket; "{port}" for the port alone. Services without a handshake start with
    // accept().
    enum class Listen { Loopback, Unix };
    MetadataSession(std::string const& program, std::vector<std::string> const& arguments, Listen where);
    ~MetadataSession();

    // Waits for the client to connect; throws when it ends first.
    void accept();

    // Accepts the client and checks its tag, kind and service id, then answers:
    // accepted (and the client id is read and checked), refused with the reason, the
    // byte 7, or nothing. Throws std::runtime_error on anything unexpected.
    void handshake(Answer answer = Answer::Accept, std::string const& reason = "");

    void send(MetadataCommand const& command) { sendBytes(command.bytes()); }
    void sendBytes(std::string const& bytes);
    // One byte per send, each after the one before has left.
    void trickle(MetadataCommand const& command);

    // Strict reads of the client's replies; they throw std::runtime_error when the
    // client closes or sends nothing within GUARD_MS.
    void readExact(uint8_t* buffer, size_t count);
    uint8_t readByte();
    bool readBool(); // refuses bytes other than 0 and 1
    int32_t readInt32();
    double readDouble();
    std::string readText(); // an 8-bit binary string

    // After the last reply: true when the client closes without a byte more.
    bool closesWithoutMoreBytes();
    void closePeer();
    // Waits for the process to end.
    ProcessResult const& finish();

    int peer() const { return mPeer; }
    // Known once the process has started.
    int pid() const { return mPid.load(); }

private:
    std::string mProgram;
    std::string mSocketPath; // a Unix socket's, removed with the session
    int mListener = -1;
    int mPeer = -1;
    int mPort = 0;
    std::thread mRunner;
    std::atomic<bool> mEnded{false};
    std::atomic<int> mPid{-1};
    ProcessResult mResult;
};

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
    bool failed = false;
    int32_t errorCode = -1;
    std::string message;
    bool listed = false;
    std::vector<MetadataRecord> records;
    std::vector<std::pair<std::string, std::string>> failedIds; // id, message
    std::vector<bool> sections; // the bools after the end marker: two for CLAP, else one
    std::vector<std::string> providers; // ids of the preset-discovery section's indexers
};

// One indexer record of preset discovery (tag 40 and what it holds), read strictly;
// answers the provider id.
std::string readIndexerRecord(MetadataSession& session);

ScanReply readScanReply(MetadataSession& session, bool clap);

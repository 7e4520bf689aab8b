#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFormat.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/plugins/Plugin.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginMetadata.h"
#include "plugin/window/XcbPluginWindow.h"
#include "support/StreamTestSupport.h"

// A private X server for one test process, so that focus and key tests never share a
// display with anyone. Sets DISPLAY while it lives.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    std::string const& getDisplay() const { return mDisplay; }

private:
    int mPid = -1;
    std::string mDisplay;
    std::string mPreviousDisplay;
    bool mHadDisplay = false;
};

// Starts a private X server for the whole test process and points DISPLAY at it.
void ensureDisplay();

// Runs `body` on a thread of its own, named `name`, and waits for it.
inline void onThread(char const* name, std::function<void()> const& body)
{
    std::thread([&] {
        pthread_setname_np(pthread_self(), name);
        body();
    }).join();
}

// "name@first channel x count", "m" for a main bus, ";" after each.
inline std::string busesOf(std::vector<base::core::SmartPtr<PluginAudioBus>> const& buses)
{
    std::string text;
    for (base::core::SmartPtr<PluginAudioBus> const& bus : buses) {
        text += bus->getName().getStdString() + "@" +
                std::to_string(bus->getChannels().empty() ? -1 : bus->getChannels()[0]) + "x" +
                std::to_string(bus->getChannelCount()) + (bus->isMain() ? "m" : "") + ";";
    }
    return text;
}

// A format object of the tests: opens real libraries with dlopen and checks for the
// format's entry symbol, as the format loaders do.
class TestPluginApi : public PluginApi {
public:
    TestPluginApi(int32_t formatId, char const* name, char const* extension, std::vector<char const*> entries)
        : mFormatId(formatId), mName(name), mExtension(extension), mEntries(std::move(entries))
    {
    }

    int32_t getFormatId() const override { return mFormatId; }
    char const* getName() const override { return mName; }
    base::core::SmartPtr<Plugin> loadPluginFile(PluginHost* host, base::core::String const& path) override;
    char const* getPresetFileExtension() const override { return mExtension; }

    std::atomic<int> mLoadCount{0};

    // Registers the three test formats (VST2 0, VST3 1, CLAP 2).
    static void registerAll();
    static TestPluginApi& get(int32_t formatId);

private:
    int32_t mFormatId;
    char const* mName;
    char const* mExtension;
    std::vector<char const*> mEntries;
};

// A loaded library of the tests. Records the unload calls in a process-wide journal.
// Its instances are of the test format, their behaviour chosen by the plug-in id.
class TestPlugin : public Plugin {
public:
    TestPlugin(TestPluginApi& api, base::core::String const& path, void* handle) : Plugin(nullptr, path), mApi(api)
    {
        mLibraryHandle = handle;
    }
    ~TestPlugin() override;

    void unloadModule() override;
    void closeLibrary() override;
    base::core::SmartPtr<PluginInstance> createInstance(PluginInstanceArgs const& args) override;
    bool getPluginIds(std::vector<base::core::String>& ids) override { return false; }
    PluginApi& getPluginApi() const override { return mApi; }
    base::core::SmartPtr<PluginMetadata> createMetadata(base::core::String const&) override { return nullptr; }

    // "unloadModule <path>", "closeLibrary <path>", "deleted <path>".
    static std::vector<std::string>& journal();
    static std::atomic<int> sLiveCount;

private:
    TestPluginApi& mApi;
};

// The audio context the test handlers make: the host side's buffers without a peer.
class HostSideAudioContext : public PluginAudioContext {
public:
    using PluginAudioContext::PluginAudioContext;
    int32_t startProcessing() override { return 0; }
    int32_t process(int32_t, bool, bool) override { return 0; }
    int32_t stopProcessing() override { return 0; }
    void clearBuffers() override {}
};

// A response that only has a name. Writes nothing: the handler double never
// encodes. (No override markers on the kind queries: the message classes refine
// the response interface as they grow.)
class TestResponse : public PluginHostResponse {
public:
    explicit TestResponse(std::string name) : mName(std::move(name)) {}
    bool isReply() const { return false; }
    bool isNotification() const { return true; }
    char const* getTypeName() const { return "TestResponse"; }
    void writeTo(base::core::OutputStream&) const {}
    base::core::String asString() const override { return base::core::String(mName); }
    std::string mName;
};

// An audio context of the tests: binds blocks, processes nothing.
class TestAudioContext : public PluginAudioContext {
public:
    using PluginAudioContext::PluginAudioContext;
    int32_t startProcessing() override { return 0; }
    int32_t process(int32_t, bool, bool) override { return 0; }
    int32_t stopProcessing() override { return 0; }
    void clearBuffers() override {}
};

// The connection-handler test double: keeps every batch it is asked to send.
class RecordingHandler : public PluginHostProxyHandler {
public:
    explicit RecordingHandler(PluginHost* host) : PluginHostProxyHandler(host) {}
    void sendResponses(std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses) override;
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) override
    {
        return base::core::SmartPtr<PluginAudioContext>(new HostSideAudioContext(instance.getMaxBlockSize(), state));
    }

    // Each batch as the names of its responses.
    std::vector<std::vector<std::string>> mBatches;
    // Every notification sent, in order. (Not the replies: a reply holds its request,
    // which holds this handler.)
    std::vector<base::core::SmartPtr<PluginHostResponse>> mNotifications;
};

// A host (on a private X server) with a recording handler, for tests of what the
// host and its instances send. The host is gone after TearDown.
class RecordingHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    base::core::SmartPtr<PluginHost> mHost;
    base::core::SmartPtr<RecordingHandler> mHandler;
};

// Finishes a created instance as the create request does: activated inside a host
// change, its creation finished and its initial notifications queued.
inline void finishCreation(PluginInstance& instance, PluginHostProxyHandler& handler)
{
    instance.beginHostChange();
    instance.activate();
    instance.finishInitialization(handler);
    instance.endHostChange();
    instance.sendInitialNotifications();
}

// Destroys the instances a test made that are not shut down yet, and forgets them all.
template <class Instance>
void destroyTestInstances(PluginHost& host, std::vector<base::core::SmartPtr<Instance>>& instances)
{
    for (base::core::SmartPtr<Instance> const& instance : instances) {
        if (instance->getState() != PluginInstance::STATE_SHUT_DOWN) {
            host.destroyPluginInstance(*instance);
        }
    }
    instances.clear();
}

// A request that runs a function and can queue a response.
class TestRequest : public PluginHostRequest {
public:
    TestRequest(PluginHostProxyHandler* handler, std::string name, std::function<void(PluginHost&)> body,
                bool runsEvenWhenDeferred = false)
        : PluginHostRequest(handler), mName(std::move(name)), mBody(std::move(body)), mRunsDeferred(runsEvenWhenDeferred)
    {
    }
    void run(PluginHost& host) override { mBody(host); }
    char const* getTypeName() const override { return "TestRequest"; }
    void appendArguments(base::core::StringBuilder& builder) const override;
    bool runsEvenWhenDeferred() const override { return mRunsDeferred; }

    std::string mName;
    std::function<void(PluginHost&)> mBody;
    bool mRunsDeferred;
};

// Runs `body` on the test thread's main loop: posts it, then quits the loop once it
// returns. Returns when the loop has ended.
void runHostLoop(PluginHost& host, std::function<void()> body);

// Runs the host's loop on this thread while `driver` plays the engine (and the
// engine's audio threads) on another; the loop ends when the driver returns.
void driveHostLoop(PluginHost& host, std::function<void()> const& driver);

// Log lines go to standard output: tests read them with captureFd(1, body).
using base::core::testing::captureFd;

// Result of running a program to its end.
struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};
ProcessResult runProcess(std::vector<std::string> const& argv, std::vector<std::string> const& extraEnv = {},
                         std::vector<std::string> const& removeEnv = {});

// In a forked child: runs the program argv[0] with `argv` in place of this process,
// or exits with 127 when it cannot.
[[noreturn]] void execOrExit(std::vector<std::string> const& argv);

// The directory of the test binary (helpers and fixtures are built next to it).
std::string testBinaryDirectory();

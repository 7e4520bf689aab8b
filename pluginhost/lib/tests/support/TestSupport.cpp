#include "TestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/core/StringBuilder.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "support/ChildRun.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

bool displaySocketExists(int number)
{
    struct stat info{};
    return stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0;
}

// Gives -1 when the file cannot be opened and 0 when it holds no number; neither can equal the id
// of a running child.
int lockOwner(int number)
{
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    int pid = -1;
    lock >> pid;
    return pid;
}

} // namespace

XvfbServer::XvfbServer()
{
    if (char const* display = getenv("DISPLAY")) {
        mHadDisplay = true;
        mPreviousDisplay = display;
    }
    // Spread the numbers by process id so parallel test processes rarely collide.
    int number = 300 + static_cast<int>(getpid() % 600);
    // A process id of 12345 starts at 300 + 345 = 645. If all 50 attempts fail, the constructor
    // returns with DISPLAY unchanged.
    for (int attempt = 0; attempt < 50; ++attempt, ++number) {
        struct stat info{};
        // A socket or a lock file alone rules a number out, even if its server is gone.
        if (displaySocketExists(number) || stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0) {
            continue;
        }
        std::string const display = ":" + std::to_string(number);
        int pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", nullptr);
            // Reached only when Xvfb could not be started; _exit() skips the exit handlers the
            // child inherited from the test program.
            _exit(127);
        }
        // Waits up to 100 times 50 ms, about 5 seconds, for the socket to appear, and stops early
        // if the child ends.
        for (int wait = 0; wait < 100 && !displaySocketExists(number); ++wait) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The child has been reaped, so its id must not be signalled or waited for below.
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Another process may have started a server on the same number at the same
        // time: the server is ours only when its lock file names our child.
        if (pid > 0 && displaySocketExists(number) && lockOwner(number) == pid) {
            mPid = pid;
            mDisplay = display;
            setenv("DISPLAY", display.c_str(), 1);
            return;
        }
        if (pid > 0) {
            // The child runs but did not win this number; it is ended and reaped before the next
            // attempt.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

XvfbServer::~XvfbServer()
{
    // Waits for the server to end before DISPLAY goes back to its earlier value, or is unset if
    // there was none.
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    if (mHadDisplay) {
        setenv("DISPLAY", mPreviousDisplay.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

void ensureDisplay()
{
    // Always a private server: a shared one resets whenever its last client leaves,
    // and a connection made during the reset fails.
    static XvfbServer server; // lives for the whole test process
    (void)server;
}

// --- Formats and libraries ------------------------------------------------------

namespace {

// These objects are registered by address, so they are static and outlive the hosts that use them.
// One of the listed symbols is enough for a library to count as a plug-in.
TestPluginApi sVst2(PluginApi::VST2, "VST 2.4", "fxb", {"VSTPluginMain", "main"});
TestPluginApi sVst3(PluginApi::VST3, "VST 3", "vstpreset", {"GetPluginFactory"});
TestPluginApi sClap(PluginApi::CLAP, "CLAP", nullptr, {"clap_entry"});

char const* formatWord(int32_t formatId)
{
    return formatId == PluginApi::VST2 ? "VST 2" : formatId == PluginApi::VST3 ? "VST 3" : "CLAP";
}

} // namespace

void TestPluginApi::registerAll()
{
    PluginApi::registerPluginApi(&sVst2);
    PluginApi::registerPluginApi(&sVst3);
    PluginApi::registerPluginApi(&sClap);
}

TestPluginApi& TestPluginApi::get(int32_t formatId)
{
    // An id other than VST2 and VST3 answers the CLAP object.
    return formatId == VST2 ? sVst2 : formatId == VST3 ? sVst3 : sClap;
}

SmartPtr<Plugin> TestPluginApi::loadPluginFile(PluginHost*, String const& path)
{
    void* handle = Plugin::openLibrary(path);
    if (handle == nullptr) {
        // Read straight after the failure, since a later dl call would replace or clear the
        // message.
        char const* error = dlerror();
        throw PluginException(String(StringBuilder("Failed to load ")
                                         .append(formatWord(mFormatId))
                                         .append(" plug-in ")
                                         .append(path)
                                         .append(": ")
                                         .append(error != nullptr ? error : "")));
    }
    bool hasEntry = false;
    for (char const* entry : mEntries) {
        hasEntry = hasEntry || dlsym(handle, entry) != nullptr;
    }
    // The library opened but is no plug-in, which callers can tell from a failed load by the
    // exception type. No TestPlugin owns the handle yet, so it is closed here.
    if (!hasEntry) {
        dlclose(handle);
        throw NotAPluginException();
    }
    ++mLoadCount;
    return SmartPtr<Plugin>(new TestPlugin(*this, path, handle));
}

std::atomic<int> TestPlugin::sLiveCount{0};

// One list for all plug-ins, without a lock; entries stay until a caller removes them.
std::vector<std::string>& TestPlugin::journal()
{
    static std::vector<std::string> entries;
    return entries;
}

TestPlugin::~TestPlugin()
{
    journal().push_back("deleted " + mPath.getStdString());
    // The qualified call bypasses the override below, so destruction adds "deleted" to the journal
    // but no "closeLibrary" line.
    Plugin::closeLibrary();
}

// Only records the call, which lets a test see whether it came before closeLibrary().
void TestPlugin::unloadModule()
{
    journal().push_back("unloadModule " + mPath.getStdString());
}

void TestPlugin::closeLibrary()
{
    journal().push_back("closeLibrary " + mPath.getStdString());
    Plugin::closeLibrary();
}

SmartPtr<PluginInstance> TestPlugin::createInstance(PluginInstanceArgs const& args)
{
    // The test format keeps nothing for an adapter.
    PluginInstanceArgs kept = args;
    kept.adapterValue = 0;
    kept.adapterText1 = String();
    kept.adapterText2 = String();
    // The behaviour is looked up by plug-in id, so a test chooses how an instance acts through the
    // id it asks for.
    return SmartPtr<PluginInstance>(new TestFormatInstance(*PluginHost::getInstance(), this, kept,
                                                           TestFormat::behaviourFor(args.pluginId.getStdString())));
}

// --- Requests and responses --------------------------------------------------------

void RecordingHandler::sendResponses(std::vector<SmartPtr<PluginHostResponse>> const& responses)
{
    // Each call becomes one batch of names, even an empty one; notifications are also kept as
    // objects.
    std::vector<std::string> names;
    for (SmartPtr<PluginHostResponse> const& response : responses) {
        names.push_back(response->asString().getStdString());
        if (response->isNotification()) {
            mNotifications.push_back(response);
        }
    }
    mBatches.push_back(names);
}

void RecordingHostTest::SetUp()
{
    ensureDisplay();
    mHost = PluginHost::create();
    mHandler = SmartPtr<RecordingHandler>(new RecordingHandler(mHost.get()));
}

// Releases in reverse order of SetUp(), as the handler was built on a plain pointer to the host.
// The last check fails if something still keeps the host alive.
void RecordingHostTest::TearDown()
{
    mHandler->detachFromHost();
    mHandler = nullptr;
    mHost = nullptr;
    EXPECT_EQ(PluginHost::getInstance(), nullptr);
}

void TestRequest::appendArguments(StringBuilder& builder) const
{
    builder.append("_name: \"").append(mName.c_str()).append("\"");
}

// The body is posted before run() starts and then executes inside the loop, on the calling thread.
void runHostLoop(PluginHost& host, std::function<void()> body)
{
    host.postToMainThread([&host, body = std::move(body)] {
        struct Quit {
            PluginHost& host;
            ~Quit() { host.setQuit(); }
        } quit{host}; // also when a failed assertion returns early
        body();
    });
    host.run();
}

// The driver has its own thread, so it can block on work that the loop does on the calling thread.
// Quitting is posted, so setQuit() runs inside the loop, and the join keeps the captured
// references valid until the thread ends.
void driveHostLoop(PluginHost& host, std::function<void()> const& driver)
{
    std::thread thread([&] {
        driver();
        host.postToMainThread([&host] { host.setQuit(); });
    });
    host.run();
    thread.join();
}

// --- Processes and output ------------------------------------------------------------

void execOrExit(std::vector<std::string> const& argv)
{
    std::vector<char*> args;
    for (std::string const& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Does not search PATH, so the first argument must be a path. It returns only on failure.
    execv(args[0], args.data());
    _exit(127);
}

// The environment changes happen in the child, so the test's own stay as they were. Removals come
// first: a variable in both lists ends up set.
ProcessResult runProcess(std::vector<std::string> const& argv, std::vector<std::string> const& extraEnv,
                         std::vector<std::string> const& removeEnv)
{
    base::core::testing::ChildResult child = base::core::testing::runInChild([&]() -> int {
        for (std::string const& name : removeEnv) {
            unsetenv(name.c_str());
        }
        for (std::string const& entry : extraEnv) {
            // putenv() keeps the pointer it is given, so it gets a copy of its own.
            putenv(strdup(entry.c_str()));
        }
        execOrExit(argv);
    });
    ProcessResult result;
    result.status = child.exited ? child.exitStatus : 128 + child.signalNumber;
    result.out = std::move(child.out);
    result.err = std::move(child.err);
    return result;
}

std::string testBinaryDirectory()
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink() adds no terminator. On failure the path is empty and so is the answer;
    // "/build/tests/run" gives "/build/tests".
    path[length > 0 ? length : 0] = 0;
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

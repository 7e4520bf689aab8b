/*
 * Implements a scripted plug-in for tests: a table maps plug-in ids to behaviours, and an instance
 * built with one of them answers the host's calls from it. Calls that go through enter() are
 * written to a journal with the calling thread, and enter() is also where a behaviour makes a
 * chosen call throw. Tests define a behaviour first, create the instance through the host, then
 * read the journal. The table has one mutex for the process, and each instance has its own for its
 * journal. Audio, parameter, state, undo and editor methods mostly journal first and act
 * afterwards, so a call that throws is still recorded.
 */
#include "TestFormat.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

#include "TestSupport.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginNativeAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/window/PluginWindow.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Guards the table that definitions() returns. Building the table is already thread-safe because
// it is a local static, but lookups and changes are not, so callers hold this lock while they use
// the reference.
std::mutex sDefinitionsMutex;

// Returns the one table of the process, filled with the predefined ids on first use. Callers must
// hold sDefinitionsMutex.
std::map<std::string, TestPluginBehaviour>& definitions()
{
    static std::map<std::string, TestPluginBehaviour> behaviours = [] {
        std::map<std::string, TestPluginBehaviour> predefined;
        predefined["test.plain"] = TestPluginBehaviour();
        predefined["test.u-he"].vendor = "U-HE";
        predefined["test.acqua"].vendor = "Acqua";
        predefined["test.unnamed"].name = "";
        predefined["test.unnamed"].vendor = "";
        predefined["test.wide"].inputBuses = {130};
        predefined["test.wide"].outputBuses = {130};
        predefined["test.stereo"].inputBuses = {2};
        predefined["test.stereo"].outputBuses = {2};
        predefined["test.stereo"].gain = 0.5f;
        // For hosts in other processes, where a test cannot define behaviours.
        predefined["test.throws-activate"].throwFrom = "activate";
        predefined["test.throws-preset"].throwFrom = "loadPresetFile";
        // Copies the stereo entry as it stands here, so this line has to come after the buses and
        // gain of test.stereo are set.
        predefined["test.throws-process"] = predefined["test.stereo"];
        predefined["test.throws-process"].throwFrom = "process";
        predefined["test.throws-idle"].throwFrom = "onMainThreadIdle";
        predefined["test.quiet"].quietProcess = true;
        return predefined;
    }();
    return behaviours;
}

// Keeps the format's bus tables bound; the test format reads the context directly.
class TestNativeAudioContext : public PluginNativeAudioContext {
public:
    using PluginNativeAudioContext::PluginNativeAudioContext;
    void bindBusBuffers() override {}
};

// Turns channel counts into buses laid out one after another, appended to what the list already
// holds. Counts {2, 1} without names and the prefix "In " give "In 0" starting at channel 0 with 2
// channels and "In 1" starting at channel 2 with 1 channel.
void appendBuses(std::vector<int32_t> const& counts, std::vector<std::string> const& names, char const* prefix,
                 std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    int32_t first = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Names are matched by position, and a list shorter than the counts is fine: the remaining
        // buses get the prefix and their index.
        String const name = i < names.size() ? String(names[i].c_str())
                                             : String(StringBuilder(prefix).append(static_cast<int>(i)));
        // The last argument is true for the first bus alone.
        buses.emplace_back(new PluginAudioBus(name, first, counts[i], i == 0));
        first += counts[i];
    }
}

} // namespace

// --- The format ---------------------------------------------------------------------------

void TestFormat::define(std::string const& pluginId, TestPluginBehaviour behaviour)
{
    std::lock_guard<std::mutex> lock(sDefinitionsMutex);
    // Replaces an earlier definition of the same id, predefined ones included.
    definitions()[pluginId] = std::move(behaviour);
}

// Returns a copy made under the lock, so a later define() changes what later lookups get and not a
// behaviour already handed out. An unknown id gives the default behaviour and is not added to the
// table.
TestPluginBehaviour TestFormat::behaviourFor(std::string const& pluginId)
{
    std::lock_guard<std::mutex> lock(sDefinitionsMutex);
    auto const found = definitions().find(pluginId);
    return found != definitions().end() ? found->second : TestPluginBehaviour();
}

SmartPtr<TestFormatInstance> TestFormat::create(PluginHost& host, int32_t instanceId, std::string const& pluginId)
{
    // Has to run before the host is asked for a plug-in: the unchecked cast below relies on the
    // CLAP entry producing a TestFormatInstance.
    TestPluginApi::registerAll();
    std::string const library = testBinaryDirectory() + "/libhostrig_test_clap.so";
    SmartPtr<PluginInstance> instance =
        host.createPluginInstance({instanceId, PluginApi::CLAP, String(library.c_str()), String(pluginId.c_str()),
                                   44100, 256, false, 0, String(), String()});
    return SmartPtr<TestFormatInstance>(static_cast<TestFormatInstance*>(instance.get()));
}

// Takes a new instance through the whole start: activation and initialization happen between
// beginHostChange and endHostChange, and the initial notifications go out only after that bracket
// is closed. Use create() alone to test one of these steps by itself.
SmartPtr<TestFormatInstance> TestFormat::createAndFinish(PluginHost& host, PluginHostProxyHandler& handler,
                                                         int32_t instanceId, std::string const& pluginId)
{
    SmartPtr<TestFormatInstance> instance = create(host, instanceId, pluginId);
    instance->beginHostChange();
    instance->activate();
    instance->finishInitialization(handler);
    instance->endHostChange();
    instance->sendInitialNotifications();
    return instance;
}

// --- The instance ---------------------------------------------------------------------------

std::atomic<int> TestFormatInstance::sLiveCount{0};

// The parameter count is taken from the member because the argument has been moved from by then.
// The onCreate hook comes last, so it sees the names, the channel access flags and the undo
// setting in place.
TestFormatInstance::TestFormatInstance(PluginHost& host, Plugin* plugin, PluginInstanceArgs const& args,
                                       TestPluginBehaviour behaviour)
    : PluginInstance(host, plugin, args), mPluginId(args.pluginId.getStdString()), mBehaviour(std::move(behaviour)),
      mReadValues(mBehaviour.parameters.size())
{
    ++sLiveCount;
    enter("create");
    initProductAndVendorNames();
    setChannelAccessFlags(mBehaviour.channelAccessFlags);
    mWantsUndoContextUpdates = mBehaviour.wantsUndoContextUpdates;
    if (mBehaviour.onCreate) {
        mBehaviour.onCreate(*this);
    }
}

// Releases an X connection left over from attachEditor without a journal entry, unlike
// closeEditor.
TestFormatInstance::~TestFormatInstance()
{
    closeEditorConnection();
    --sLiveCount;
}

// Records the call and its thread, then throws if the behaviour names it. The comparison is with
// the whole entry, so a call journalled with arguments is matched only by a throwFrom such as
// "resizePlugin 640 480".
void TestFormatInstance::enter(char const* name)
{
    {
        // The lock covers only the append and is released before the throw, so other threads can
        // go on journalling.
        std::lock_guard<std::mutex> lock(mJournalMutex);
        mJournal.push_back(Call{name, pthread_self()});
    }
    if (mBehaviour.throwFrom == name) {
        throw PluginException(String(StringBuilder("Test plug-in failed in ").append(name)));
    }
}

// Returns a copy of the names in call order, so a test can inspect it while other threads still
// add entries.
std::vector<std::string> TestFormatInstance::calls() const
{
    std::lock_guard<std::mutex> lock(mJournalMutex);
    std::vector<std::string> names;
    for (Call const& call : mJournal) {
        names.push_back(call.name);
    }
    return names;
}

// Finds exact entries only: "resizePlugin" does not find "resizePlugin 640 480". The result keeps
// the thread of each call, which calls() drops.
std::vector<TestFormatInstance::Call> TestFormatInstance::callsNamed(std::string const& name) const
{
    std::lock_guard<std::mutex> lock(mJournalMutex);
    std::vector<Call> found;
    std::copy_if(mJournal.begin(), mJournal.end(), std::back_inserter(found),
                 [&name](Call const& call) { return call.name == name; });
    return found;
}

void TestFormatInstance::clearJournal()
{
    std::lock_guard<std::mutex> lock(mJournalMutex);
    mJournal.clear();
}

// Runs the callback on a new thread and waits for it, which is why capturing the callback by
// reference is fine. The callback must not let an exception out, since that would end the process.
void TestFormatInstance::onOwnThread(std::function<void(TestFormatInstance&)> const& callback)
{
    std::thread thread([this, &callback] { callback(*this); });
    thread.join();
}

void TestFormatInstance::raiseFault(int kind, bool force)
{
    // Keeps the index within the two faults: -1 becomes 0 and 5 becomes 1.
    int const index = std::clamp(kind, 0, 1);
    pluginMisbehaving(mFaults[index], String(StringBuilder("Test fault ").append(index)), force);
}

// Lets a test in another process trigger behaviour by name, where it cannot call the instance
// directly. Names not handled here go on to the base class.
void TestFormatInstance::invokeDebugAction(String const& name)
{
    if (name == "test-raise-fault") {
        raiseFault(0);
    } else if (name == "test-raise-fault-off-thread") {
        onOwnThread([](TestFormatInstance& instance) { instance.raiseFault(1); });
    } else if (name == "test-modified-off-thread") {
        onOwnThread([](TestFormatInstance& instance) { instance.modified(); });
    } else if (name == "test-sleep-next-process") {
        // Only sets a flag; the delay happens in the next process() call, on whichever thread
        // makes it.
        mSleepNextProcess.store(true);
    } else if (name == "test-throw") {
        throw PluginException(String("Test plug-in failed in test-throw"));
    } else {
        PluginInstance::invokeDebugAction(name);
    }
}

// Journals the bare name; the bus index and the state are dropped, and the base class is not
// called. The output variant does the same.
void TestFormatInstance::setAudioInputBusActive(int32_t, bool)
{
    enter("setAudioInputBusActive");
}

void TestFormatInstance::setAudioOutputBusActive(int32_t, bool)
{
    enter("setAudioOutputBusActive");
}

String TestFormatInstance::getName()
{
    return String(mBehaviour.name.c_str());
}

String TestFormatInstance::getVendor()
{
    return String(mBehaviour.vendor.c_str());
}

String TestFormatInstance::getPluginId()
{
    return String(mPluginId.c_str());
}

int32_t TestFormatInstance::getLatency()
{
    enter("getLatency");
    return mBehaviour.latency;
}

void TestFormatInstance::createNativeAudioContext(PluginIOState& state)
{
    enter("createNativeAudioContext");
    // Without an audio context there is nothing to attach a native one to, so the call is only
    // journalled.
    if (state.getAudioContext() != nullptr) {
        new TestNativeAudioContext(state); // the audio context takes it
    }
}

// The state changes only after enter() returns, so a behaviour that throws from "activate" leaves
// the state as it was. The onActivate hook already sees the active state.
void TestFormatInstance::activate()
{
    enter("activate");
    setState(STATE_ACTIVE);
    if (mBehaviour.onActivate) {
        mBehaviour.onActivate(*this);
    }
}

void TestFormatInstance::deactivate()
{
    enter("deactivate");
    setState(STATE_INACTIVE);
}

void TestFormatInstance::shutdown()
{
    enter("shutdown");
}

void TestFormatInstance::startProcessing()
{
    enter("startProcessing");
}

void TestFormatInstance::stopProcessing()
{
    enter("stopProcessing");
}

void TestFormatInstance::reset()
{
    enter("reset");
}

// Returns the first parameter with this id, or null. The pointer goes into the behaviour's own
// vector, so writing through it changes the value later reads see; it becomes invalid if that
// vector is resized.
TestPluginBehaviour::Parameter* TestFormatInstance::declaredParameter(uint32_t id)
{
    for (TestPluginBehaviour::Parameter& declared : mBehaviour.parameters) {
        if (declared.id == id) {
            return &declared;
        }
    }
    return nullptr;
}

// Ignores unknown ids and writes no journal entry, so loading a preset or a state shows up as one
// call however many values it sets.
void TestFormatInstance::setParameterValue(uint32_t id, double value)
{
    if (TestPluginBehaviour::Parameter* const declared = declaredParameter(id)) {
        declared->value = value;
    }
}

// The "now " prefix marks text made from the stored value, as opposed to
// getParameterValueTextForValue, which formats the value it is given. An undeclared parameter
// reads as 0.
String TestFormatInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    enter("getParameterValueText");
    TestPluginBehaviour::Parameter const* const declared = declaredParameter(parameter.mId);
    return String(StringBuilder("now ").append(declared != nullptr ? declared->value : 0.0));
}

String TestFormatInstance::getParameterValueTextForValue(PluginParameterInfo&, double value)
{
    enter("getParameterValueTextForValue");
    return String(StringBuilder().append(value));
}

double TestFormatInstance::getParameterValue(uint32_t id)
{
    enter("getParameterValue");
    TestPluginBehaviour::Parameter const* const declared = declaredParameter(id);
    return declared != nullptr ? declared->value : 0.0;
}

double TestFormatInstance::getParameterValueFromText(PluginParameterInfo&, String const& text)
{
    enter("getParameterValueFromText");
    if (mBehaviour.textParsingThrows) {
        throw PluginException(String(StringBuilder("Test plug-in cannot read \"").append(text).append("\"")));
    }
    // Takes the leading number and ignores the rest: "0.25 dB" gives 0.25, and text that starts
    // with no number gives 0.
    return std::strtod(text.getStdString().c_str(), nullptr);
}

// An index outside 0 to getProgramCount() - 1 gives an empty name.
String TestFormatInstance::getProgramName(int32_t program)
{
    if (program < 0 || program >= getProgramCount()) {
        return String();
    }
    return String(mBehaviour.programs[static_cast<std::size_t>(program)].c_str());
}

void TestFormatInstance::setCurrentProgram(int32_t program)
{
    enter("setCurrentProgram");
    mCurrentProgram = program;
}

// A negative stored time means that none is set and the base class's clock is used; 0 counts as a
// set time.
int64_t TestFormatInstance::getWallClockMillis() const
{
    int64_t const now = mWallClockMillis.load();
    return now >= 0 ? now : PluginInstance::getWallClockMillis();
}

// Runs the hooks, then copies each input channel to the output of the same index with the gain
// applied, then writes the requested output events. The result depends only on inputActive, so it
// is the same when there is no audio context.
int32_t TestFormatInstance::process(int32_t frames, bool inputActive)
{
    // A quiet behaviour skips the journal, which would otherwise grow with every block. It also
    // skips the throwFrom check for "process", since that is made in enter(); the onProcess hook
    // still runs.
    if (!mBehaviour.quietProcess) {
        enter("process");
    }
    if (mBehaviour.onProcess) {
        mBehaviour.onProcess(*this);
    }
    // The exchange clears the flag as it reads it, so one request delays exactly one block.
    if (mSleepNextProcess.exchange(false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    PluginAudioContext* const context = getAudioContext();
    // As every format answers: keep processing while the input is active, else the
    // output has ended (the test plug-in has no tail).
    int32_t const result = inputActive ? 1 : 0;
    if (context == nullptr) {
        return result;
    }
    if (mBehaviour.readsInputs) {
        readInputs(*context);
    }
    // Never goes beyond the block's buffers: 512 frames with a block size of 256 process 256, and
    // a negative count processes none.
    int32_t const count = std::clamp(frames, 0, context->getBlockSize());
    std::vector<float*> const& inputs = context->getInputChannels();
    std::vector<float*> const& outputs = context->getOutputChannels();
    for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
        float* const out = outputs[channel];
        // Outputs without a matching input are filled with silence, so a plug-in with more outputs
        // than inputs leaves no old samples in them. Surplus inputs are ignored.
        float const* const in = channel < inputs.size() ? inputs[channel] : nullptr;
        if (out == nullptr) {
            continue;
        }
        for (int32_t i = 0; i < count; ++i) {
            // With the 0.5 gain of test.stereo, an input sample of 0.8 comes out as 0.4.
            out[i] = in != nullptr ? in[i] * mBehaviour.gain : 0.0f;
        }
    }
    for (int32_t i = 0; i < mBehaviour.outputEventsPerBlock; ++i) {
        uint8_t* const event = context->allocateEvent();
        // No more room for events: the rest are dropped and the block still succeeds.
        if (event == nullptr) {
            break;
        }
        SharedAudioBlock::write<uint16_t>(event + SharedAudioBlock::EVENT_KIND, 1);
        // Event i gets offset i, so three events per block land at offsets 0, 1 and 2 in ascending
        // order.
        SharedAudioBlock::write<int16_t>(event + SharedAudioBlock::EVENT_OFFSET, static_cast<int16_t>(i));
    }
    return result;
}

// Reads the events and parameter changes of a block and keeps a sum of their fields and the
// values. The sum is unsigned and wraps on overflow; it is replaced on each call, not carried on
// from the last block.
void TestFormatInstance::readInputs(PluginAudioContext const& context)
{
    using Block = SharedAudioBlock;
    uint32_t sum = 0;
    int32_t const events = context.getInputEventCount();
    for (int32_t i = 0; i < events; ++i) {
        uint8_t const* const event = context.getInputEvent(i);
        sum += Block::read<uint16_t>(event + Block::EVENT_KIND);
        // The cast keeps a negative offset within 16 bits: -1 adds 65535, where a direct
        // conversion to 32 bits would add 4294967295.
        sum += static_cast<uint16_t>(Block::read<int16_t>(event + Block::EVENT_OFFSET));
        // A MIDI message's three bytes, a note's channel and key.
        sum += Block::read<uint32_t>(event + Block::EVENT_PAYLOAD);
    }
    int32_t const changes = context.getParameterChangeCount();
    for (int32_t i = 0; i < changes; ++i) {
        uint8_t const* const change = context.getParameterChange(i);
        uint16_t const index = Block::read<uint16_t>(change + Block::CHANGE_PARAMETER);
        sum += Block::read<uint16_t>(change + Block::CHANGE_OFFSET);
        // Changes for an index beyond the declared parameters are counted in the sum but store no
        // value. With several changes for one parameter in a block, the last in the list stays.
        if (index < mReadValues.size()) {
            mReadValues[index] = Block::read<double>(change + Block::CHANGE_VALUE);
        }
    }
    mReadSum = sum;
}

void TestFormatInstance::closeEditor()
{
    // As the adapters do: the plug-in's editor goes, and with it the host's window.
    enter("closeEditor");
    // The plug-in's window is a child of the host's editor window, so its connection is closed
    // before that window is deleted.
    closeEditorConnection();
    deleteEditorWindow();
    setFloatingEditorOpen(false);
}

// Can be called at any time, also twice: it does nothing to a connection already closed. The X
// server destroys the window along with the connection that made it, so only the id needs
// clearing.
void TestFormatInstance::closeEditorConnection()
{
    if (mEditorConnection != nullptr) {
        xcb_disconnect(mEditorConnection);
        mEditorConnection = nullptr;
    }
    mEditorPluginWindow = 0;
}

// Journals the name with its arguments, for example "resizePlugin 640 480", but passes the bare
// name to the hook. A throw from enter() comes before the hook runs.
void TestFormatInstance::enterEditor(std::string const& name, std::string const& arguments)
{
    enter((arguments.empty() ? name : name + " " + arguments).c_str());
    if (mBehaviour.editor.during) {
        mBehaviour.editor.during(*this, name);
    }
}

bool TestFormatInstance::hasEditor()
{
    enterEditor("hasEditor");
    return mBehaviour.editor.has;
}

bool TestFormatInstance::prefersFloatingEditor()
{
    enterEditor("prefersFloatingEditor");
    return mBehaviour.editor.prefersFloating;
}

// Without declared hints it returns false and leaves the three output values untouched.
bool TestFormatInstance::getEditorResizeHints(bool& preserveAspectRatio, uint32_t& numerator, uint32_t& denominator)
{
    enterEditor("getEditorResizeHints");
    if (!mBehaviour.editor.resizeHints) {
        return false;
    }
    std::tie(preserveAspectRatio, numerator, denominator) = *mBehaviour.editor.resizeHints;
    return true;
}

void TestFormatInstance::hideEditor()
{
    enterEditor("hideEditor");
}

void TestFormatInstance::showEditor()
{
    enterEditor("showEditor");
}

bool TestFormatInstance::createEditor()
{
    enterEditor("createEditor");
    return mBehaviour.editor.creates;
}

bool TestFormatInstance::shouldSetEditorContentScaleFactor()
{
    enterEditor("shouldSetEditorContentScaleFactor");
    return mBehaviour.editor.setsContentScale;
}

void TestFormatInstance::setEditorContentScaleFactor(double factor)
{
    enterEditor("setEditorContentScaleFactor", String(StringBuilder().append(factor)).getStdString());
}

// Returns false and leaves width and height untouched when the behaviour declares no size.
bool TestFormatInstance::getPluginSize(int32_t& width, int32_t& height)
{
    enterEditor("getPluginSize");
    if (!mBehaviour.editor.size) {
        return false;
    }
    width = mBehaviour.editor.size->first;
    height = mBehaviour.editor.size->second;
    return true;
}

// Answers as the behaviour says and, if asked to, makes a real X window inside the host's editor
// window on a connection of its own, as a plug-in with its own toolkit would. The host's window is
// looked up after the hook has run.
bool TestFormatInstance::attachEditor()
{
    enterEditor("attachEditor");
    PluginWindow const* window = getEditorWindow();
    if (!mBehaviour.editor.attaches) {
        return false;
    }
    // Counts as attached even though no plug-in window is made.
    if (!mBehaviour.editor.makesWindow || window == nullptr) {
        return true;
    }
    // Drops the connection and window of an earlier attach, which would otherwise be lost when the
    // fields are overwritten.
    closeEditorConnection();
    mEditorConnection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that object must still be released, so
    // failure is tested this way and not by a null check.
    if (xcb_connection_has_error(mEditorConnection)) {
        closeEditorConnection();
        return false;
    }
    xcb_screen_t const* screen = xcb_setup_roots_iterator(xcb_get_setup(mEditorConnection)).data;
    mEditorPluginWindow = xcb_generate_id(mEditorConnection);
    uint32_t const eventMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The size is clamped because X rejects a zero width or height and takes 16-bit values. xcb
    // only queues this request; waiting for the focus reply below sends it, and since the server
    // handles a connection's requests in order, the window has been created once that reply
    // arrives.
    xcb_create_window(mEditorConnection, XCB_COPY_FROM_PARENT, mEditorPluginWindow, window->getWindowId(), 7, 9,
                      static_cast<uint16_t>(std::clamp(window->getWidth(), 1, 16000)),
                      static_cast<uint16_t>(std::clamp(window->getHeight(), 1, 16000)), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &eventMask);
    // Made before the host looks for it.
    std::free(xcb_get_input_focus_reply(mEditorConnection, xcb_get_input_focus(mEditorConnection), nullptr));
    return true;
}

bool TestFormatInstance::openFloatingEditor(uint32_t parentWindow)
{
    enterEditor("openFloatingEditor", std::to_string(parentWindow));
    return mBehaviour.editor.opensFloating;
}

void TestFormatInstance::setFloatingEditorTitle(String const& title)
{
    enterEditor("setFloatingEditorTitle", title.getStdString());
}

bool TestFormatInstance::resizePlugin(int32_t width, int32_t height)
{
    enterEditor("resizePlugin", std::to_string(width) + " " + std::to_string(height));
    return mBehaviour.editor.resizes;
}

void TestFormatInstance::setEditorSize(int32_t width, int32_t height)
{
    enterEditor("setEditorSize", std::to_string(width) + " " + std::to_string(height));
}

bool TestFormatInstance::constrainEditorSize(int32_t& width, int32_t& height)
{
    enter("constrainEditorSize");
    // Without a callback the answer is false and the size stays as it was.
    return mBehaviour.constrainEditorSize && mBehaviour.constrainEditorSize(width, height);
}

void TestFormatInstance::editorWindowMoved(int32_t x, int32_t y)
{
    enter(("editorWindowMoved " + std::to_string(x) + " " + std::to_string(y)).c_str());
    PluginInstance::editorWindowMoved(x, y);
}

void TestFormatInstance::editorWindowResized(int32_t width, int32_t height)
{
    PluginWindow const* window = getEditorWindow();
    // Read before the base class handles the resize, so the entry tells who caused this one, for
    // example "editorWindowResized 640 480 by user". Without an editor window it is journalled as
    // by the user.
    bool const byHost = window != nullptr && window->isReportingOwnResize();
    enter(("editorWindowResized " + std::to_string(width) + " " + std::to_string(height) +
           (byHost ? " by host" : " by user")).c_str());
    PluginInstance::editorWindowResized(width, height);
}

void TestFormatInstance::editorWindowRaisedByUser()
{
    enter("editorWindowRaisedByUser");
    PluginInstance::editorWindowRaisedByUser();
}

// Reads the text that savePresetFile writes: a "test-preset" line, then one "id value" line per
// parameter, up to the first empty line.
void TestFormatInstance::loadPresetFile(String const& path)
{
    enter("loadPresetFile");
    SmartPtr<base::core::FileInputStream> in =
        base::core::FileInputStream::create(path, base::core::TextEncoding::getUTF8());
    if (in->readLine() != "test-preset") {
        return; // a stand-in preset of tests that only watch the call: no values
    }
    // Each value is taken and reported as the plug-in's own change, as a plug-in
    // reports what a preset changed.
    for (String line = in->readLine(); !line.isEmpty(); line = in->readLine()) {
        std::string const text = line.getStdString();
        char* end = nullptr;
        // For "7 0.25", strtoul reads 7 and leaves end at the space; strtod skips the space and
        // reads 0.25.
        uint32_t const id = static_cast<uint32_t>(strtoul(text.c_str(), &end, 10));
        double const value = strtod(end, nullptr);
        // Stored before it is reported, so a host that asks for the value during the report gets
        // the new one. An undeclared id is neither stored nor reported.
        setParameterValue(id, value);
        for (size_t index = 0; index < mBehaviour.parameters.size(); ++index) {
            TestPluginBehaviour::Parameter const& parameter = mBehaviour.parameters[index];
            if (parameter.id == id) {
                // The reported index follows the same rule as scanParameters: the declared plug-in
                // index, else the position in the list.
                pluginChangedNormalizedValue(parameter.pluginIndex.value_or(static_cast<int32_t>(index)), id, value);
            }
        }
    }
}

void TestFormatInstance::savePresetFile(String const& path)
{
    enter("savePresetFile");
    SmartPtr<base::core::OutputStream> out =
        base::core::FileOutputStream::create(path, false, base::core::TextEncoding::getUTF8(), 4096);
    out->writeLine("test-preset");
    for (TestPluginBehaviour::Parameter const& parameter : mBehaviour.parameters) {
        out->writeLine(String(StringBuilder().append(parameter.id).append(" ").append(parameter.value)));
    }
    out->close();
}

// Writes a count, then an id and a double for each parameter. loadState reads the same fields in
// the same order, so the two must change together.
void TestFormatInstance::saveState(base::core::OutputStream& out)
{
    enter("saveState");
    out.writeInt32(static_cast<int32_t>(mBehaviour.parameters.size()));
    for (TestPluginBehaviour::Parameter const& parameter : mBehaviour.parameters) {
        out.writeInt32(static_cast<int32_t>(parameter.id));
        out.writeDouble(parameter.value);
    }
}

void TestFormatInstance::loadState(base::core::InputStream& in)
{
    enter("loadState");
    int32_t const count = in.readInt32();
    for (int32_t i = 0; i < count; ++i) {
        // The id travels as a signed 32-bit value and comes back unchanged: 4294967295 is written
        // as -1 and read as 4294967295 again.
        uint32_t const id = static_cast<uint32_t>(in.readInt32());
        // The double is read even when the id is undeclared, which keeps the stream in step for
        // the entries that follow.
        setParameterValue(id, in.readDouble());
    }
}

namespace {

// Makes a delta readable in the journal: bytes 1, 2 and 255 with version 3 give "1,2,255 v3". An
// empty delta gives " v3", with the leading space.
std::string deltaText(std::vector<uint8_t> const& delta, int32_t formatVersion)
{
    std::string text;
    for (uint8_t byte : delta) {
        text += (text.empty() ? "" : ",") + std::to_string(byte);
    }
    return text + " v" + std::to_string(formatVersion);
}

} // namespace

void TestFormatInstance::setUndoName(String const& name) { enter(("setUndoName " + name.getStdString()).c_str()); }
// The flag is part of the entry, so a test looks for "setCanUndo 1" or "setCanUndo 0", not for the
// bare name.
void TestFormatInstance::setCanUndo(bool canUndo) { enter(canUndo ? "setCanUndo 1" : "setCanUndo 0"); }
void TestFormatInstance::setRedoName(String const& name) { enter(("setRedoName " + name.getStdString()).c_str()); }
void TestFormatInstance::setCanRedo(bool canRedo) { enter(canRedo ? "setCanRedo 1" : "setCanRedo 0"); }

// Only versions the behaviour lists are accepted; an empty list accepts none.
bool TestFormatInstance::canUseUndoDeltaFormat(int32_t formatVersion)
{
    return std::find(mBehaviour.undoDeltaVersions.begin(), mBehaviour.undoDeltaVersions.end(), formatVersion) !=
           mBehaviour.undoDeltaVersions.end();
}

void TestFormatInstance::askPluginToApplyRedoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion)
{
    if (mBehaviour.undoDeltaVersions.empty()) {
        PluginInstance::askPluginToApplyRedoDelta(delta, formatVersion);
    }
    enter(("redoDelta " + deltaText(delta, formatVersion)).c_str());
    // An empty refusedDelta means that nothing is refused, so an empty delta passes too. The
    // refusal comes after the journal entry, so a test sees the attempt as well as the exception.
    if (!mBehaviour.refusedDelta.empty() && delta == mBehaviour.refusedDelta) {
        throw base::core::IOException(String("Test plug-in refuses the delta"));
    }
}

void TestFormatInstance::askPluginToApplyUndoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion)
{
    if (mBehaviour.undoDeltaVersions.empty()) {
        PluginInstance::askPluginToApplyUndoDelta(delta, formatVersion);
    }
    enter(("undoDelta " + deltaText(delta, formatVersion)).c_str());
    if (!mBehaviour.refusedDelta.empty() && delta == mBehaviour.refusedDelta) {
        throw base::core::IOException(String("Test plug-in refuses the delta"));
    }
}

void TestFormatInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    enter("getAudioInputBuses");
    appendBuses(mBehaviour.inputBuses, mBehaviour.inputBusNames, "In ", buses);
}

void TestFormatInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    enter("getAudioOutputBuses");
    appendBuses(mBehaviour.outputBuses, mBehaviour.outputBusNames, "Out ", buses);
}

// Parameters are numbered by position unless they declare an index of their own, and position
// advances either way: three parameters whose second declares 9 get 0, 9 and 2, with a count of 3.
void TestFormatInstance::scanParameters()
{
    enter("scanParameters");
    int32_t position = 0;
    for (TestPluginBehaviour::Parameter const& declared : mBehaviour.parameters) {
        addParameter(createParameterInfo(declared.pluginIndex.value_or(position), declared.id));
        ++position;
    }
    setPluginParameterCount(position);
}

void TestFormatInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    enter("updateParameterInfos");
    TestPluginBehaviour::Parameter const* const declared = declaredParameter(parameter.mId);
    // A parameter the behaviour does not declare keeps the information it has.
    if (declared == nullptr) {
        return;
    }
    std::vector<String> texts;
    for (std::string const& text : declared->valueTexts) {
        texts.emplace_back(text.c_str());
    }
    updateParameterInfo(parameter, String(declared->name.c_str()), String(), String(), String(), false, true, false,
                        !texts.empty(), 0, std::max<int32_t>(0, static_cast<int32_t>(texts.size()) - 1), 0.0,
                        std::move(texts));
}

void TestFormatInstance::onMainThreadIdle()
{
    // A behaviour that throws from here, such as test.throws-idle, keeps the base class's idle
    // work from running.
    enter("onMainThreadIdle");
    PluginInstance::onMainThreadIdle();
}

// Only journalled: neither the base class nor activate() and deactivate() are called.
void TestFormatInstance::reactivate()
{
    enter("reactivate");
}

void TestFormatInstance::setChannelParameterValue(int32_t index, double value)
{
    enter("setChannelParameterValue");
    PluginInstance::setChannelParameterValue(index, value);
}

void TestFormatInstance::setChannelSendCount(int32_t count)
{
    enter("setChannelSendCount");
    PluginInstance::setChannelSendCount(count);
}

// Defines an override that journals its own name and then passes the value to the base class.
// #operation turns the method's name into the journal text, so the two cannot differ; the value
// itself is not journalled.
#define JOURNALLED_CHANNEL_OPERATION(operation, Type)                                                          \
    void TestFormatInstance::operation(Type value)                                                             \
    {                                                                                                          \
        enter(#operation);                                                                                     \
        PluginInstance::operation(value);                                                                      \
    }

// The type given here becomes the parameter type of the definition, so it must match the
// declaration in the class exactly.
JOURNALLED_CHANNEL_OPERATION(setChannelName, String const&)
JOURNALLED_CHANNEL_OPERATION(setChannelId, String const&)
JOURNALLED_CHANNEL_OPERATION(setChannelColor, int32_t)
JOURNALLED_CHANNEL_OPERATION(setChannelPurpose, int32_t)
JOURNALLED_CHANNEL_OPERATION(setChannelIndex, int32_t)
JOURNALLED_CHANNEL_OPERATION(setIsChannelSelected, bool)
JOURNALLED_CHANNEL_OPERATION(setIsChannelVisible, bool)
JOURNALLED_CHANNEL_OPERATION(setIsCursorChannel, bool)

#undef JOURNALLED_CHANNEL_OPERATION

void TestFormatInstance::updateHardwareChannelMapping(int32_t inputLeft, int32_t inputRight)
{
    enter("updateHardwareChannelMapping");
    PluginInstance::updateHardwareChannelMapping(inputLeft, inputRight);
}

#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/instance/PluginInstance.h"

struct xcb_connection_t;
class PluginAudioContext;
class PluginHost;
class PluginHostProxyHandler;
class TestFormatInstance;

// The plug-in format of the tests: a plug-in whose every answer and every callback a
// test chooses. The behaviour is chosen by the plug-in id the instance is made with;
// the ids below are predefined, tests define more with TestFormat::define.
struct TestPluginBehaviour {
    struct Parameter {
        uint32_t id = 0;
        std::string name; // empty: the host names it
        // The plug-in's own index; its position in `parameters` when not given. Gaps,
        // duplicates and negative indexes are the plug-in's to make.
        std::optional<int32_t> pluginIndex{};
        // What getParameterValue answers, also out of range or NaN.
        double value = 0.0;
        std::vector<std::string> valueTexts{};
    };

    std::string name = "Test Plug-in";
    std::string vendor = "Tonvik Tests";
    std::vector<int32_t> inputBuses;  // channel counts, bus by bus
    std::vector<int32_t> outputBuses;
    // Bus names by position; "In <i>" and "Out <i>" beyond them.
    std::vector<std::string> inputBusNames;
    std::vector<std::string> outputBusNames;
    int32_t latency = 0;
    bool eventInput = false;
    bool eventOutput = false;
    bool gainAdjustmentMetering = false;
    bool miniCurveDisplay = false;
    bool miniCurveDynamic = false;
    bool wantsProjectLocation = false;
    bool wantsUndoContextUpdates = false;
    // The undo delta format versions the plug-in takes back; applying a delta is
    // journalled as "undoDelta 1,2 v3" (or "redoDelta ...") and refused with a
    // base::core::IOException when the delta is `refusedDelta`.
    std::vector<int32_t> undoDeltaVersions;
    std::vector<uint8_t> refusedDelta;
    // The editor: whether the user may resize its window, and the plug-in's size
    // constraint (none: it takes every size).
    bool editorResizable = false;
    std::function<bool(int32_t&, int32_t&)> constrainEditorSize;
    // The editor's other answers. With `makesWindow` attachEditor makes a real X11
    // window inside the host's editor window, on an X connection of the plug-in's own
    // (as a plug-in's toolkit does); closeEditor closes that connection, which takes
    // the window with it.
    struct Editor {
        bool has = false;
        bool prefersFloating = false;
        bool opensFloating = true;
        bool creates = true;
        bool setsContentScale = true;
        // getPluginSize: fails without a size.
        std::optional<std::pair<int32_t, int32_t>> size;
        bool attaches = true;
        bool makesWindow = true;
        bool resizes = true;
        // getEditorResizeHints: none without hints (preserve, numerator, denominator).
        std::optional<std::tuple<bool, uint32_t, uint32_t>> resizeHints;
        // Called inside every journalled editor call, after the journal entry, with
        // the call's name (without arguments).
        std::function<void(TestFormatInstance&, std::string const&)> during;
    } editor;
    // Set when the plug-in is made, as the CLAP and VST3 adapters set theirs.
    int32_t channelAccessFlags = 0;
    std::vector<Parameter> parameters;
    bool usesParameterIndexAsId = false;
    // getParameterValueFromText throws a PluginException instead of reading the number.
    bool textParsingThrows = false;
    std::vector<std::string> programs; // names
    // process: every output channel is its input channel (0 when there is none) times
    // the gain, and this many output events are appended. The block result is 1 while
    // the input is active, else 0.
    float gain = 1.0f;
    int32_t outputEventsPerBlock = 0;
    // process leaves no journal entry (the journal allocates; the process path must not).
    bool quietProcess = false;
    // process reads its input as a plug-in does: every event record's kind, offset and
    // bytes, and every parameter change, whose value it keeps as its parameter's (by list
    // index, on the audio thread's own copy). The benchmarks' baseline for a plug-in of
    // a real format that reads its converted input.
    bool readsInputs = false;
    // The operation (its journal name) that throws a base::core::Exception.
    std::string throwFrom;
    // Callbacks into the host made inside the plug-in's constructor, activate and
    // process (on the thread that calls those).
    std::function<void(TestFormatInstance&)> onCreate;
    std::function<void(TestFormatInstance&)> onActivate;
    std::function<void(TestFormatInstance&)> onProcess;
};

class TestFormat {
public:
    // Predefined ids: "test.plain" (the defaults: no buses, no capabilities),
    // "test.u-he" (vendor "U-HE"), "test.acqua" (vendor "Acqua"), "test.unnamed"
    // (empty name and vendor), "test.wide" (130 input and 130 output channels, one bus
    // each way), "test.stereo" (one stereo bus each way, gain 0.5), "test.throws-activate",
    // "test.throws-preset" (throw from activate, from loadPresetFile), "test.throws-process"
    // ("test.stereo" whose process throws), "test.throws-idle" (throws from its main-thread
    // idle call), "test.quiet" (no buses, process not journalled).
    static void define(std::string const& pluginId, TestPluginBehaviour behaviour);
    // The behaviour of an id; an id nobody defined gets the defaults.
    static TestPluginBehaviour behaviourFor(std::string const& pluginId);

    // Makes an instance through the host (the test CLAP library stands for the
    // binary), as the create request does before its reply.
    static base::core::SmartPtr<TestFormatInstance> create(PluginHost& host, int32_t instanceId,
                                                           std::string const& pluginId);
    // create, then activate, finishInitialization and sendInitialNotifications, as
    // the create request does. Main thread.
    static base::core::SmartPtr<TestFormatInstance> createAndFinish(PluginHost& host, PluginHostProxyHandler& handler,
                                                                    int32_t instanceId, std::string const& pluginId);
};

// One instance of the test format. Journals every call with the calling thread.
class TestFormatInstance : public PluginInstance {
public:
    struct Call {
        std::string name;
        pthread_t thread;
    };

    TestFormatInstance(PluginHost& host, Plugin* plugin, PluginInstanceArgs const& args, TestPluginBehaviour behaviour);
    ~TestFormatInstance() override;

    // Runs `callback` on a thread of the plug-in's own and waits for it.
    void onOwnThread(std::function<void(TestFormatInstance&)> const& callback);
    // Reports one of the format's own fault kinds (0 or 1): "Test fault 0", "Test fault 1".
    void raiseFault(int kind, bool force = false);

    // Puts a marker of the test's own into the journal.
    void note(std::string const& marker) { enter(marker.c_str()); }
    std::vector<std::string> calls() const;
    // The calls of one name, in order.
    std::vector<Call> callsNamed(std::string const& name) const;
    void clearJournal();

    // Main thread: a test changes the plug-in's answers, then announces the change
    // as a plug-in would (the reports of PluginInstance and the marks below).
    TestPluginBehaviour& behaviour() { return mBehaviour; }
    using PluginInstance::setState;
    using PluginInstance::setIoBusNamesChanged;
    using PluginInstance::setIoBusActiveStateChanged;
    using PluginInstance::setLatencyChanged;
    // The value getParameterValue answers for `id` from now on.
    void setParameterValue(uint32_t id, double value);
    int32_t getCurrentProgramIndex() const { return mCurrentProgram; }
    // The wall clock the instance's timing reads; the real one until set.
    void setWallClockMillis(int64_t now) { mWallClockMillis.store(now); }

    // Instances alive in the process.
    static std::atomic<int> sLiveCount;

    // The format's own debug actions, every other name goes to the base:
    // "test-raise-fault" (kind 0, here), "test-raise-fault-off-thread" (kind 1, on the
    // plug-in's thread), "test-modified-off-thread", "test-sleep-next-process" (the next
    // process sleeps 100 ms), "test-throw" (throws a PluginException).
    void invokeDebugAction(base::core::String const& name) override;

    bool hasPlugin() override { return true; }
    std::vector<int32_t> getCategories() override { return {}; }
    bool hasEventInput() override { return mBehaviour.eventInput; }
    bool hasEventOutput() override { return mBehaviour.eventOutput; }
    bool receivesSysexEvents() override { return false; }
    bool supportsMpe() override { return false; }
    bool supportsEditorDpiScaling() override { return false; }
    void setAudioInputBusActive(int32_t bus, bool active) override;
    void setAudioOutputBusActive(int32_t bus, bool active) override;
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override;
    base::core::String getCategoryName() override { return base::core::String(); }
    base::core::String getVersion() override { return base::core::String("1.0"); }
    int32_t getLatency() override;
    void createNativeAudioContext(PluginIOState& state) override;
    void activate() override;
    void deactivate() override;
    void shutdown() override;
    void startProcessing() override;
    void stopProcessing() override;
    void reset() override;
    int32_t getProgramCount() override { return static_cast<int32_t>(mBehaviour.programs.size()); }
    base::core::String getProgramName(int32_t program) override;
    int32_t getCurrentProgram() override { return mCurrentProgram; }
    void queueProgramChange(int32_t) override {}
    void setCurrentProgram(int32_t program) override;
    base::core::String getParameterValueText(PluginParameterInfo& parameter) override;
    base::core::String getParameterValueTextForValue(PluginParameterInfo& parameter, double value) override;
    double getParameterValue(uint32_t id) override;
    double getParameterValueFromText(PluginParameterInfo& parameter, base::core::String const& text) override;
    int32_t process(int32_t frames, bool inputActive) override;
    base::core::String getNoteName(int32_t, int32_t) override { return base::core::String(); }
    // The editor calls are journalled with their arguments: "openFloatingEditor 42",
    // "setFloatingEditorTitle Title", "setEditorContentScaleFactor 1.5", "getPluginSize",
    // "resizePlugin 400 300", "setEditorSize 10 10"; isEditorResizable (which the window
    // asks at will) is not journalled.
    bool hasEditor() override;
    bool prefersFloatingEditor() override;
    bool isEditorResizable() override { return mBehaviour.editorResizable; }
    bool constrainEditorSize(int32_t& width, int32_t& height) override;
    bool getEditorResizeHints(bool& preserveAspectRatio, uint32_t& numerator, uint32_t& denominator) override;
    void hideEditor() override;
    void showEditor() override;
    bool createEditor() override;
    bool shouldSetEditorContentScaleFactor() override;
    void setEditorContentScaleFactor(double factor) override;
    bool getPluginSize(int32_t& width, int32_t& height) override;
    bool attachEditor() override;
    bool openFloatingEditor(uint32_t parentWindow) override;
    void setFloatingEditorTitle(base::core::String const& title) override;
    bool resizePlugin(int32_t width, int32_t height) override;
    void setEditorSize(int32_t width, int32_t height) override;
    // The window attachEditor made (0 when none).
    uint32_t getEditorPluginWindow() const { return mEditorPluginWindow; }
    // Journaled as "editorWindowMoved 10 20", "editorWindowResized 800 600 by user"
    // (or "by host"), "editorWindowRaisedByUser".
    void editorWindowMoved(int32_t x, int32_t y) override;
    void editorWindowResized(int32_t width, int32_t height) override;
    void editorWindowRaisedByUser() override;
    void closeEditor() override;
    // The format's preset file: the line "test-preset", then "<id> <value>" for each
    // parameter. Loading reports every value it sets as the plug-in's own change; an
    // existing file without that first line sets nothing. A missing file throws.
    void loadPresetFile(base::core::String const& path) override;
    void savePresetFile(base::core::String const& path) override;
    // The state is the declared parameters' values: int32 count, then id and value each.
    void saveState(base::core::OutputStream& out) override;
    void loadState(base::core::InputStream& in) override;
    bool usesParameterIndexAsId() override { return mBehaviour.usesParameterIndexAsId; }
    void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void scanParameters() override;
    void updateParameterInfos(PluginParameterInfo& parameter) override;
    bool hasGainAdjustmentMetering() override { return mBehaviour.gainAdjustmentMetering; }
    bool hasMiniCurveDisplay() override { return mBehaviour.miniCurveDisplay; }
    bool isMiniCurveDisplayDynamic() override { return mBehaviour.miniCurveDynamic; }
    bool wantsPluginProjectLocation() override { return mBehaviour.wantsProjectLocation; }
    void onMainThreadIdle() override;
    void reactivate() override;
    void setChannelParameterValue(int32_t index, double value) override;
    // The channel operations, journalled by name.
    void setChannelName(base::core::String const& name) override;
    void setChannelId(base::core::String const& id) override;
    void setChannelColor(int32_t color) override;
    void setChannelPurpose(int32_t purpose) override;
    void setChannelIndex(int32_t index) override;
    void setIsChannelSelected(bool selected) override;
    void setIsChannelVisible(bool visible) override;
    void setIsCursorChannel(bool cursor) override;
    void updateHardwareChannelMapping(int32_t inputLeft, int32_t inputRight) override;
    void setChannelSendCount(int32_t count) override;
    // The undo context, journalled as "setUndoName Draw", "setCanUndo 1" and so on.
    void setUndoName(base::core::String const& name) override;
    void setCanUndo(bool canUndo) override;
    void setRedoName(base::core::String const& name) override;
    void setCanRedo(bool canRedo) override;
    bool canUseUndoDeltaFormat(int32_t formatVersion) override;
    void askPluginToApplyRedoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion) override;
    void askPluginToApplyUndoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion) override;
    using PluginInstance::askPluginToApplyRedoDelta;
    using PluginInstance::askPluginToApplyUndoDelta;

protected:
    int64_t getWallClockMillis() const override;

private:
    TestPluginBehaviour::Parameter* declaredParameter(uint32_t id);
    void readInputs(PluginAudioContext const& context);
    // Journals the call and throws when the behaviour says this call throws.
    void enter(char const* name);
    // Journals an editor call (the name, then the arguments) and runs editor.during.
    void enterEditor(std::string const& name, std::string const& arguments = std::string());
    void closeEditorConnection();

    std::string const mPluginId;
    TestPluginBehaviour mBehaviour;
    mutable std::mutex mJournalMutex;
    std::vector<Call> mJournal;
    std::atomic<bool> mFaults[2] = {};
    std::atomic<bool> mSleepNextProcess{false};
    // What readInputs read, audio thread only: the parameter values by list index, and a
    // sum of the event bytes, so that no read is left out.
    std::vector<double> mReadValues;
    uint32_t mReadSum = 0;
    int32_t mCurrentProgram = 0;
    std::atomic<int64_t> mWallClockMillis{-1};
    xcb_connection_t* mEditorConnection = nullptr; // the plug-in's own X connection
    uint32_t mEditorPluginWindow = 0;
};

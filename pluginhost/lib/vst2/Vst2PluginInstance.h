#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/instance/PluginInstance.h"
#include "vst2/Vst2Abi.h"

class Vst2Plugin;

// The instance of one VST 2.4 effect: owns the AEffect its library's entry made, drives
// it through the dispatcher and answers the instance model's operations in VST2 terms.
// The plug-in finds its instance again through the effect's resvd1 field (or, while
// its entry function runs, through the creating thread's creation context), so one host
// callback serves every instance of the process.
//
// Main thread, except: process, startProcessing and stopProcessing (the audio thread
// serving the instance) and the host callback (any thread; calls that change host state
// hop to the main thread through the base).
//
// The members live in sources by concern, in this order: Vst2PluginInstance.cpp (creation,
// identity, buses and activation), Vst2PluginInstanceProcess.cpp (the process call),
// Vst2PluginInstanceParameters.cpp (parameters, programs and note names),
// Vst2PluginInstanceEditor.cpp (the editor and the idle tick), Vst2PluginInstancePresets.cpp
// (program and bank files, state) and Vst2PluginInstanceHost.cpp (the audioMaster callback
// with an instance found, and what it asks of the instance).
class Vst2PluginInstance : public PluginInstance {
public:
    // The most channels an effect may declare per direction; more fail its creation.
    static constexpr int32_t MAX_CHANNELS = 1024;
    // Parameter and program counts beyond this are cut here (reported once).
    static constexpr int32_t MAX_PARAMETERS = 100000;
    static constexpr int32_t MAX_PROGRAMS = 100000;
    // Entries of each channel pointer array handed to the audio call.
    static constexpr int32_t MAX_PROCESS_CHANNELS = 128;

    // --- Creation (Vst2PluginInstance.cpp) ---------------------------------------------------------
    // Constructs and initialises an instance on the effect `cachedEffect` (null: a fresh
    // one from the entry function); throws PluginException when the effect cannot be
    // made or declares impossible channel counts. The effect is closed on failure.
    static base::core::SmartPtr<Vst2PluginInstance> create(PluginHost& host, Vst2Plugin& plugin, int32_t shellId,
                                                           AEffect* cachedEffect, PluginInstanceArgs const& args);

    Vst2PluginInstance(PluginHost& host, Vst2Plugin& plugin, int32_t shellId, PluginInstanceArgs const& args);
    ~Vst2PluginInstance() override;

    // Creates (effect null) or adopts the effect and opens it. Once, after construction.
    void initialize(AEffect* effect);

    // --- Identity (Vst2PluginInstance.cpp) ---------------------------------------------------------
    bool hasPlugin() override { return mEffect != nullptr; }
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override;
    base::core::String getCategoryName() override;
    base::core::String getVersion() override;
    std::vector<int32_t> getCategories() override;
    bool hasEventInput() override;
    bool hasEventOutput() override { return mSendsMidi; }
    bool receivesSysexEvents() override { return mReceivesSysex; }
    bool supportsMpe() override;
    bool usesMpe() override;
    // The category name of an effGetPlugCategory answer.
    static char const* categoryName(intptr_t category);

    // --- Buses and activation (Vst2PluginInstance.cpp) ----------------------------------------------
    int32_t getLatency() override;
    void onCreatedAndActivated() override;
    void setAudioInputBusActive(int32_t, bool) override {}
    void setAudioOutputBusActive(int32_t, bool) override {}
    void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void activate() override;
    void deactivate() override;
    void shutdown() override;
    void startProcessing() override;
    void stopProcessing() override;
    void reset() override {}
    void reactivate() override;

    // --- Processing (Vst2PluginInstanceProcess.cpp) ------------------------------------------------
    // VST2 needs no companion to the audio context.
    void createNativeAudioContext(PluginIOState&) override {}
    // Audio thread; reached through processAudio.
    int32_t process(int32_t frames, bool inputActive) override;

    // --- Parameters and programs (Vst2PluginInstanceParameters.cpp) --------------------------------
    bool usesParameterIndexAsId() override { return true; }
    void scanParameters() override;
    void parameterListRebuilt() override;
    void updateParameterInfos(PluginParameterInfo& parameter) override;
    double getParameterValue(uint32_t id) override;
    base::core::String getParameterValueText(PluginParameterInfo& parameter) override;
    base::core::String getParameterValueTextForValue(PluginParameterInfo& parameter, double value) override;
    double getParameterValueFromText(PluginParameterInfo& parameter, base::core::String const& text) override;
    int32_t getProgramCount() override;
    base::core::String getProgramName(int32_t program) override;
    int32_t getCurrentProgram() override;
    void queueProgramChange(int32_t program) override;
    void setCurrentProgram(int32_t program) override;
    base::core::String getNoteName(int32_t channel, int32_t key) override;
    // The plug-in's value of parameter `index` within 0 to 1: a value outside (or NaN)
    // is reported once per instance and answered clamped (NaN as 0). Also the value
    // stored in program and bank files.
    float getNormalizedParameterValue(int32_t index);
    // The effect's counts, bounded (negative counts as 0, the excess cut and reported).
    int32_t getParameterCount();

    // --- Editor (Vst2PluginInstanceEditor.cpp) -----------------------------------------------------
    bool hasEditor() override;
    bool prefersFloatingEditor() override { return false; }
    bool isEditorResizable() override { return false; }
    bool constrainEditorSize(int32_t&, int32_t&) override { return false; }
    bool supportsEditorDpiScaling() override;
    bool getPluginSize(int32_t& width, int32_t& height) override;
    bool attachEditor() override;
    void closeEditor() override;
    void onMainThreadIdle() override;
    void onEditorIdle() override;
    bool needsEditorIdle() override { return false; }
    void setEditorContentScaleFactor(double) override {}
    bool openFloatingEditor(uint32_t) override { return false; }
    void setFloatingEditorTitle(base::core::String const&) override {}
    bool resizePlugin(int32_t, int32_t) override { return false; }
    // Keys of the editor window: a UTF-16 key character, the key code (not passed on)
    // and the host's modifier word. True when the plug-in took the key.
    bool onEditorKeyDown(uint16_t key, int16_t code, uint16_t modifiers);
    bool onEditorKeyUp(uint16_t key, int16_t code, uint16_t modifiers);
    void onEditorWheel() {}
    void onEditorFocus() {}
    void checkEditorSize() {}
    // The host's modifier bits as the VST modifier bits: shift 1, alternate 2, control 8.
    static int32_t vstModifiers(uint16_t modifiers);

    // --- Presets and state (Vst2PluginInstancePresets.cpp) -----------------------------------------
    void loadPresetFile(base::core::String const& path) override;
    void savePresetFile(base::core::String const& path) override;
    void saveState(base::core::OutputStream& out) override;
    void loadState(base::core::InputStream& in) override;
    // The bank image of saveState, and the program or bank image loadState reads.
    void writeFxPreset(base::core::OutputStream& out);
    void readFxPreset(base::core::InputStream& in);

    // --- Host callbacks (Vst2PluginInstanceHost.cpp) -----------------------------------------------
    // The audioMaster callback handed to every entry function of the process.
    static intptr_t audioMasterCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                        float opt);
    // The instance a callback belongs to: the effect's, else the creating thread's; null
    // when neither. Beside the creation it reads (Vst2PluginInstance.cpp).
    static Vst2PluginInstance* findInstance(AEffect* effect);
    // The plug-in asks for an editor size: applied on the main thread (posted from
    // others) when 10 to 16000 pixels each way; nothing without an editor window.
    void requestWindowResize(int32_t width, int32_t height);

    // --- used by the VST2 parts (Vst2PluginInstance.cpp) -------------------------------------------
    AEffect* getEffect() const { return mEffect; }
    Vst2Plugin& getVst2Plugin() const;
    int32_t getShellId() const { return mShellId; }
    int32_t getVstVersion() const { return mVstVersion; }
    bool isMdaQuirk() const { return mMdaQuirk; }
    bool needsIdle() const { return mNeedsIdle.load(); }
    VstTimeInfo const& getTimeInfo() const { return mTimeInfo; }
    // A dispatcher call; 0 without an effect.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // effCanDo with `text`: the plug-in's answer.
    intptr_t canDo(char const* text);

private:
    // Creation: closes the effect if it is still open.
    void closeEffect();
    // A count the effect declares, read as it is now: below 0 counts 0, the excess is cut
    // at `maximum` and reported once under `reported`.
    int32_t boundedCount(int32_t count, int32_t maximum, char const* what, std::atomic<bool>& reported);
    // A text the plug-in wrote into a buffer of `size` bytes, up to its first zero byte.
    static base::core::String decodeText(char const* buffer, size_t size);
    static bool isInRange(int32_t index, int32_t count) { return index >= 0 && index < count; }
    // Buses and activation.
    void readBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses, bool isInput);
    // Processing: the steps of process beside the conversions.
    void deliverInputEvents(uint32_t frames);
    void processAudioBuffers(uint32_t frames);
    // Host callbacks: the answer to one callback with this instance found.
    intptr_t answerCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t processLevel() const;
    // The plug-in's first audioMasterGetTime: from then on every block fills the time.
    void timeInfoAskedFirst();
    // Events the plug-in sends during processing, into the bound context's output.
    void receiveOutputEvents(VstEvents const* events);

    AEffect* mEffect = nullptr; // null before initialisation and after shutdown
    int32_t mVstVersion = 0;
    // Handed out by audioMasterGetTime; written by the audio thread per block once the
    // plug-in has asked for it (mTimeInfoAsked), zero before.
    VstTimeInfo mTimeInfo{};
    std::atomic<bool> mTimeInfoAsked{false};
    std::atomic<bool> mReceivesMidi{false};
    std::atomic<bool> mSendsMidi{false};
    std::atomic<bool> mReceivesSysex{false};
    std::atomic<bool> mOfflineCategory{false};
    uint32_t mQuietSamples = 0; // audio thread
    std::atomic<int32_t> mInputLatency{0};
    std::atomic<int32_t> mOutputLatency{0};
    std::atomic<int32_t> mLastBlockSize{0};
    std::atomic<bool> mReportedEventsOffThread{false};
    std::atomic<bool> mReportedEventsWithoutOutput{false};
    std::atomic<bool> mNeedsIdle{false}; // set by audioMasterNeedIdle, never cleared
    std::atomic<bool> mInProcess{false};
    int32_t const mShellId;
    bool mMdaQuirk = false;
    std::atomic<bool> mReportedParameterNotNormalized{false};
    std::atomic<bool> mReportedTooManyParameters{false};
    std::atomic<bool> mReportedTooManyPrograms{false};
    uint32_t mBlockFrames = 0;      // audio thread; the frames of the block being processed
    // The plug-in index of each position of the parameter list, for the audio thread's
    // parameter records; replaced as a whole when the list is rebuilt. The audio thread
    // reads it without a lock, so every table published stays until the instance goes
    // (the audio thread may still read one just replaced).
    std::atomic<std::vector<int32_t> const*> mParameterIndexByListIndex{nullptr};
    std::vector<std::unique_ptr<std::vector<int32_t> const>> mParameterTables; // main thread
};

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/core/String.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstpluginterfacesupport.h"
#include "vst3/Vst3ContextInfo.h"

class PluginInstance;
class Vst3HostInstance;

// The host one VST3 instance sees: the context of its component's and controller's
// initialize, the controller's component handler, the frame of its editor view and its
// run loop. It forwards what the plug-in tells it to the instance. The instance makes
// it, holds the first reference and detaches it before going; the plug-in may keep
// references for longer, and a detached host answers every call without effect.
//
// Any thread: every operation. mMutex (recursive) serialises the work with detach; the
// edit gestures run their instance calls on the main thread only, re-posting themselves
// there.
class Vst3Host : public Steinberg::Vst::IHostApplication,
                 public Steinberg::Vst::IPlugInterfaceSupport,
                 public Steinberg::Vst::IComponentHandler,
                 public Steinberg::Vst::IComponentHandler2,
                 public Steinberg::Vst::IComponentHandler3,
                 public Steinberg::IPlugFrame,
                 public Tonvik::Vst3::ITransportControl,
                 public Presonus::IContextInfoProvider3,
                 public Steinberg::Linux::IRunLoop {
public:
    // The faults a plug-in can commit against the host, each reported once per host.
    enum Fault : int32_t {
        FAULT_RESIZE_VIEW_WRONG_VIEW,
        FAULT_RESIZE_VIEW_INVALID_SIZE,
        FAULT_BEGIN_EDIT_ON_AUDIO_THREAD,
        FAULT_BEGIN_EDIT_INVALID_ID,
        FAULT_BEGIN_EDIT_DURING_SET_STATE,
        FAULT_PERFORM_EDIT_INVALID_VALUE,
        FAULT_PERFORM_EDIT_ON_AUDIO_THREAD,
        FAULT_PERFORM_EDIT_INVALID_ID,
        FAULT_PERFORM_EDIT_DURING_SET_STATE,
        FAULT_END_EDIT_ON_AUDIO_THREAD,
        FAULT_END_EDIT_INVALID_ID,
        FAULT_END_EDIT_DURING_SET_STATE,
        FAULT_RESTART_ON_AUDIO_THREAD,
        FAULT_COUNT,
    };

    // The restart flags this host reacts to.
    static constexpr int32_t RELOAD_COMPONENT = 1;
    static constexpr int32_t IO_CHANGED = 2;
    static constexpr int32_t PARAM_VALUES_CHANGED = 4;
    static constexpr int32_t LATENCY_CHANGED = 8;
    static constexpr int32_t PARAM_TITLES_CHANGED = 16;
    static constexpr int32_t MIDI_CC_ASSIGNMENT_CHANGED = 32;
    static constexpr int32_t IO_TITLES_CHANGED = 128;

    // Sizes an editor may ask for, both ways.
    static constexpr int32_t MIN_VIEW_SIZE = 10;
    static constexpr int32_t MAX_VIEW_SIZE = 16000;

    // One reference for the caller. Takes over one reference of `attributes`, the
    // host's own attribute list; without one the host makes a new, empty list.
    explicit Vst3Host(Vst3HostInstance* instance, Steinberg::Vst::IAttributeList* attributes = nullptr);

    Vst3Host(Vst3Host const&) = delete;
    Vst3Host& operator=(Vst3Host const&) = delete;

    // From now on every operation answers as without an instance. Waits for the
    // operation running on another thread, if any.
    void detach();

    // The mixer channel value a channel-context id names (0 volume, 1 pan, 2 mute,
    // 3 solo, 4 to 11 the send levels); -1 for any other id.
    static int32_t getChannelParameterIndex(Steinberg::FIDString id);
    // The channel-context id of a mixer channel value (0 "volume" ... 11 "sendlevel7");
    // null for any other index.
    static char const* getChannelParameterId(int32_t index);
    // A value of a fault message: "%g", with ".0" appended when that has no ".".
    static base::core::String formatValue(double value);

    int32_t getRefCount() const { return mRefCount.load(); }

    // FUnknown, on every face.
    Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IHostApplication.
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID classId, Steinberg::TUID iid, void** object) override;

    // IPlugInterfaceSupport: exactly the ids queryInterface answers; no count changes.
    Steinberg::tresult PLUGIN_API isPlugInterfaceSupported(Steinberg::TUID const iid) override;

    // IComponentHandler.
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    // IComponentHandler2.
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API startGroupEdit() override;
    Steinberg::tresult PLUGIN_API finishGroupEdit() override;

    // IComponentHandler3.
    Steinberg::Vst::IContextMenu* PLUGIN_API createContextMenu(Steinberg::IPlugView* view,
                                                               Steinberg::Vst::ParamID const* id) override;

    // IPlugFrame.
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    // ITransportControl.
    Steinberg::tresult PLUGIN_API requestTransportStart() override;

    // IContextInfoProvider3.
    Steinberg::tresult PLUGIN_API getContextInfoValue(Steinberg::int32& value, Steinberg::FIDString id) override;
    Steinberg::tresult PLUGIN_API getContextInfoString(Steinberg::Vst::TChar* string, Steinberg::int32 maxCharCount,
                                                       Steinberg::FIDString id) override;
    Steinberg::tresult PLUGIN_API getContextInfoValue(double& value, Steinberg::FIDString id) override;
    Steinberg::tresult PLUGIN_API setContextInfoValue(Steinberg::FIDString id, double value) override;
    Steinberg::tresult PLUGIN_API setContextInfoValue(Steinberg::FIDString id, Steinberg::int32 value) override;
    Steinberg::tresult PLUGIN_API setContextInfoString(Steinberg::FIDString id, Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API beginContextInfoValue(Steinberg::FIDString id) override;
    Steinberg::tresult PLUGIN_API endContextInfoValue(Steinberg::FIDString id) override;

    // IRunLoop.
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

private:
    enum class Gesture { BEGIN, PERFORM, END };

    virtual ~Vst3Host();

    Steinberg::tresult editGesture(Gesture gesture, Steinberg::Vst::ParamID id, double value);
    void reportFault(Fault fault, base::core::String const& message, bool force = false);
    // Runs `work` on the main thread: at once there, else posted with a reference to
    // the instance; a posted call does nothing once the instance is shut down.
    static void onMainThread(PluginInstance& instance, std::function<void(PluginInstance&)> work);
    // Runs `body` under mMutex with the attached instance; `detached` without one. An
    // exception from the instance is logged and answered with kInternalError, as no
    // exception may reach plug-in code.
    Steinberg::tresult withInstance(Steinberg::tresult detached,
                                    std::function<Steinberg::tresult(Vst3HostInstance&)> const& body);

    std::atomic<int32_t> mRefCount{1};
    std::atomic<Vst3HostInstance*> mInstance; // not owned; null once detached
    Steinberg::Vst::IAttributeList* mAttributes; // one owned reference; null only when out of memory
    std::recursive_mutex mMutex;
    std::atomic<bool> mFaultReported[FAULT_COUNT] = {};
};

#pragma once

#include <cstdint>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/vsttypes.h"

class PluginInstance;

// What the host context of one VST3 instance needs of that instance beyond the
// format-independent PluginInstance: the VST3 instance implements it. The host context
// calls it under its own lock, from any thread unless noted.
class Vst3HostInstance {
public:
    virtual PluginInstance& getPluginInstance() = 0;
    // The instance's parameter position of a VST3 parameter id; -1 when it has none.
    // Main thread.
    virtual int32_t getParameterIndexById(Steinberg::Vst::ParamID id) = 0;
    // Marks the bus names as changed, for the next state-change processing.
    virtual void markIoBusNamesChanged() = 0;
    // The editor view, null while there is none.
    virtual Steinberg::IPlugView* getView() = 0;
    // The plug-in asked for a new editor size (already checked).
    virtual void requestWindowResize(int32_t width, int32_t height) = 0;
    // The host's context menu for one parameter; null when none can be made. The
    // caller owns the reference.
    virtual Steinberg::Vst::IContextMenu* createParameterContextMenu(Steinberg::IPlugView* view,
                                                                     Steinberg::Vst::ParamID id) = 0;
    // The plug-in's run-loop registrations.
    virtual Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                    Steinberg::Linux::FileDescriptor fd) = 0;
    virtual Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) = 0;
    virtual Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                             Steinberg::Linux::TimerInterval milliseconds) = 0;
    virtual Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) = 0;

protected:
    ~Vst3HostInstance() = default;
};

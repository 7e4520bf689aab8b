#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vsttypes.h"

// The host maker's own extensions of a plug-in's component. No installed header
// declares them; their layout (the operations after FUnknown's three, in order) is
// part of the binary contract with plug-ins built for this host.
namespace Tonvik::Vst3 {

// Loads a preset file the plug-in understands itself.
class IPresetFileLoading : public Steinberg::FUnknown {
public:
    // `path` zero-terminated; on failure the plug-in writes its reason into `error`.
    virtual bool PLUGIN_API loadPresetFile(Steinberg::Vst::TChar const* path, Steinberg::Vst::String128 error) = 0;
    static Steinberg::FUID const iid;
};
DECLARE_CLASS_IID(IPresetFileLoading, 0x4CC80877, 0x47B04A83, 0x85A71AD4, 0x9DDE6F72)

// Loads one named preset out of a container file.
class IPresetContainerFileLoading : public Steinberg::FUnknown {
public:
    virtual bool PLUGIN_API loadPresetFromContainer(Steinberg::Vst::TChar const* containerPath,
                                                    Steinberg::Vst::TChar const* presetName,
                                                    Steinberg::Vst::String128 error) = 0;
    static Steinberg::FUID const iid;
};
DECLARE_CLASS_IID(IPresetContainerFileLoading, 0x8B4BC7F6, 0xC3AA493F, 0x872DA5B4, 0xD779DAEB)

// The engine's processing state beyond the transport: fed per block.
class ProcessStateExtension : public Steinberg::FUnknown {
public:
    // Reserved; the host never calls these two.
    virtual void PLUGIN_API reserved1() = 0;
    virtual void PLUGIN_API reserved2() = 0;
    virtual void PLUGIN_API setStateValue(bool primary, Steinberg::uint16 value) = 0;
    virtual void PLUGIN_API setFirstEngineState(bool state) = 0;
    virtual void PLUGIN_API setSecondEngineState(bool state) = 0;
    static Steinberg::FUID const iid;
};
DECLARE_CLASS_IID(ProcessStateExtension, 0xCFCB7A3F, 0xA2CE4E79, 0xB17CA6F2, 0x59BFA939)

// Where the instance lives: its creation context and the hardware channels it hears.
class DeviceContextExtension : public Steinberg::FUnknown {
public:
    // Reserved; the host never calls these two.
    virtual void PLUGIN_API reserved1() = 0;
    virtual void PLUGIN_API reserved2() = 0;
    virtual void PLUGIN_API setCreationContext(Steinberg::int32 kind, char const* text1, Steinberg::int32 zero,
                                               char const* text2) = 0;
    virtual void PLUGIN_API setHardwareChannels(Steinberg::int32 const* inputs, Steinberg::int32 inputCount,
                                                Steinberg::int32 const* outputs, Steinberg::int32 outputCount) = 0;
    static Steinberg::FUID const iid;
};
DECLARE_CLASS_IID(DeviceContextExtension, 0x9EEA720F, 0xC52D4448, 0x89A8EEC1, 0xD266D041)

} // namespace Tonvik::Vst3

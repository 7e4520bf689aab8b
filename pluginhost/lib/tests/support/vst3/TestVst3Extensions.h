#pragma once

#include "pluginterfaces/base/funknown.h"

// The maker's component extensions as the VST3 test plug-in implements them. The slots
// that hosts never call keep placeholder names; the ids are defined in the plug-in.
namespace TonvikTestVst3 {

class IPresetFileLoading : public Steinberg::FUnknown {
public:
    // Loads a preset file; on failure writes a text of at most 128 units into error.
    virtual bool PLUGIN_API loadPresetFile(Steinberg::char16 const* path, Steinberg::char16* error) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IPresetFileLoading, 0x4CC80877, 0x47B04A83, 0x85A71AD4, 0x9DDE6F72)

class IPresetContainerFileLoading : public Steinberg::FUnknown {
public:
    virtual bool PLUGIN_API loadPresetFromContainer(Steinberg::char16 const* path, Steinberg::char16 const* name,
                                                    Steinberg::char16* error) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IPresetContainerFileLoading, 0x8B4BC7F6, 0xC3AA493F, 0x872DA5B4, 0xD779DAEB)

class ProcessStateExtension : public Steinberg::FUnknown {
public:
    virtual void PLUGIN_API processStateReserved0() = 0;
    virtual void PLUGIN_API processStateReserved1() = 0;
    virtual void PLUGIN_API setProcessState(bool first, Steinberg::uint16 value) = 0;
    virtual void PLUGIN_API setProcessFlag1(bool state) = 0;
    virtual void PLUGIN_API setProcessFlag2(bool state) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(ProcessStateExtension, 0xCFCB7A3F, 0xA2CE4E79, 0xB17CA6F2, 0x59BFA939)

class DeviceContextExtension : public Steinberg::FUnknown {
public:
    virtual void PLUGIN_API deviceContextReserved0() = 0;
    virtual void PLUGIN_API deviceContextReserved1() = 0;
    virtual void PLUGIN_API setDeviceContext(Steinberg::int32 kind, char const* text1, Steinberg::int32 zero, char const* text2) = 0;
    virtual void PLUGIN_API setChannelMapping(Steinberg::int32 const* inputs, Steinberg::int32 inputCount, Steinberg::int32 const* outputs,
                                              Steinberg::int32 outputCount) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(DeviceContextExtension, 0x9EEA720F, 0xC52D4448, 0x89A8EEC1, 0xD266D041)

} // namespace TonvikTestVst3

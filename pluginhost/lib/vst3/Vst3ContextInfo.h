#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "pslextensions/ipslcontextinfo.h"

// The third channel-context interface, which the installed extension headers lack:
// the plug-in brackets its edits of a channel value (volume, pan, ...) with these.
namespace Presonus {

struct IContextInfoProvider3 : IContextInfoProvider2 {
    virtual Steinberg::tresult PLUGIN_API beginContextInfoValue(Steinberg::FIDString id) = 0;
    virtual Steinberg::tresult PLUGIN_API endContextInfoValue(Steinberg::FIDString id) = 0;

    static const Steinberg::FUID iid;
};

// The interface's published id, 4E31FDF8-6F4448D4-B4EC1461-68A4150F.
DECLARE_CLASS_IID(IContextInfoProvider3, 0x4E31FDF8, 0x6F4448D4, 0xB4EC1461, 0x68A4150F)

} // namespace Presonus

// The host's own extension: lets a plug-in ask the engine to start the transport.
namespace Tonvik::Vst3 {

class ITransportControl : public Steinberg::FUnknown {
public:
    virtual Steinberg::tresult PLUGIN_API requestTransportStart() = 0;
};

} // namespace Tonvik::Vst3

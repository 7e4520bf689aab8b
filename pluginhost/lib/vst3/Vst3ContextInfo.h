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

// Not in any installed header. TODO: confirm against the published definition of the
// interface before release; plug-ins asking for a different id get kNoInterface.
DECLARE_CLASS_IID(IContextInfoProvider3, 0x4E31FDC3, 0x82B24E52, 0x9F3A6A4B, 0x1C0D5E21)

} // namespace Presonus

// The host's own extension: lets a plug-in ask the engine to start the transport.
namespace Tonvik::Vst3 {

class ITransportControl : public Steinberg::FUnknown {
public:
    virtual Steinberg::tresult PLUGIN_API requestTransportStart() = 0;
};

} // namespace Tonvik::Vst3

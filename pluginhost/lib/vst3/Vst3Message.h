#pragma once

#include <string>

#include "pluginterfaces/vst/ivstmessage.h"
#include "vst3/Vst3HostObject.h"

class Vst3AttributeList;

// A message the host makes for a VST3 plug-in (through IHostApplication::createInstance),
// which its component and controller pass to each other. Used by one thread at a time.
class Vst3Message : public Vst3HostObject<Steinberg::Vst::IMessage> {
public:
    Vst3Message() = default;

    // Never null: the empty text when no id was set. Valid until the next setMessageID.
    Steinberg::FIDString PLUGIN_API getMessageID() override;
    // A null text makes the id empty.
    void PLUGIN_API setMessageID(Steinberg::FIDString id) override;
    // The message's own list, made at the first call; no reference is added. Null only
    // when the list cannot be allocated.
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override;

private:
    ~Vst3Message() override;

    std::string mMessageId;
    Vst3AttributeList* mAttributes = nullptr; // one owned reference
};

#include "vst3/Vst3Message.h"

#include <new>

#include "vst3/Vst3AttributeList.h"

Vst3Message::~Vst3Message()
{
    if (mAttributes != nullptr) {
        mAttributes->release();
    }
}

Steinberg::FIDString PLUGIN_API Vst3Message::getMessageID()
{
    return mMessageId.c_str();
}

void PLUGIN_API Vst3Message::setMessageID(Steinberg::FIDString id)
{
    try {
        mMessageId.assign(id != nullptr ? id : "");
    } catch (...) {
        // The id cannot be copied: the message keeps no id rather than a stale one.
        mMessageId.clear();
    }
}

Steinberg::Vst::IAttributeList* PLUGIN_API Vst3Message::getAttributes()
{
    if (mAttributes == nullptr) {
        mAttributes = new (std::nothrow) Vst3AttributeList();
    }
    return mAttributes;
}

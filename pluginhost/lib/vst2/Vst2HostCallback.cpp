/*
 * Answers a plug-in's queries to the host from constants, one shared atomic id and the current
 * thread, with no plug-in instance involved. callbackWithoutInstance has the signature the plug-in
 * calls and forwards to answerWithoutInstance, where a switch picks the answer; capability
 * questions go on to canDo. Whoever loads a shell sub-plug-in has to set the shell id before the
 * plug-in asks for it.
 */
#include "vst2/Vst2HostCallback.h"

#include <cstring>

#include "plugin/host/PluginHost.h"

std::atomic<int32_t> Vst2HostCallback::sCurrentShellId{0};

namespace {

char const* const sCapabilities[] = {
    "sendVstEvents",   "sendVstMidiEvent", "sendVstSysexEvent", "sendVstTimeInfo", "receiveVstEvents",
    "receiveVstMidiEvent", "receiveVstSysexEvent", "startStopProcess", "sizeWindow", "supportShell",
    "shellCategory",
};

// The host's texts fit every buffer the interface defines for them. Nowhere to write
// answers 0.
intptr_t writeText(void* ptr, char const* text)
{
    if (ptr == nullptr) {
        return 0;
    }
    // The copy includes the terminating zero; ptr must have room for it, as no length is passed
    // in.
    std::memcpy(ptr, text, std::strlen(text) + 1);
    return 1;
}

} // namespace

intptr_t Vst2HostCallback::callbackWithoutInstance(AEffect*, int32_t opcode, int32_t index, intptr_t value,
                                                   void* ptr, float opt)
{
    // The effect pointer is dropped, so no answer can depend on which plug-in asks.
    return answerWithoutInstance(opcode, index, value, ptr, opt);
}

intptr_t Vst2HostCallback::canDo(char const* text)
{
    if (text == nullptr) {
        return 0;
    }
    for (char const* capability : sCapabilities) {
        if (std::strcmp(text, capability) == 0) {
            return 1;
        }
    }
    return 0;
}

intptr_t Vst2HostCallback::answerWithoutInstance(int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    switch (opcode) {
    case audioMasterVersion:
        return HOST_VERSION;
    case audioMasterCurrentId:
        return getCurrentShellId();
    // These notifications and requests are acknowledged with 1, and nothing else happens.
    case audioMasterIOChanged:
    case audioMasterSizeWindow:
    case audioMasterUpdateDisplay:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return 1;
    case audioMasterGetSampleRate:
        return DEFAULT_SAMPLE_RATE;
    case audioMasterGetBlockSize:
        return DEFAULT_BLOCK_SIZE;
    case audioMasterGetCurrentProcessLevel: {
        PluginHost* host = PluginHost::getInstance();
        // Without a PluginHost the thread cannot be told apart, so the level is unknown, as it is
        // on every thread but the main one.
        return host != nullptr && host->isMainThread() ? kVstProcessLevelUser : kVstProcessLevelUnknown;
    }
    case audioMasterGetVendorString:
        return writeText(ptr, VENDOR);
    case audioMasterGetProductString:
        return writeText(ptr, PRODUCT);
    case audioMasterGetVendorVersion:
        return VENDOR_VERSION;
    case audioMasterCanDo:
        return canDo(static_cast<char const*>(ptr));
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    default:
        return 0;
    }
}

/*
 * Turns VST3 result codes into names and logs the failing ones. The logging function takes its
 * text from the name lookup and supplies its own wording where that gives null.
 */
#include "vst3/Vst3Result.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"

char const* getVst3ResultName(Steinberg::tresult result)
{
    // Spelled out rather than compared with the SDK's constants: those differ between
    // platforms, these are the values plug-ins on Linux answer.
    switch (result) {
    case -1:
        return "kNoInterface";
    case 1:
        return "kResultFalse";
    case 2:
        return "kInvalidArgument";
    case 3:
        return "kNotImplemented";
    case 4:
        return "kInternalError";
    case 5:
        return "kNotInitialized";
    case 6:
        return "kOutOfMemory";
    // 0 ends up here as well, so a null name alone does not mean failure.
    default:
        return nullptr;
    }
}

Steinberg::tresult logVst3Result(Steinberg::tresult result, base::core::String const& location)
{
    // Result 2 is logged as "kInvalidArgument", 77 as "unknown result".
    if (result != Steinberg::kResultOk) {
        char const* name = getVst3ResultName(result);
        base::core::log(base::core::String(), base::core::LogSeverity::Error,
                        base::core::String(base::core::StringBuilder("Unexpected result in location ")
                                               .append(location)
                                               .append(": ")
                                               .append(name != nullptr ? name : "unknown result")));
    }
    // Handed back so that a call can be wrapped in place and its result still tested.
    return result;
}

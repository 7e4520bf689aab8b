// The CLAP undo extensions: the host's undo callbacks forwarded to the instance's undo,
// and the plug-in's undo deltas and undo context.
#include <cstdint>
#include <cstring>
#include <exception>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "clap/ClapPluginInstance.h"

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;

namespace {

// Runs one undo callback with a counted reference on the instance. Nothing the
// instance throws may unwind into the plug-in.
template <typename Body>
void forward(clap_host const* host, Body const& body)
{
    // The instance comes straight from host_data; without a host or an instance the body is not
    // run and nothing is logged.
    ClapPluginInstance* instance = host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
    if (instance == nullptr) {
        return;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    try {
        // The body runs before forward returns, so callers may pass lambdas that capture their
        // parameters by reference.
        body(*instance);
    } catch (base::core::Exception const& e) {
        instance->logError(String(base::core::StringBuilder("Undo callback failed: ").append(e.getMessage())));
    } catch (std::exception const& e) {
        instance->logError(String(base::core::StringBuilder("Undo callback failed: ").append(e.what())));
    }
}

// The plug-in's UTF-8 change name; a name that is not UTF-8 becomes empty.
String changeName(char const* name)
{
    // A missing name counts as an empty one, so the change itself is still recorded.
    if (name == nullptr) {
        return String();
    }
    try {
        // The length is capped at INT32_MAX so that it fits the int parameter.
        return String(name, static_cast<int>(strnlen(name, INT32_MAX)));
    } catch (base::core::Exception const&) {
        return String();
    }
}

} // namespace

// Tells the instance which kind of undo the plug-in supports. The properties start zeroed, so a
// plug-in without the extension or without the callback counts as one that has no deltas.
void ClapPluginInstance::configureClapUndo()
{
    clap_undo_delta_properties properties{};
    if (mUndoDelta != nullptr && mUndoDelta->get_delta_properties != nullptr) {
        mUndoDelta->get_delta_properties(mPlugin, &properties);
    }
    bool const hasDelta = properties.has_delta;
    // Version and persistence count only together with has_delta: a plug-in that fills in version
    // 3 but leaves has_delta false is configured as (false, 0, false). The version is held as a
    // signed number and cast back to clap_id in canUseUndoDeltaFormat and applyDelta, so the
    // plug-in gets its own value again.
    configureUndoSupport(hasDelta, hasDelta ? static_cast<int32_t>(properties.format_version) : 0,
                         hasDelta && properties.are_deltas_persistent);
}

void ClapPluginInstance::clapUndoBeginChange(clap_host const* host)
{
    forward(host, [](ClapPluginInstance& instance) { instance.beginUndoableChange(); });
}

void ClapPluginInstance::clapUndoCancelChange(clap_host const* host)
{
    forward(host, [](ClapPluginInstance& instance) { instance.cancelUndoableChange(); });
}

void ClapPluginInstance::clapUndoChangeMade(clap_host const* host, char const* name, void const* delta,
                                            size_t deltaSize, bool deltaCanUndo)
{
    // The step is reported in either case; only the delta may be left out. A delta of 5 GiB
    // exceeds UINT32_MAX, so the instance receives a null pointer and size 0 along with the name
    // and deltaCanUndo.
    forward(host, [&](ClapPluginInstance& instance) {
        // A delta the history cannot hold leaves the step to complete states.
        bool const usable = delta != nullptr && deltaSize != 0 && deltaSize <= UINT32_MAX;
        instance.undoableChangeMade(changeName(name), usable ? static_cast<uint8_t const*>(delta) : nullptr,
                                    usable ? static_cast<uint32_t>(deltaSize) : 0, deltaCanUndo);
    });
}

void ClapPluginInstance::clapUndoRequestUndo(clap_host const* host)
{
    forward(host, [](ClapPluginInstance& instance) { instance.requestUndo(); });
}

void ClapPluginInstance::clapUndoRequestRedo(clap_host const* host)
{
    forward(host, [](ClapPluginInstance& instance) { instance.requestRedo(); });
}

void ClapPluginInstance::clapUndoSetWantsContextUpdates(clap_host const* host, bool isSubscribed)
{
    forward(host, [isSubscribed](ClapPluginInstance& instance) { instance.setWantsUndoContextUpdates(isSubscribed); });
}

// A plug-in that lacks the extension or the callback accepts no version, so the answer is false
// without asking it.
bool ClapPluginInstance::canUseUndoDeltaFormat(int32_t formatVersion)
{
    return mUndoDelta != nullptr && mUndoDelta->can_use_delta_format_version != nullptr &&
           mUndoDelta->can_use_delta_format_version(mPlugin, static_cast<clap_id>(formatVersion));
}

// Shared by the redo and undo entry points below. It returns normally only when the plug-in
// accepted the delta; a missing extension, a missing callback and a refusal all end in an
// exception.
void ClapPluginInstance::applyDelta(bool redo, std::vector<uint8_t> const& delta, int32_t formatVersion)
{
    // Cleared before the plug-in runs, so that an error text added to the message below stems from
    // this attempt and not from an earlier one.
    mLastPluginError = String();
    if (mUndoDelta == nullptr) {
        throw IOException("Plug-in does not implement the undo delta interface");
    }
    // Only the callback for the wanted direction has to exist: a plug-in with undo but no redo can
    // still apply undo deltas.
    auto const apply = redo ? mUndoDelta->redo : mUndoDelta->undo;
    if (apply == nullptr) {
        throw IOException(redo ? "Plug-in redo delta callback not specified" : "Plug-in undo delta callback not specified");
    }
    if (!apply(mPlugin, static_cast<clap_id>(formatVersion), delta.data(), delta.size())) {
        // This call does not return, so a refused delta cannot pass for an applied one.
        stateFile().throwWithLastPluginError(redo ? "Error applying redo delta" : "Error applying undo delta");
    }
}

void ClapPluginInstance::askPluginToApplyRedoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion)
{
    applyDelta(true, delta, formatVersion);
}

void ClapPluginInstance::askPluginToApplyUndoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion)
{
    applyDelta(false, delta, formatVersion);
}

void ClapPluginInstance::setUndoName(String const& name)
{
    if (mUndoContext != nullptr && mUndoContext->set_undo_name != nullptr) {
        // The UTF-8 string is a temporary that lives until the end of this statement, so the
        // pointer is valid only during the call. The same holds for the redo name.
        mUndoContext->set_undo_name(mPlugin, name.getStdString().c_str());
    }
}

// Name and availability are sent through separate optional callbacks, each tested on its own, so a
// plug-in may implement just one of them.
void ClapPluginInstance::setCanUndo(bool canUndo)
{
    if (mUndoContext != nullptr && mUndoContext->set_can_undo != nullptr) {
        mUndoContext->set_can_undo(mPlugin, canUndo);
    }
}

void ClapPluginInstance::setRedoName(String const& name)
{
    if (mUndoContext != nullptr && mUndoContext->set_redo_name != nullptr) {
        mUndoContext->set_redo_name(mPlugin, name.getStdString().c_str());
    }
}

void ClapPluginInstance::setCanRedo(bool canRedo)
{
    if (mUndoContext != nullptr && mUndoContext->set_can_redo != nullptr) {
        mUndoContext->set_can_redo(mPlugin, canRedo);
    }
}

#include "plugin/messages/requests/PresetRequests.h"

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/messages/replies/PresetReplies.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The undo history's restoring mode around a preset load: while it is on the history
// records nothing, and leaving it leaves the history without a current state, since
// the loaded preset matches none of its states.
void enterUndoRestoringMode(PluginInstance& instance)
{
    if (PluginUndoHistory* history = instance.getUndoHistory()) {
        history->enterRestoringMode();
    }
}

void leaveUndoRestoringMode(PluginInstance& instance)
{
    if (PluginUndoHistory* history = instance.getUndoHistory()) {
        history->leaveRestoringMode();
    }
}

// Sets the instance's host-change flag (and for a load its loading flag) and clears
// again those that were clear before, also when the plug-in's call throws.
class PresetFlags {
public:
    PresetFlags(PluginInstance& instance, bool loading)
        : mInstance(instance),
          mWasLoading(!loading || instance.isLoadingPreset()),
          mWasHostChange(instance.isHostChangeInProgress())
    {
        if (loading) {
            mInstance.setLoadingPreset(true);
        }
        mInstance.beginHostChange();
    }
    ~PresetFlags() { restore(); }
    PresetFlags(PresetFlags const&) = delete;
    PresetFlags& operator=(PresetFlags const&) = delete;

    void restore()
    {
        if (mRestored) {
            return;
        }
        mRestored = true;
        if (!mWasLoading) {
            mInstance.setLoadingPreset(false);
        }
        if (!mWasHostChange) {
            mInstance.endHostChange();
        }
    }

private:
    PluginInstance& mInstance;
    bool const mWasLoading;
    bool const mWasHostChange;
    bool mRestored = false;
};

} // namespace

SmartPtr<PluginHostReply> LoadPresetRequest::readReply(base::core::InputStream&)
{
    return SmartPtr<PluginHostReply>(new LoadPresetReply(_pluginInstanceId, _presetPath));
}

void LoadPresetRequest::runOnPluginInstance(PluginInstance& instance)
{
    {
        PresetFlags flags(instance, true);
        enterUndoRestoringMode(instance);
        try {
            instance.loadPresetFile(_presetPath);
            instance.parameterValuesChanged();
        } catch (base::core::IOException const& error) {
            // The plug-in may hold a partly loaded state, which is none of the
            // history's states either.
            flags.restore();
            leaveUndoRestoringMode(instance);
            replyWithError(String("Could not load preset"), error);
            return;
        } catch (...) {
            leaveUndoRestoringMode(instance);
            throw;
        }
        leaveUndoRestoringMode(instance);
    }
    queueReply(SmartPtr<PluginHostReply>(new LoadPresetReply(_pluginInstanceId, _presetPath)));
}

SmartPtr<PluginHostReply> SavePresetRequest::readReply(base::core::InputStream&)
{
    return SmartPtr<PluginHostReply>(new SavePresetReply(_pluginInstanceId, _presetPath));
}

void SavePresetRequest::runOnPluginInstance(PluginInstance& instance)
{
    try {
        base::core::FilePath directory = base::core::LocalFileSystem::filePathFromNative(_presetPath);
        directory.removeLastComponent();
        base::core::LocalFileSystem::getInstance().createDirectories(directory);
    } catch (base::core::IOException const& error) {
        replyWithError(String(StringBuilder("Could not create directory for saving preset ").append(_presetPath)),
                       error);
        return;
    }
    {
        PresetFlags flags(instance, false);
        try {
            instance.savePresetFile(_presetPath);
        } catch (base::core::IOException const& error) {
            flags.restore();
            replyWithError(String(StringBuilder("Could not save preset ").append(_presetPath)), error);
            return;
        }
    }
    queueReply(SmartPtr<PluginHostReply>(new SavePresetReply(_pluginInstanceId, _presetPath)));
}

#pragma once

#include "base/core/String.h"
#include "plugin/messages/PluginInstanceRequest.h"

// A request that names a preset file of an instance by its native path. Both preset
// requests expect a reply that only confirms; an error reply takes its place on
// failure. Loading and saving call into the plug-in synchronously on the main thread.
class PresetFileRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void fields(MessageFields& f) override
    {
        PluginInstanceRequest::fields(f);
        f("_presetPath", _presetPath);
    }

    base::core::String const& getPresetPath() const { return _presetPath; }
    void setPresetPath(base::core::String const& path) { _presetPath = path; }

protected:
    base::core::String _presetPath;
};

// Loads a preset into an instance. While the plug-in loads, its value reports and
// modification reports are not passed on; one re-read of all values follows.
class LoadPresetRequest : public PresetFileRequest {
    PLUGIN_HOST_REQUEST_TYPE(LoadPresetRequest)

public:
    using PresetFileRequest::PresetFileRequest;

    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
    void runOnPluginInstance(PluginInstance& instance) override;
};

// Saves an instance's state as a preset file, creating the missing directories first.
class SavePresetRequest : public PresetFileRequest {
    PLUGIN_HOST_REQUEST_TYPE(SavePresetRequest)

public:
    using PresetFileRequest::PresetFileRequest;

    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
    void runOnPluginInstance(PluginInstance& instance) override;
};

#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/PluginHostReply.h"

// The confirmations of the preset requests. They print the path but write nothing:
// on the wire they are the reply framing alone, and the engine builds them from its
// own request.
class PresetReply : public PluginHostReply {
public:
    PresetReply(int32_t instanceId, base::core::String const& presetPath)
        : _pluginInstanceId(instanceId), _presetPath(presetPath)
    {
    }

    void fields(MessageFields& f) override { f("_presetPath", _presetPath, FieldForm::NotWritten); }

    int32_t getPluginInstanceId() const { return _pluginInstanceId; }
    base::core::String const& getPresetPath() const { return _presetPath; }

private:
    int32_t _pluginInstanceId;
    base::core::String _presetPath;
};

class LoadPresetReply : public PresetReply {
public:
    using PresetReply::PresetReply;
    char const* getTypeName() const override { return "LoadPresetReply"; }
};

class SavePresetReply : public PresetReply {
public:
    using PresetReply::PresetReply;
    char const* getTypeName() const override { return "SavePresetReply"; }
};

#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "vst3/Vst3HostObject.h"

class Vst3PluginInstance;

// The host's part of a VST3 parameter's context menu, handed to the plug-in, which may
// add items of its own. The host's items come first; each action carries a target that
// sends the engine's action back. When the last reference goes, the engine learns that
// the menu is gone (action -1).
//
// Any thread: the plug-in may call every operation from wherever it likes; the items
// are guarded by a mutex, and what reaches the engine runs on the main thread.
class Vst3ParameterContextMenu : public Vst3HostObject<Steinberg::Vst::IContextMenu> {
public:
    // Labels are cut to this many UTF-16 units (the item name holds one more, its zero).
    static constexpr int32_t MAX_LABEL_UNITS = 127;

    Vst3ParameterContextMenu(Vst3PluginInstance& instance, Steinberg::Vst::ParamID id);

    Steinberg::int32 PLUGIN_API getItemCount() override;
    // An index outside the items answers kInvalidArgument without a write.
    Steinberg::tresult PLUGIN_API getItem(Steinberg::int32 index, Item& item,
                                          Steinberg::Vst::IContextMenuTarget** target) override;
    Steinberg::tresult PLUGIN_API addItem(Item const& item, Steinberg::Vst::IContextMenuTarget* target) override;
    Steinberg::tresult PLUGIN_API removeItem(Item const& item, Steinberg::Vst::IContextMenuTarget* target) override;
    Steinberg::tresult PLUGIN_API popup(Steinberg::UCoord x, Steinberg::UCoord y) override;

    // Appends the engine's items, in order.
    void addEngineItems(ContextMenuInfo const& info);
    // The host's action of an item: false for a plug-in's item, a separator or a title.
    bool getHostAction(int32_t index, Steinberg::Vst::ParamID& id, int32_t& action);

    // A label as an item name: cut to MAX_LABEL_UNITS units, never inside a surrogate
    // pair, and zero-terminated.
    static void setItemName(Item& item, base::core::String const& label);

private:
    ~Vst3ParameterContextMenu() override;

    struct Entry {
        Item item;
        Steinberg::Vst::IContextMenuTarget* target; // one owned reference, or null
        bool hasHostAction;                         // the target is the host's own
        int32_t action;
    };

    void append(Item const& item, Steinberg::Vst::IContextMenuTarget* target, bool hasHostAction, int32_t action);

    base::core::SmartPtr<Vst3PluginInstance> const mInstance;
    Steinberg::Vst::ParamID const mId;
    std::mutex mMutex;
    std::vector<Entry> mEntries;
};

// The target of one of the host's items: sends the engine's action for the parameter.
class ClientActionContextMenuTarget : public Vst3HostObject<Steinberg::Vst::IContextMenuTarget> {
public:
    ClientActionContextMenuTarget(Vst3PluginInstance& instance, Steinberg::Vst::ParamID id, int32_t action);

    // The tag is the plug-in's; the action is the engine's.
    Steinberg::tresult PLUGIN_API executeMenuItem(Steinberg::int32 tag) override;

private:
    ~ClientActionContextMenuTarget() override = default;

    base::core::SmartPtr<Vst3PluginInstance> const mInstance;
    Steinberg::Vst::ParamID const mId;
    int32_t const mAction;
};

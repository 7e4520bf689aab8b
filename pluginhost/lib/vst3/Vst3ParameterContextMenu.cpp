/*
 * Collects the context menu of one parameter from two sources: the engine's items, which a visitor
 * turns into VST3 items, and those a plug-in adds through addItem. Both end in append, which
 * stores them under the mutex with a reference to their target. An engine action can be run
 * through its target or looked up with getHostAction; both carry the same action id. popup does
 * not pass the entries on: it asks the instance, on the main thread, to show the menu for the
 * parameter id.
 */
#include "vst3/Vst3ParameterContextMenu.h"

#include <algorithm>
#include <functional>
#include <string>

#include "plugin/host/PluginHost.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using Steinberg::kInvalidArgument;
using Steinberg::kNotImplemented;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::IContextMenuTarget;
using Item = Steinberg::Vst::IContextMenuItem;

namespace {

// Fills a menu with the engine's items: actions and toggles with a target each,
// separators and titles without.
class Vst3ParameterContextMenuBuilder : public ContextMenuItemInfoVisitor {
public:
    using Add = std::function<void(Item const& item, IContextMenuTarget* target, int32_t action)>;

    Vst3ParameterContextMenuBuilder(Vst3PluginInstance& instance, Steinberg::Vst::ParamID id, Add add)
        : mInstance(instance), mId(id), mAdd(std::move(add))
    {
    }

    void visitAction(ActionContextMenuItemInfo& item) override
    {
        addAction(item, item.isEnabled() ? 0 : Item::kIsDisabled);
    }

    void visitToggle(ToggleContextMenuItemInfo& item) override
    {
        // The two flags are separate bits, so the sum can mark an item as both disabled and
        // checked.
        addAction(item, (item.isEnabled() ? 0 : Item::kIsDisabled) + (item.isChecked() ? Item::kIsChecked : 0));
    }

    void visitSeparator(SeparatorContextMenuItemInfo&) override { addPlain(String(), Item::kIsSeparator); }

    // A title is a separator with a name; only the empty label tells a plain separator from it.
    void visitTitle(TitleContextMenuItemInfo& item) override { addPlain(item.getTitle(), Item::kIsSeparator); }

private:
    void addAction(ActionContextMenuItemInfo& info, int32_t flags)
    {
        Item item{};
        Vst3ParameterContextMenu::setItemName(item, info.getLabel());
        item.flags = flags;
        // The action id goes to the target, for whoever executes the item, and to the entry, for
        // getHostAction. The creator's reference may be dropped only after mAdd, when append has
        // taken the menu's own.
        auto* const target = new ClientActionContextMenuTarget(mInstance, mId, info.getActionId());
        mAdd(item, target, info.getActionId());
        target->release(); // the menu holds its own
    }

    void addPlain(String const& label, int32_t flags)
    {
        Item item{};
        Vst3ParameterContextMenu::setItemName(item, label);
        item.flags = flags;
        // The null target makes addEngineItems store the entry without a host action, so
        // getHostAction answers false for it.
        mAdd(item, nullptr, 0);
    }

    // A plain reference is enough, as the builder lives only for one addEngineItems call.
    Vst3PluginInstance& mInstance;
    Steinberg::Vst::ParamID const mId;
    Add mAdd;
};

bool isHighSurrogate(char16_t unit)
{
    // The range of first halves of UTF-16 surrogate pairs; a second half lies in 0xDC00 to 0xDFFF
    // and may end a text.
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

// --- The menu ---------------------------------------------------------------------------------------

Vst3ParameterContextMenu::Vst3ParameterContextMenu(Vst3PluginInstance& instance, Steinberg::Vst::ParamID id)
    : mInstance(&instance), mId(id)
{
}

Vst3ParameterContextMenu::~Vst3ParameterContextMenu()
{
    // The engine learns that the menu is gone, after any action the user chose.
    mInstance->invokeClientParameterAction(mId, -1);
    // Read without the mutex, since no other thread may still use the menu once its destruction
    // has begun.
    for (Entry const& entry : mEntries) {
        if (entry.target != nullptr) {
            entry.target->release();
        }
    }
}

void Vst3ParameterContextMenu::setItemName(Item& item, String const& label)
{
    std::u16string text = label.getUTF16LEString();
    // A text of exactly MAX_LABEL_UNITS units is kept whole. In a longer one, if the last unit
    // kept is the first half of a pair, the cut moves one unit down and drops the character
    // entirely.
    if (text.size() > static_cast<size_t>(MAX_LABEL_UNITS)) {
        size_t cut = MAX_LABEL_UNITS;
        if (isHighSurrogate(text[cut - 1])) {
            --cut; // the pair's second half would be lost
        }
        text.resize(cut);
    }
    // Zeroing the whole name also supplies the terminator behind the copied text.
    std::fill(std::begin(item.name), std::end(item.name), 0);
    std::copy(text.begin(), text.end(), item.name);
}

void Vst3ParameterContextMenu::append(Item const& item, IContextMenuTarget* target, bool hasHostAction, int32_t action)
{
    // The target may be the plug-in's own object, so its addRef runs before the lock is taken: a
    // call back into the menu from there would otherwise block on the mutex.
    if (target != nullptr) {
        target->addRef();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back({item, target, hasHostAction, action});
}

void Vst3ParameterContextMenu::addEngineItems(ContextMenuInfo const& info)
{
    // The lock is taken per item inside append, not around the whole visit, so items another
    // thread adds meanwhile may land between the engine's.
    Vst3ParameterContextMenuBuilder builder(*mInstance, mId,
                                            [this](Item const& item, IContextMenuTarget* target, int32_t action) {
                                                append(item, target, target != nullptr, action);
                                            });
    info.accept(builder);
}

bool Vst3ParameterContextMenu::getHostAction(int32_t index, Steinberg::Vst::ParamID& id, int32_t& action)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Items from addItem, separators and titles have no host action; for these and for an index
    // out of range, id and action are left unwritten.
    if (index < 0 || static_cast<size_t>(index) >= mEntries.size() || !mEntries[static_cast<size_t>(index)].hasHostAction) {
        return false;
    }
    id = mId;
    action = mEntries[static_cast<size_t>(index)].action;
    return true;
}

Steinberg::int32 PLUGIN_API Vst3ParameterContextMenu::getItemCount()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<Steinberg::int32>(mEntries.size());
}

tresult PLUGIN_API Vst3ParameterContextMenu::getItem(Steinberg::int32 index, Item& item, IContextMenuTarget** target)
{
    if (isNullPointer(&item)) {
        return kInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // Checked again under this lock, because the count a caller got from getItemCount may be out
    // of date.
    if (index < 0 || static_cast<size_t>(index) >= mEntries.size()) {
        return kInvalidArgument;
    }
    Entry const& entry = mEntries[static_cast<size_t>(index)];
    // Copied while the lock is held, as a later append may move the entries in memory.
    item = entry.item;
    if (target != nullptr) {
        *target = entry.target; // no reference added, as the interface says
    }
    return kResultOk;
}

tresult PLUGIN_API Vst3ParameterContextMenu::addItem(Item const& item, IContextMenuTarget* target)
{
    if (isNullPointer(&item)) {
        return kInvalidArgument;
    }
    // The caller's item is const, so the terminator is written into a copy.
    Item copy = item;
    copy.name[MAX_LABEL_UNITS] = 0; // a plug-in's name that fills the buffer ends there
    append(copy, target, false, 0);
    return kResultOk;
}

tresult PLUGIN_API Vst3ParameterContextMenu::removeItem(Item const&, IContextMenuTarget*)
{
    return kNotImplemented;
}

tresult PLUGIN_API Vst3ParameterContextMenu::popup(Steinberg::UCoord x, Steinberg::UCoord y)
{
    // The posted task captures these copies and not the menu, which the plug-in may release as
    // soon as popup returns; the captured pointer keeps the instance alive until the task has run.
    SmartPtr<Vst3PluginInstance> const instance = mInstance;
    Steinberg::Vst::ParamID const id = mId;
    if (instance->isMainThread()) {
        instance->showParameterContextMenu(id, x, y);
    } else {
        instance->getPluginHost()->postToMainThread([instance, id, x, y] {
            // Asked when the task runs, as shutdown may have begun since it was posted.
            if (!instance->isShuttingDown()) {
                instance->showParameterContextMenu(id, x, y);
            }
        });
    }
    // Off the main thread this only says that the request was posted; the menu may not have been
    // shown yet.
    return kResultOk;
}

// --- The host's item target -----------------------------------------------------------------------------

ClientActionContextMenuTarget::ClientActionContextMenuTarget(Vst3PluginInstance& instance, Steinberg::Vst::ParamID id,
                                                             int32_t action)
    : mInstance(&instance), mId(id), mAction(action)
{
}

tresult PLUGIN_API ClientActionContextMenuTarget::executeMenuItem(Steinberg::int32)
{
    // The tag passed in is ignored: the action was fixed when the target was made.
    mInstance->invokeClientParameterAction(mId, mAction);
    return kResultOk;
}

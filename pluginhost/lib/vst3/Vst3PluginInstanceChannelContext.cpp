// Channel context information for a VST3 instance: the base stores each value the engine
// sets, and the plug-in hears of the changes of one host event together at its end,
// through the context-info handlers or else the channel-context listener.
#include <algorithm>
#include <string>
#include <vector>

#include "plugin/host/PluginHost.h"
#include "vst3/Vst3AttributeList.h"
#include "vst3/Vst3Host.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
namespace ChannelContext = Steinberg::Vst::ChannelContext;

// Takes in what the engine tells the instance about its mixer channel and passes it on to the
// plug-in. A setter hands its value to the base class first and then names the change to
// notifyPresonusContextInfoChange; the order matters because the deferred work reads the values
// back through the getters. That method picks one of two routes: with a context-info handler it
// collects the ids of the changes, otherwise it marks one full channel description as due for the
// listener. Both routes run through runAtEndOfEvent, and mPendingContextInfoIds and
// mChannelInfoUpdatePending keep each from being scheduled twice.
void Vst3PluginInstance::setChannelName(String const& name)
{
    PluginInstance::setChannelName(name);
    notifyPresonusContextInfoChange("name");
}

void Vst3PluginInstance::setChannelColor(int32_t color)
{
    PluginInstance::setChannelColor(color);
    notifyPresonusContextInfoChange("color");
}

void Vst3PluginInstance::setChannelIndex(int32_t index)
{
    PluginInstance::setChannelIndex(index);
    notifyPresonusContextInfoChange("index");
}

void Vst3PluginInstance::setChannelId(String const& id)
{
    PluginInstance::setChannelId(id);
    notifyPresonusContextInfoChange("id");
}

void Vst3PluginInstance::setChannelParameterValue(int32_t index, double value)
{
    PluginInstance::setChannelParameterValue(index, value);
    // An index without an id is still stored by the base, but no notification goes out, since
    // there is no name to give it.
    if (char const* const id = Vst3Host::getChannelParameterId(index)) {
        notifyPresonusContextInfoChange(id);
    }
}

void Vst3PluginInstance::setChannelSendCount(int32_t count)
{
    PluginInstance::setChannelSendCount(count);
    notifyPresonusContextInfoChange("sendcount");
}

void Vst3PluginInstance::setIsChannelSelected(bool selected)
{
    PluginInstance::setIsChannelSelected(selected);
    notifyPresonusContextInfoChange("selected");
}

void Vst3PluginInstance::setIsChannelVisible(bool visible)
{
    PluginInstance::setIsChannelVisible(visible);
    notifyPresonusContextInfoChange("visibility");
}

void Vst3PluginInstance::setIsCursorChannel(bool cursor)
{
    PluginInstance::setIsCursorChannel(cursor);
    notifyPresonusContextInfoChange("focused");
}

void Vst3PluginInstance::notifyPresonusContextInfoChange(char const* id)
{
    // The deferred lambdas capture this reference, so the instance outlives the event even if its
    // last other owner lets go before then.
    SmartPtr<Vst3PluginInstance> const self(this);
    if (mContextInfoHandler || mContextInfoHandler2) {
        String const text(id);
        if (std::find(mPendingContextInfoIds.begin(), mPendingContextInfoIds.end(), text) !=
            mPendingContextInfoIds.end()) {
            return;
        }
        mPendingContextInfoIds.push_back(text);
        // Only the id that starts a batch schedules the delivery. For "name", "color", "name" the
        // first schedules, the second just joins the vector and the third is dropped by the search
        // above, leaving one delivery with two ids.
        if (mPendingContextInfoIds.size() != 1) {
            return;
        }
        getPluginHost()->runAtEndOfEvent([self] {
            // Taken first: changes the calls make start a collection of their own.
            std::vector<String> ids;
            ids.swap(self->mPendingContextInfoIds);
            // Only one handler is told: the second interface gets a call per id, the first a
            // single call that carries no id.
            if (self->mContextInfoHandler2) {
                for (String const& pending : ids) {
                    std::string const ascii = pending.getStdString();
                    self->mContextInfoHandler2->notifyContextInfoChange(ascii.c_str());
                }
            } else if (self->mContextInfoHandler) {
                self->mContextInfoHandler->notifyContextInfoChange();
            }
        });
        return;
    }
    if (!mInfoListener || mChannelInfoUpdatePending) {
        return;
    }
    mChannelInfoUpdatePending = true;
    getPluginHost()->runAtEndOfEvent([self] {
        // Cleared before the listener is called, so a change made during that call schedules a new
        // update instead of being lost.
        self->mChannelInfoUpdatePending = false;
        // The listener may have gone between scheduling and the end of the event.
        if (!self->mInfoListener) {
            return;
        }
        Steinberg::IPtr<Vst3AttributeList> const list = Steinberg::owned(new Vst3AttributeList());
        list->setStringWithLength(ChannelContext::kChannelNameKey, ChannelContext::kChannelNameLengthKey,
                                  self->getChannelName());
        list->setStringWithLength(ChannelContext::kChannelUIDKey, ChannelContext::kChannelUIDLengthKey,
                                  self->getChannelId());
        list->setInt(ChannelContext::kChannelColorKey, self->getChannelColor());
        list->setInt(ChannelContext::kChannelPluginLocationKey, ChannelContext::kPreVolumeFader);
        // The engine's index counts from 0 and the plug-in is given one from 1, so 0 goes out as
        // 1. Widening before the addition keeps the largest int32 from overflowing.
        list->setInt(ChannelContext::kChannelIndexKey, static_cast<Steinberg::int64>(self->getChannelIndex()) + 1);
        self->mInfoListener->setChannelContextInfos(list);
    });
}

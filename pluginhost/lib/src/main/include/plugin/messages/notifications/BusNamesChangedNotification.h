#pragma once

#include <vector>

#include "base/core/SmartPtr.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/RenamedBus.h"

// Audio buses that kept the layout but changed their names: the inputs and the
// outputs with a new name, each list in bus order. Not printed.
class BusNamesChangedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(BusNamesChangedNotification)

public:
    using RenamedBuses = std::vector<base::core::SmartPtr<RenamedBus>>;

    // Both lists empty.
    BusNamesChangedNotification() = default;
    // Bus entry counts below 1 read no entries.
    explicit BusNamesChangedNotification(base::core::InputStream& in);

    // Lists every bus of `inputs` and `outputs` whose name differs, as text, from the
    // one at the same position of `current`; an empty name and a missing one are
    // equal. Called while the notification is built, before it is queued.
    void addRenamedBuses(PluginIOState const& current, PluginIOState::Buses const& inputs,
                         PluginIOState::Buses const& outputs);
    void addRenamedInputBus(int32_t busIndex, base::core::String const& name);
    void addRenamedOutputBus(int32_t busIndex, base::core::String const& name);

    // int32 input entry count, {int32 bus index, string name} per entry, then the
    // same for the outputs.
    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool hasRenamedBuses() const { return !mInputBuses.empty() || !mOutputBuses.empty(); }
    RenamedBuses const& getRenamedInputBuses() const { return mInputBuses; }
    RenamedBuses const& getRenamedOutputBuses() const { return mOutputBuses; }

private:
    RenamedBuses mInputBuses;
    RenamedBuses mOutputBuses;
};

/*
 * Tells the listener which buses have new names. The input and output lists hold an index and a
 * name for each entry, and are filled either by comparison with the current state or one bus at a
 * time. Inputs come before outputs when writing and when reading.
 */
#include "plugin/messages/notifications/BusNamesChangedNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

namespace {

using RenamedBuses = BusNamesChangedNotification::RenamedBuses;

bool sameName(base::core::String const& a, base::core::String const& b)
{
    // Two empty names are settled by length, without relying on compareTo().
    return (a.getLength() == 0 && b.getLength() == 0) || a.compareTo(b) == 0;
}

void addRenamed(RenamedBuses& renamed, PluginIOState::Buses const& current, PluginIOState::Buses const& buses)
{
    // Walks the new list, so buses that exist only in the current one are not reported. With
    // current names "In" and new names "In", "Side", the single entry is index 1, "Side".
    for (std::size_t i = 0; i < buses.size(); ++i) {
        base::core::String const& name = buses[i]->getName();
        // A bus beyond the end of the current list counts as unnamed before, so it is reported
        // only if its new name is not empty.
        base::core::String const previous = i < current.size() ? current[i]->getName() : base::core::String();
        if (!sameName(name, previous)) {
            renamed.emplace_back(new RenamedBus(static_cast<int32_t>(i), name));
        }
    }
}

void readRenamed(base::core::InputStream& in, RenamedBuses& renamed)
{
    int32_t const count = in.readInt32();
    for (int32_t i = 0; i < count; ++i) {
        // Read into a local first: C++ does not fix the order in which arguments are evaluated,
        // and the index precedes the name on the wire.
        int32_t const busIndex = in.readInt32();
        renamed.emplace_back(new RenamedBus(busIndex, in.readBinaryString()));
    }
}

void writeRenamed(base::core::OutputStream& out, RenamedBuses const& renamed)
{
    out.writeInt32(static_cast<int32_t>(renamed.size()));
    for (base::core::SmartPtr<RenamedBus> const& bus : renamed) {
        out.writeInt32(bus->getBusIndex());
        out.writeBinaryString(bus->getName());
    }
}

} // namespace

BusNamesChangedNotification::BusNamesChangedNotification(base::core::InputStream& in) : PluginHostNotification(in)
{
    readRenamed(in, mInputBuses);
    readRenamed(in, mOutputBuses);
}

// Adds to the entries already there; a second call with the same difference lists the bus twice.
void BusNamesChangedNotification::addRenamedBuses(PluginIOState const& current, PluginIOState::Buses const& inputs,
                                                  PluginIOState::Buses const& outputs)
{
    addRenamed(mInputBuses, current.getInputBuses(), inputs);
    addRenamed(mOutputBuses, current.getOutputBuses(), outputs);
}

// Takes the name as given, without comparing it with the current one.
void BusNamesChangedNotification::addRenamedInputBus(int32_t busIndex, base::core::String const& name)
{
    mInputBuses.emplace_back(new RenamedBus(busIndex, name));
}

void BusNamesChangedNotification::addRenamedOutputBus(int32_t busIndex, base::core::String const& name)
{
    mOutputBuses.emplace_back(new RenamedBus(busIndex, name));
}

void BusNamesChangedNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    writeRenamed(out, mInputBuses);
    writeRenamed(out, mOutputBuses);
}

void BusNamesChangedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onBusNamesChanged(*this);
}

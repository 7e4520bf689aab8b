#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostResponse.h"

namespace base::core {
class InputStream;
}

class PluginHostNotificationListener;

// A message the host sends on its own, stamped with the id of the instance that
// sends it. In a response batch it follows an int32 0; its own framing is the int32
// type id and the int32 instance id, which go before its fields.
class PluginHostNotification : public PluginHostResponse {
public:
    using NotificationFlag = PluginHostMessageRegistry::NotificationType;

    PluginHostNotification() = default;
    // The reading constructor of the registry's creators: reads the instance id. The
    // concrete class's reading constructor then reads its fields (readFields, or by
    // hand for an irregular form).
    explicit PluginHostNotification(base::core::InputStream& in);

    bool isNotification() const override { return true; }
    // The framing, then the declared fields.
    void writeTo(base::core::OutputStream& out) const override;
    bool isSynchronous() const override { return hasTypeFlag(NotificationFlag::Synchronous); }

    // The position of the class in the notification registry; 0 before registration.
    virtual int32_t getTypeId() const = 0;
    // The flags of the class's registry entry; a class without one has the defaults.
    virtual uint8_t getTypeFlags() const { return NotificationFlag::ProcessesStateChangesFirst; }
    // False only where the instance must not turn its pending changes into
    // notifications ahead of this one.
    virtual bool processesStateChangesFirst() const
    {
        return hasTypeFlag(NotificationFlag::ProcessesStateChangesFirst);
    }
    // Engine side: calls the listener's handler for the concrete class.
    virtual void dispatchTo(PluginHostNotificationListener& listener) = 0;

    int32_t getPluginInstanceId() const { return _pluginInstanceId; }
    void setPluginInstanceId(int32_t instanceId) { _pluginInstanceId = instanceId; }

    // Fills the notification registry once per process; later calls change nothing.
    static void registerAll();
    // Reads one notification: type id, instance id, fields. Throws
    // base::core::IOException "Unknown notification type" for an id it cannot build.
    static base::core::SmartPtr<PluginHostNotification> readNotification(base::core::InputStream& in);

protected:
    bool hasTypeFlag(uint8_t flag) const { return (getTypeFlags() & flag) != 0; }

    int32_t _pluginInstanceId = -1;
};

// Gives a concrete notification class its registry id, its type name, its registry
// flags and the creator the registry calls (the class's reading constructor).
#define PLUGIN_HOST_NOTIFICATION_TYPE(Class)                                                                   \
public:                                                                                                        \
    inline static int32_t sTypeId = 0;                                                                         \
    int32_t getTypeId() const override { return sTypeId; }                                                     \
    char const* getTypeName() const override { return #Class; }                                                \
    uint8_t getTypeFlags() const override                                                                      \
    {                                                                                                          \
        static uint8_t const flags = PluginHostMessageRegistry::getNotificationFlags(#Class);                  \
        return flags;                                                                                          \
    }                                                                                                          \
    static PluginHostNotification* create(base::core::InputStream& in) { return new Class(in); }               \
                                                                                                               \
private:

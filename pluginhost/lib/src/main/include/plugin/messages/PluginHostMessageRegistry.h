#pragma once

#include <cstdint>
#include <vector>

namespace base::core {
class InputStream;
}

class PluginHostNotification;
class PluginHostProxyHandler;
class PluginHostRequest;

// The two process-wide registries of the engine connection. A message's type id is
// its class's position in a fixed registration list, counted from 1, so both ends
// agree on every id without exchanging anything. Filled once, before any thread
// reads from a connection (PluginHostRequest::registerAll and
// PluginHostNotification::registerAll), and only read afterwards, without locks.
//
// Every class of the protocol has its entry, with its name, its creator and the flags
// that steer its delivery; the classes' flag queries read them here.
class PluginHostMessageRegistry {
public:
    struct RequestType {
        enum Flag : uint8_t {
            ExpectsReply = 1,
            SendsImmediately = 2,
            SkipsDeferredFlush = 4,
            RunsEvenWhenDeferred = 8,
            SynchronousReplyToNotification = 16,
        };
        using Creator = PluginHostRequest* (*)(PluginHostProxyHandler* handler);

        char const* typeName;
        Creator creator;
        int32_t* typeId;  // the class's static id
        uint8_t flags;
        int32_t id;       // the registered id, 0 before registration
    };

    struct NotificationType {
        enum Flag : uint8_t {
            ProcessesStateChangesFirst = 1,
            Synchronous = 2,
        };
        using Creator = PluginHostNotification* (*)(base::core::InputStream& in);

        char const* typeName;
        Creator creator;
        int32_t* typeId;
        uint8_t flags;
        int32_t id;
    };

    // Empty before registration.
    static std::vector<RequestType> const& getRequestTypes();
    static std::vector<NotificationType> const& getNotificationTypes();
    // The entry of a type id, or null outside the registered range.
    static RequestType const* getRequestType(int32_t typeId);
    static NotificationType const* getNotificationType(int32_t typeId);
    // The registered id of a class by name, 0 when unknown or not yet registered.
    static int32_t getRequestTypeId(char const* typeName);
    static int32_t getNotificationTypeId(char const* typeName);
    // The flags of a class's entry by name, also before registration: what its flag
    // queries answer. 0 for a name without an entry.
    static uint8_t getRequestFlags(char const* typeName);
    static uint8_t getNotificationFlags(char const* typeName);

    static void registerRequests();
    static void registerNotifications();
};

// The notification classes: wire forms after the framing, printed forms, reading
// back through the notification registry and dispatch to the listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/Object.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"
#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/PluginRealtimeAppliedNotification.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"
#include "plugin/messages/notifications/PluginWindowClosedNotification.h"
#include "plugin/messages/notifications/PluginWindowMovedNotification.h"
#include "plugin/messages/notifications/PluginWindowRaisedByUserNotification.h"
#include "plugin/messages/notifications/PluginWindowSizedNotification.h"
#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"
#include "plugin/messages/notifications/SelectMixerChannerNotification.h"
#include "plugin/messages/notifications/SetChannelAccessFlagsNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"
#include "support/StreamTestSupport.h"
#include "support/WireBytes.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Defines one override that ignores its argument and appends the handler's own name, made into
// text by the # operator. A Case's handler string must therefore match the method name letter by
// letter, and override turns a wrong name or parameter type into a compile error.
#define RECORD(handler, Class)                                                                                         \
    void handler(Class&) override { mCalls.push_back(#handler); }

// Records which handler each notification calls.
class RecordingListener : public base::core::Object, public PluginHostNotificationListener {
public:
    // The class has two bases; the conversion of *this picks the Object one for callers that hold
    // only the listener interface.
    base::core::Object& asObject() override { return *this; }
    RECORD(onPluginWindowMoved, PluginWindowMovedNotification)
    RECORD(onPluginWindowSized, PluginWindowSizedNotification)
    RECORD(onPluginWindowRaisedByUser, PluginWindowRaisedByUserNotification)
    RECORD(onPluginWindowClosed, PluginWindowClosedNotification)
    RECORD(onPluginModified, PluginModifiedNotification)
    RECORD(onRequestRestartProcessing, RequestRestartProcessingNotification)
    RECORD(onPluginRealtimeApplied, PluginRealtimeAppliedNotification)
    RECORD(onPluginMisbehaving, PluginMisbehavingNotification)
    RECORD(onSelectMixerChanner, SelectMixerChannerNotification)
    RECORD(onTransportActionRequest, TransportActionRequest)
    RECORD(onPluginProcessRequest, PluginProcessRequest)
    RECORD(onCapsLockStateChanged, CapsLockStateChangedNotification)
    RECORD(onPluginVoiceInfo, PluginVoiceInfoNotification)
    RECORD(onUpdateHostParameter, UpdateHostParameterNotification)
    RECORD(onBeginOrEndEditHostParameter, BeginOrEndEditHostParameterNotification)
    RECORD(onSetChannelAccessFlags, SetChannelAccessFlagsNotification)

    std::vector<std::string> mCalls;
};

// One notification as built by the host, with what it must write after the type id
// and the instance id, how it prints and which listener handler it calls.
struct Case {
    // Not const behind the pointer: checkCases sets the instance id on this object even though it
    // sees the Case itself as const.
    SmartPtr<PluginHostNotification> notification;
    char const* typeName;
    // Checked three ways: against the object, against the registry's number for typeName, and as
    // the first int32 on the wire.
    int32_t typeId;
    // An empty WireBytes() means a notification without fields, whose whole form is then just the
    // 8 bytes of the two ids.
    WireBytes body;
    // Integers print as decimal followed by hex. Neither the type id nor the instance id is part
    // of the text.
    std::string printed;
    char const* handler;
};

// The class is chosen from the leading type id, so the result has the base type and a caller must
// cast it to reach a class's own getters.
SmartPtr<PluginHostNotification> readBack(std::vector<uint8_t> const& bytes)
{
    return readWhole(bytes, [](base::core::InputStream& in) { return PluginHostNotification::readNotification(in); });
}

// The result starts at the type id; no outer length or batch header is included.
std::vector<uint8_t> framed(PluginHostNotification const& notification)
{
    return writtenBytes([&](base::core::OutputStream& out) { notification.writeTo(out); });
}

// Checks every property of the pattern for each case: the whole form, the printed
// form, the registry's reading constructor, the dispatch and truncated forms.
void checkCases(std::vector<Case> const& cases)
{
    // Must run before the name lookup and readNotification, which both depend on the registry.
    // Each test here calls it, so it has to bear repeated calls in one process.
    PluginHostNotification::registerAll();
    for (Case const& c : cases) {
        // All rows share the same check lines, so without the trace a failure would not tell which
        // row it belongs to. Rows that repeat a class are told apart only by their bytes or
        // printed text.
        SCOPED_TRACE(c.typeName);
        PluginHostNotification& notification = *c.notification;
        // A new notification belongs to no instance and holds -1. This has to be checked before
        // the setter below, and it means a Case can go through this loop only once. The 7 set next
        // differs from the default, so finding it on the wire proves that the set value is
        // written.
        EXPECT_EQ(notification.getPluginInstanceId(), -1);
        notification.setPluginInstanceId(7);
        EXPECT_STREQ(notification.getTypeName(), c.typeName);
        EXPECT_EQ(notification.getTypeId(), c.typeId);
        // Looks the number up from the name, so the registry's entry and the object's own id
        // cannot drift apart unnoticed.
        EXPECT_EQ(PluginHostMessageRegistry::getNotificationTypeId(c.typeName), c.typeId);
        EXPECT_TRUE(notification.isNotification());
        // These three answers are fixed for the whole list. A notification class that answers
        // differently needs its own field in Case before it can join.
        EXPECT_TRUE(notification.processesStateChangesFirst());
        EXPECT_FALSE(notification.isSynchronous());
        EXPECT_EQ(notification.asString().getStdString(), c.printed);

        // Built by hand and not from the notification. For SetChannelAccessFlagsNotification(-7)
        // it is int32 16, int32 7, int32 -7, which makes 12 bytes.
        std::vector<uint8_t> const expected = WireBytes().int32(c.typeId).int32(7).append(c.body).bytes;
        // The steps below read these bytes back, so a mismatch stops here. ASSERT returns from
        // checkCases, which also skips the remaining rows.
        ASSERT_EQ(framed(notification), expected);

        SmartPtr<PluginHostNotification> read = readBack(expected);
        EXPECT_STREQ(read->getTypeName(), c.typeName);
        EXPECT_EQ(read->getPluginInstanceId(), 7);
        EXPECT_EQ(read->asString().getStdString(), c.printed);
        // Writing the read object again shows that the reading constructor restored every field in
        // wire order, including anything the printed form might not show.
        EXPECT_EQ(framed(*read), expected);

        // A new listener for each row keeps calls of earlier rows out of mCalls. It is an Object
        // on the stack and not behind a SmartPtr, and it is told so before it is used.
        RecordingListener listener;
        listener.allocatedOnStack();
        listener.handleNotification(*read);
        // Comparing with a list of exactly one name catches a missing call, a wrong handler and a
        // second call alike.
        EXPECT_EQ(listener.mCalls, std::vector<std::string>{c.handler});

        // Each shorter prefix of the form must fail as an end of stream, whether the cut falls in
        // the ids or in a field, and must not yield a half-filled notification.
        expectEveryTruncationEndsInEndOfStream(expected, [](auto& in) { PluginHostNotification::readNotification(in); });
    }
}

// Returns the base pointer, so that objects of different classes fit into one list of cases.
template <class T, class... Args>
SmartPtr<PluginHostNotification> make(Args&&... args)
{
    return SmartPtr<PluginHostNotification>(new T(std::forward<Args>(args)...));
}

} // namespace

// The boundary rows are the ones to keep. The negative x of -20 prints signed but has the two's
// complement hex 0xFFFFFFEC. An empty reason is written as a length of 0 with no text bytes after
// it. The voice count 3000000000 is above the int32 maximum of 2147483647, so it travels as the
// same 32 bits in an int32 and must still print as unsigned.
TEST(PluginNotificationsTest, instanceAndWindowNotifications)
{
    checkCases({
        {make<PluginWindowMovedNotification>(-20, 300), "PluginWindowMovedNotification", 9, WireBytes().int32(-20).int32(300),
         "PluginWindowMovedNotification(x: -20 0xFFFFFFEC, y: 300 0x0000012C)", "onPluginWindowMoved"},
        {make<PluginWindowSizedNotification>(640, 480, true), "PluginWindowSizedNotification", 10,
         WireBytes().int32(640).int32(480).boolean(true),
         "PluginWindowSizedNotification(width: 640 0x00000280, height: 480 0x000001E0, wasResizedByUser: true)",
         "onPluginWindowSized"},
        {make<PluginWindowRaisedByUserNotification>(), "PluginWindowRaisedByUserNotification", 11, WireBytes(),
         "PluginWindowRaisedByUserNotification()", "onPluginWindowRaisedByUser"},
        {make<PluginWindowClosedNotification>(), "PluginWindowClosedNotification", 12, WireBytes(),
         "PluginWindowClosedNotification()", "onPluginWindowClosed"},
        {make<PluginModifiedNotification>(), "PluginModifiedNotification", 13, WireBytes(), "PluginModifiedNotification()",
         "onPluginModified"},
        {make<RequestRestartProcessingNotification>(false), "RequestRestartProcessingNotification", 14,
         WireBytes().boolean(false), "RequestRestartProcessingNotification(skipFades: false)", "onRequestRestartProcessing"},
        {make<PluginRealtimeAppliedNotification>(), "PluginRealtimeAppliedNotification", 15, WireBytes(),
         "PluginRealtimeAppliedNotification()", "onPluginRealtimeApplied"},
        {make<PluginMisbehavingNotification>(String("calling process from the main thread")),
         "PluginMisbehavingNotification", 17, WireBytes().text("calling process from the main thread"),
         "PluginMisbehavingNotification(reason: \"calling process from the main thread\")", "onPluginMisbehaving"},
        {make<PluginMisbehavingNotification>(String()), "PluginMisbehavingNotification", 17, WireBytes().int32(0),
         "PluginMisbehavingNotification(reason: \"\")", "onPluginMisbehaving"},
        {make<SelectMixerChannerNotification>(), "SelectMixerChannerNotification", 18, WireBytes(),
         "SelectMixerChannerNotification()", "onSelectMixerChanner"},
        {make<TransportActionRequest>(TransportActionRequestType::ToggleLooping), "TransportActionRequest", 23,
         WireBytes().int32(5), "TransportActionRequest((int)_action: 5 0x00000005)", "onTransportActionRequest"},
        {make<PluginProcessRequest>(), "PluginProcessRequest", 24, WireBytes(), "PluginProcessRequest()",
         "onPluginProcessRequest"},
        {make<CapsLockStateChangedNotification>(true), "CapsLockStateChangedNotification", 25, WireBytes().boolean(true),
         "CapsLockStateChangedNotification(isOn: true)", "onCapsLockStateChanged"},
        {make<PluginVoiceInfoNotification>(static_cast<int32_t>(3000000000u), 64, true), "PluginVoiceInfoNotification",
         26, WireBytes().int32(static_cast<int32_t>(3000000000u)).int32(64).boolean(true),
         "PluginVoiceInfoNotification(voiceCount: 3000000000 0xB2D05E00, voiceCapacity: 64 0x00000040, "
         "supportsOverlappingNotes: true)",
         "onPluginVoiceInfo"},
    });
}

TEST(PluginNotificationsTest, aTransportActionPassesAnyValueAndABadBoolIsRefused)
{
    // Repeated here because gtest can run this test alone, without checkCases having filled the
    // registry.
    PluginHostNotification::registerAll();
    // Type 23, instance 1, action -9. The reader hands the number on as it came, so users of
    // getAction must not rely on the reader to filter values.
    SmartPtr<PluginHostNotification> read = readBack(WireBytes().int32(23).int32(1).int32(-9).bytes);
    // The cast is unchecked and relies on type id 23 having produced a TransportActionRequest.
    EXPECT_EQ(static_cast<TransportActionRequest&>(*read).getAction(), -9);

    // Type 25, instance 1, then a bool byte of 2. It must raise an IO error with this text and not
    // count as true.
    std::vector<uint8_t> const badBool = WireBytes().int32(25).int32(1).byte(2).bytes;
    EXPECT_EQ(base::core::testing::ioErrorMessage([&] { readBack(badBool); }), "Unexpected value for bool");
}

// The time 5000000000 needs more than 32 bits (0x12A05F200), so a narrowed write or read would
// show. A parameter id of -1 prints as the unsigned 4294967295, while a time of -1 stays signed.
// An update's body is 4 + 8 + 8 = 20 bytes.
TEST(PluginNotificationsTest, hostParameterAndChannelAccessNotifications)
{
    checkCases({
        {make<UpdateHostParameterNotification>(0, 0.75, int64_t{5000000000}), "UpdateHostParameterNotification", 27,
         WireBytes().int32(0).float64(0.75).int64(5000000000),
         "UpdateHostParameterNotification(hostParameterId: 0 0x00000000, parameterValue: 0.75, "
         "time: 5000000000 0x000000012A05F200)",
         "onUpdateHostParameter"},
        {make<UpdateHostParameterNotification>(-1, 1.0, int64_t{-1}), "UpdateHostParameterNotification", 27,
         WireBytes().int32(-1).float64(1.0).int64(-1),
         "UpdateHostParameterNotification(hostParameterId: 4294967295 0xFFFFFFFF, parameterValue: 1.0, "
         "time: -1 0xFFFFFFFFFFFFFFFF)",
         "onUpdateHostParameter"},
        {make<BeginOrEndEditHostParameterNotification>(11, true, int64_t{42}), "BeginOrEndEditHostParameterNotification",
         28, WireBytes().int32(11).boolean(true).int64(42),
         "BeginOrEndEditHostParameterNotification(hostParameterId: 11 0x0000000B, isBegin: true, "
         "time: 42 0x000000000000002A)",
         "onBeginOrEndEditHostParameter"},
        {make<SetChannelAccessFlagsNotification>(-7), "SetChannelAccessFlagsNotification", 16, WireBytes().int32(-7),
         "SetChannelAccessFlagsNotification(value: -7 0xFFFFFFF9)", "onSetChannelAccessFlags"},
    });
}

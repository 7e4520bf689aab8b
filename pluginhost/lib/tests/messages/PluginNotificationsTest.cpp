// The notification classes: wire forms after the framing, printed forms, reading
// back through the notification registry and dispatch to the listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/Object.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"
#include "plugin/messages/notifications/BeginOrEndEditParameterNotification.h"
#include "plugin/messages/notifications/BusNamesChangedNotification.h"
#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"
#include "plugin/messages/notifications/ClearParameterReferencesNotification.h"
#include "plugin/messages/notifications/DefineKeyNamesNotification.h"
#include "plugin/messages/notifications/DefineRemoteControlsNotification.h"
#include "plugin/messages/notifications/HasGainAdjustmentMeteringNotification.h"
#include "plugin/messages/notifications/HasMiniCurveDisplayNotification.h"
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"
#include "plugin/messages/notifications/MiniCurveDisplayIsDynamicNotification.h"
#include "plugin/messages/notifications/PluginCanceledUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/PluginRealtimeAppliedNotification.h"
#include "plugin/messages/notifications/PluginStartedMakingUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"
#include "plugin/messages/notifications/PluginWindowClosedNotification.h"
#include "plugin/messages/notifications/PluginWindowMovedNotification.h"
#include "plugin/messages/notifications/PluginWindowRaisedByUserNotification.h"
#include "plugin/messages/notifications/PluginWindowSizedNotification.h"
#include "plugin/messages/notifications/RequestRedoNotification.h"
#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"
#include "plugin/messages/notifications/RequestUndoNotification.h"
#include "plugin/messages/notifications/SelectMixerChannerNotification.h"
#include "plugin/messages/notifications/SetChannelAccessFlagsNotification.h"
#include "plugin/messages/notifications/SetWantsPluginProjectLocationNotification.h"
#include "plugin/messages/notifications/SuggestRemoteControlsPageNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/messages/notifications/UpdateAllParametersNotification.h"
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"
#include "plugin/messages/notifications/UpdateNotAutomatableParameterValueNotification.h"
#include "plugin/messages/notifications/UpdateParameterNotification.h"
#include "support/StreamTestSupport.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"
#include "support/WireBytes.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Each use expands to one override that appends the handler's own name, stringized by #, to
// mCalls. The override keyword ties the name and parameter type to a virtual of the listener
// interface, so a renamed handler fails to compile instead of silently recording nothing.
#define RECORD(handler, Class)                                                                                         \
    void handler(Class&) override { mCalls.push_back(#handler); }

// Records which handler each notification calls.
class RecordingListener : public base::core::Object, public PluginHostNotificationListener {
public:
    // The class inherits Object and the listener interface side by side, and this hands out the
    // Object part of the same instance.
    base::core::Object& asObject() override { return *this; }
    RECORD(onUpdateAllParameters, UpdateAllParametersNotification)
    RECORD(onUpdateParameter, UpdateParameterNotification)
    RECORD(onBeginOrEndEditParameter, BeginOrEndEditParameterNotification)
    RECORD(onClearParameterReferences, ClearParameterReferencesNotification)
    RECORD(onUpdateNotAutomatableParameterValue, UpdateNotAutomatableParameterValueNotification)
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
    RECORD(onBusNamesChanged, BusNamesChangedNotification)
    RECORD(onDefineKeyNames, DefineKeyNamesNotification)
    RECORD(onDefineRemoteControls, DefineRemoteControlsNotification)
    RECORD(onSuggestRemoteControlsPage, SuggestRemoteControlsPageNotification)
    RECORD(onHasGainAdjustmentMetering, HasGainAdjustmentMeteringNotification)
    RECORD(onHasMiniCurveDisplay, HasMiniCurveDisplayNotification)
    RECORD(onMiniCurveDisplayIsDynamic, MiniCurveDisplayIsDynamicNotification)
    RECORD(onMiniCurveDisplayData, MiniCurveDisplayDataNotification)
    RECORD(onSetWantsPluginProjectLocation, SetWantsPluginProjectLocationNotification)
    RECORD(onPluginStartedMakingUndoableChange, PluginStartedMakingUndoableChangeNotification)
    RECORD(onPluginCanceledUndoableChange, PluginCanceledUndoableChangeNotification)
    RECORD(onPluginMadeUndoableChange, PluginMadeUndoableChangeNotification)
    RECORD(onRequestUndo, RequestUndoNotification)
    RECORD(onRequestRedo, RequestRedoNotification)

    std::vector<std::string> mCalls;
};

// One notification as built by the host, with what it must write after the type id
// and the instance id, how it prints and which listener handler it calls.
struct Case {
    // Held through the base class so that rows of different classes fit in one list. The const of
    // a Case does not reach the object behind the pointer, so checkCases can still set its
    // instance id.
    SmartPtr<PluginHostNotification> notification;
    char const* typeName;
    // Compared twice: with what the object reports and with what the registry finds under
    // typeName.
    int32_t typeId;
    // The bytes of the class's own fields. The two int32 values before them are added by
    // checkCases, so a class without fields has an empty WireBytes here.
    WireBytes body;
    // Expected from the built object and again from the copy read back.
    std::string printed;
    // Must be spelled as in the RECORD line, because it is compared with the stringized name.
    char const* handler;
};

// The bytes must begin with the type id and the instance id: no class is passed in, so the one to
// build is chosen from the stream.
SmartPtr<PluginHostNotification> readBack(std::vector<uint8_t> const& bytes)
{
    return readWhole(bytes, [](base::core::InputStream& in) { return PluginHostNotification::readNotification(in); });
}

// Gives the whole form, type id and instance id included, which is the same layout that readBack
// takes. The two can therefore be chained to test a round trip.
std::vector<uint8_t> framed(PluginHostNotification const& notification)
{
    return writtenBytes([&](base::core::OutputStream& out) { notification.writeTo(out); });
}

// Checks every property of the pattern for each case: the whole form, the printed
// form, the registry's reading constructor, the dispatch and truncated forms.
void checkCases(std::vector<Case> const& cases)
{
    for (Case const& c : cases) {
        // All rows share the expectations below, so the trace is what ties a failure to a class.
        // Two rows of one class carry the same trace and are told apart by the values in the
        // message.
        SCOPED_TRACE(c.typeName);
        PluginHostNotification& notification = *c.notification;
        // A notification starts with instance id -1. This has to run before the next statement
        // sets 7, so each row needs a freshly built object that has not been through here before.
        EXPECT_EQ(notification.getPluginInstanceId(), -1);
        notification.setPluginInstanceId(7);
        EXPECT_STREQ(notification.getTypeName(), c.typeName);
        EXPECT_EQ(notification.getTypeId(), c.typeId);
        // The lookup by name and the object must agree on the id. A class missing from the
        // registration would show up here.
        EXPECT_EQ(PluginHostMessageRegistry::getNotificationTypeId(c.typeName), c.typeId);
        EXPECT_TRUE(notification.isNotification());
        // A started change is queued ahead of the changes pending when it starts.
        EXPECT_EQ(notification.processesStateChangesFirst(),
                  std::string(c.typeName) != "PluginStartedMakingUndoableChangeNotification");
        // Holds for the two classes named as requests as well, TransportActionRequest and
        // PluginProcessRequest: they are notifications here and nothing waits for an answer.
        EXPECT_FALSE(notification.isSynchronous());
        // The instance id is already 7 at this point but is in none of the expected texts, so
        // printing covers the class's own fields at most.
        EXPECT_EQ(notification.asString().getStdString(), c.printed);

        // For PluginWindowMovedNotification(-20, 300) this gives the int32 values 9, 7, -20 and
        // 300, 16 bytes in all.
        std::vector<uint8_t> const expected = WireBytes().int32(c.typeId).int32(7).append(c.body).bytes;
        // An assertion, because the steps below read these same bytes back. When it fails,
        // checkCases returns and the remaining rows of the list are not run.
        ASSERT_EQ(framed(notification), expected);

        // Reads the hand-built bytes, which the assertion above has shown to equal the written
        // ones.
        SmartPtr<PluginHostNotification> read = readBack(expected);
        EXPECT_STREQ(read->getTypeName(), c.typeName);
        EXPECT_EQ(read->getPluginInstanceId(), 7);
        EXPECT_EQ(read->asString().getStdString(), c.printed);
        // Writing the copy again covers fields that the printed form leaves out.
        // DefineKeyNamesNotification prints empty parentheses, so a lost key name would be visible
        // here and not in asString.
        EXPECT_EQ(framed(*read), expected);

        RecordingListener listener;
        // Objects of these classes that live on the stack get this call straight after
        // construction, before anything else uses them; the later tests do the same.
        listener.allocatedOnStack();
        listener.handleNotification(*read);
        // Compares the whole list, so a second call or an extra handler fails just as a wrong
        // handler does.
        EXPECT_EQ(listener.mCalls, std::vector<std::string>{c.handler});

        // The last argument widens the distance between cuts as the form grows. A 16 byte form
        // gives 16 / 512 + 1 = 1, a cut at each byte, while 5000 bytes give 10. This keeps the
        // number of cuts near 512 at most, which matters for the form with 2048 key names.
        expectEveryTruncationEndsInEndOfStream(
            expected, [](auto& in) { PluginHostNotification::readNotification(in); }, expected.size() / 512 + 1);
    }
}

// Type ids are what the registry gives the classes.
class PluginNotificationsTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Reading by type id and looking up ids by name
    // both depend on the registry being filled.
    static void SetUpTestSuite() { PluginHostNotification::registerAll(); }
};

// T is named by the caller and the argument types are deduced. The result is a pointer to the base
// class, so a braced list of rows can mix classes.
template <class T, class... Args>
SmartPtr<PluginHostNotification> make(Args&&... args)
{
    return SmartPtr<PluginHostNotification>(new T(std::forward<Args>(args)...));
}

} // namespace

// The rows without fields consist of nothing but type id and instance id, 8 bytes. Signed fields
// print as a signed decimal next to their two's complement hex, as in -20 0xFFFFFFEC. The voice
// count is printed unsigned: 3000000000 is passed and written as the int32 -1294967296 but must
// appear as 3000000000 0xB2D05E00.
TEST_F(PluginNotificationsTest, instanceAndWindowNotifications)
{
    // The second PluginMisbehavingNotification row passes a String without text: it is written as
    // a bare int32 0 and printed as a pair of quotes, so the reader has to accept a zero length.
    checkCases({
        {make<PluginWindowMovedNotification>(-20, 300), "PluginWindowMovedNotification", 9,
         WireBytes().int32(-20).int32(300),
         "PluginWindowMovedNotification(x: -20 0xFFFFFFEC, y: 300 0x0000012C)", "onPluginWindowMoved"},
        {make<PluginWindowSizedNotification>(640, 480, true), "PluginWindowSizedNotification", 10,
         WireBytes().int32(640).int32(480).boolean(true),
         "PluginWindowSizedNotification(width: 640 0x00000280, height: 480 0x000001E0, wasResizedByUser: true)",
         "onPluginWindowSized"},
        {make<PluginWindowRaisedByUserNotification>(), "PluginWindowRaisedByUserNotification", 11, WireBytes(),
         "PluginWindowRaisedByUserNotification()", "onPluginWindowRaisedByUser"},
        {make<PluginWindowClosedNotification>(), "PluginWindowClosedNotification", 12, WireBytes(),
         "PluginWindowClosedNotification()", "onPluginWindowClosed"},
        {make<PluginModifiedNotification>(), "PluginModifiedNotification", 13, WireBytes(),
         "PluginModifiedNotification()", "onPluginModified"},
        {make<RequestRestartProcessingNotification>(false), "RequestRestartProcessingNotification", 14,
         WireBytes().boolean(false), "RequestRestartProcessingNotification(skipFades: false)",
         "onRequestRestartProcessing"},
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
        {make<CapsLockStateChangedNotification>(true), "CapsLockStateChangedNotification", 25,
         WireBytes().boolean(true), "CapsLockStateChangedNotification(isOn: true)", "onCapsLockStateChanged"},
        {make<PluginVoiceInfoNotification>(static_cast<int32_t>(3000000000u), 64, true), "PluginVoiceInfoNotification",
         26, WireBytes().int32(static_cast<int32_t>(3000000000u)).int32(64).boolean(true),
         "PluginVoiceInfoNotification(voiceCount: 3000000000 0xB2D05E00, voiceCapacity: 64 0x00000040, "
         "supportsOverlappingNotes: true)",
         "onPluginVoiceInfo"},
    });
}

// Two opposite reading rules: an action is kept as a plain int32 without a range check, while a
// bool has to hold an expected byte.
TEST_F(PluginNotificationsTest, aTransportActionPassesAnyValueAndABadBoolIsRefused)
{
    // The three values are type id 23, instance id 1 and the action -9, which is no action the
    // sender would name.
    SmartPtr<PluginHostNotification> read = readBack(WireBytes().int32(23).int32(1).int32(-9).bytes);
    // The cast relies on type id 23 standing for TransportActionRequest, as the table in the test
    // above establishes.
    EXPECT_EQ(static_cast<TransportActionRequest&>(*read).getAction(), -9);

    // Type id 25 is CapsLockStateChangedNotification, whose single field is a one byte bool; the
    // byte 2 stands in its place.
    std::vector<uint8_t> const badBool = WireBytes().int32(25).int32(1).byte(2).bytes;
    // Reading has to throw instead of taking a nonzero byte as true.
    EXPECT_EQ(base::core::testing::ioErrorMessage([&] { readBack(badBool); }), "Unexpected value for bool");
}

// Covers the edges of the number formats. Host parameter id -1 travels as int32 -1 but prints
// unsigned as 4294967295, while time stays signed and prints -1 with sixteen hex digits. The time
// 5000000000 is 0x12A05F200 and needs more than 32 bits, so a time cut to an int32 would not
// match.
TEST_F(PluginNotificationsTest, hostParameterAndChannelAccessNotifications)
{
    // An UpdateHostParameterNotification body is 4 + 8 + 8 = 20 bytes, so its whole form has 28.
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
        {make<BeginOrEndEditHostParameterNotification>(11, true, int64_t{42}),
         "BeginOrEndEditHostParameterNotification", 28, WireBytes().int32(11).boolean(true).int64(42),
         "BeginOrEndEditHostParameterNotification(hostParameterId: 11 0x0000000B, isBegin: true, "
         "time: 42 0x000000000000002A)",
         "onBeginOrEndEditHostParameter"},
        {make<SetChannelAccessFlagsNotification>(-7), "SetChannelAccessFlagsNotification", 16, WireBytes().int32(-7),
         "SetChannelAccessFlagsNotification(value: -7 0xFFFFFFF9)", "onSetChannelAccessFlags"},
    });
}

namespace {

// The names of the keys that have one: "C-1" style texts for keys 60 and 61 of channel 0.
base::core::String someKeyNames(int32_t channel, int32_t key)
{
    // Key 60 of channel 1 has no name, so a writer that ignored the channel would put names in
    // places where keyNameBody expects empty ones.
    if (channel == 0 && (key == 60 || key == 61)) {
        return String(key == 60 ? "C3" : "C#3");
    }
    // A String without text, whereas keyNameBody writes "" for these keys. The rows match just
    // because both come out as the same bytes.
    return String();
}

// Builds the expected body for someKeyNames: 16 channels of 128 keys, 2048 texts, when perChannel
// is set, otherwise the 128 of channel 0.
WireBytes keyNameBody(bool perChannel)
{
    WireBytes body;
    // The first bool says that names follow, the second whether they cover all channels. A
    // notification without names writes a single false and stops there.
    body.boolean(true).boolean(perChannel);
    // The index is channel * 128 + key. Indexes 60 and 61 are therefore channel 0 in both forms;
    // key 60 of channel 1 would be index 188 and stays empty.
    for (int32_t i = 0; i < (perChannel ? 2048 : 128); ++i) {
        body.text(i == 60 ? "C3" : i == 61 ? "C#3" : "");
    }
    return body;
}

} // namespace

// Apart from SuggestRemoteControlsPageNotification these classes print empty parentheses even when
// they carry data, so the byte comparisons in checkCases are what test their content.
TEST_F(PluginNotificationsTest, busKeyNameRemoteControlAndDisplayNotifications)
{
    // Kept under its own type to reach addRenamedOutputBus. The first row then makes a second
    // SmartPtr from the raw pointer, which relies on the reference count being part of the object.
    SmartPtr<BusNamesChangedNotification> renamed(new BusNamesChangedNotification());
    // Written as 0 input entries, 1 output entry, bus index 1 and the text. Inputs come first, so
    // swapping the two lists would change the bytes.
    renamed->addRenamedOutputBus(1, String("Side B"));
    // The eight parameter ids are preceded by their count, and the last is negative to show that
    // ids are signed. The default page next to this one in the table is written as four zeros: its
    // number, two missing texts and an id count of 0.
    RemoteControlsPage page{3, String("Main"), String("Filter"), {1, 2, 3, 4, 5, 6, 7, -8}};
    // The values are unsigned 16 bit numbers. The table spells their bytes through int16, so 65535
    // appears there as -1 and 32768 as -32768.
    MiniCurveDisplayCurve curve{0, {0, 65535, 32768}};
    checkCases({
        {SmartPtr<PluginHostNotification>(renamed.get()), "BusNamesChangedNotification", 19,
         WireBytes().int32(0).int32(1).int32(1).text("Side B"), "BusNamesChangedNotification()", "onBusNamesChanged"},
        {make<BusNamesChangedNotification>(), "BusNamesChangedNotification", 19, WireBytes().int32(0).int32(0),
         "BusNamesChangedNotification()", "onBusNamesChanged"},
        {make<DefineKeyNamesNotification>(), "DefineKeyNamesNotification", 20, WireBytes().boolean(false),
         "DefineKeyNamesNotification()", "onDefineKeyNames"},
        {make<DefineKeyNamesNotification>(false, someKeyNames), "DefineKeyNamesNotification", 20, keyNameBody(false),
         "DefineKeyNamesNotification()", "onDefineKeyNames"},
        {make<DefineKeyNamesNotification>(true, someKeyNames), "DefineKeyNamesNotification", 20, keyNameBody(true),
         "DefineKeyNamesNotification()", "onDefineKeyNames"},
        {make<DefineRemoteControlsNotification>(std::vector<RemoteControlsPage>{}), "DefineRemoteControlsNotification",
         21, WireBytes().int32(0), "DefineRemoteControlsNotification()", "onDefineRemoteControls"},
        {make<DefineRemoteControlsNotification>(std::vector<RemoteControlsPage>{page, RemoteControlsPage{}}),
         "DefineRemoteControlsNotification", 21,
         WireBytes()
             .int32(2)
             .int32(3).text("Main").text("Filter").int32(8)
             .int32(1).int32(2).int32(3).int32(4).int32(5).int32(6).int32(7).int32(-8)
             .int32(0).int32(0).int32(0).int32(0),
         "DefineRemoteControlsNotification()", "onDefineRemoteControls"},
        {make<SuggestRemoteControlsPageNotification>(-4), "SuggestRemoteControlsPageNotification", 22,
         WireBytes().int32(-4), "SuggestRemoteControlsPageNotification(pagesId: -4 0xFFFFFFFC)",
         "onSuggestRemoteControlsPage"},
        {make<HasGainAdjustmentMeteringNotification>(true), "HasGainAdjustmentMeteringNotification", 36,
         WireBytes().boolean(true), "HasGainAdjustmentMeteringNotification()", "onHasGainAdjustmentMetering"},
        {make<HasMiniCurveDisplayNotification>(true), "HasMiniCurveDisplayNotification", 37, WireBytes().boolean(true),
         "HasMiniCurveDisplayNotification()", "onHasMiniCurveDisplay"},
        {make<MiniCurveDisplayIsDynamicNotification>(false), "MiniCurveDisplayIsDynamicNotification", 38,
         WireBytes().boolean(false), "MiniCurveDisplayIsDynamicNotification()", "onMiniCurveDisplayIsDynamic"},
        {make<MiniCurveDisplayDataNotification>(std::vector<MiniCurveDisplayCurve>{curve}),
         "MiniCurveDisplayDataNotification", 39,
         WireBytes().int32(1).int32(0).int32(3).int16(0).int16(-1).int16(-32768), "MiniCurveDisplayDataNotification()",
         "onMiniCurveDisplayData"},
        {make<SetWantsPluginProjectLocationNotification>(true), "SetWantsPluginProjectLocationNotification", 40,
         WireBytes().boolean(true), "SetWantsPluginProjectLocationNotification()", "onSetWantsPluginProjectLocation"},
    });
}

// The names are fetched in the constructor, not on demand, so the number of calls can be checked
// as soon as the object exists.
TEST_F(PluginNotificationsTest, keyNamesAreAskedOnlyForTheChannelsThatTravel)
{
    int calls = 0;
    auto count = [&calls](int32_t channel, int32_t key) {
        ++calls;
        return someKeyNames(channel, key);
    };
    DefineKeyNamesNotification channelZero(false, count);
    channelZero.allocatedOnStack();
    // With perChannel false, channel 0 alone is asked: 128 calls, one for each key.
    EXPECT_EQ(calls, 128);
    EXPECT_TRUE(channelZero.hasNames());
    EXPECT_EQ(channelZero.getKeyName(0, 61).getStdString(), "C#3");
    // Channel 16 is one past the last of the 16 and key -1 is below the first. Both give an empty
    // name instead of an access outside the table.
    EXPECT_EQ(channelZero.getKeyName(16, 0).getLength(), 0u);
    EXPECT_EQ(channelZero.getKeyName(0, -1).getLength(), 0u);

    // Both callbacks count in the same variable, so it is cleared before the second object is
    // built.
    calls = 0;
    // Returns an empty text for each key, unlike someKeyNames, which returns a String without any.
    // Neither counts as a name.
    DefineKeyNamesNotification unnamed(true, [&calls](int32_t, int32_t) {
        ++calls;
        return String("");
    });
    unnamed.allocatedOnStack();
    // All 16 * 128 keys have to be asked before it is known that none has a name.
    EXPECT_EQ(calls, 2048);
    EXPECT_FALSE(unnamed.hasNames());
    unnamed.setPluginInstanceId(1);
    // Although perChannel was true, the body shrinks to the single false byte: no second bool and
    // no 2048 empty texts.
    EXPECT_EQ(framed(unnamed), WireBytes().int32(20).int32(1).boolean(false).bytes);
}

TEST_F(PluginNotificationsTest, renamedBusesAreThoseWhoseNameDiffersAsText)
{
    // Makes a bus list from names alone, so that the old and new lists below differ in nothing but
    // their names and lengths.
    auto buses = [](std::vector<String> const& names) {
        PluginIOState::Buses result;
        for (String const& name : names) {
            // The arguments are evaluated before the element is added. The first bus thus gets
            // index 0 and true from result.empty(), the second index 1 and false.
            result.emplace_back(new PluginAudioBus(name, static_cast<int32_t>(result.size()), 1, result.empty()));
        }
        return result;
    };
    // The old state: inputs "In" and one without a name, outputs "Out" and "Side".
    PluginIOState current(buses({String("In"), String()}), buses({String("Out"), String("Side")}), false, false, false,
                          false, 0);
    BusNamesChangedNotification notification;
    notification.allocatedOnStack();
    // A missing name that became empty is no change; a bus beyond the old list is
    // compared with no name.
    notification.addRenamedBuses(current, buses({String("In"), String("")}),
                                 buses({String("Out"), String("Side B"), String("Extra")}));
    // "In" is unchanged, and the nameless second input became "", which compares equal as text.
    EXPECT_TRUE(notification.getRenamedInputBuses().empty());
    // "Out" is unchanged, "Side" became "Side B" and "Extra" is new, which leaves two entries. The
    // assertion protects the indexing below.
    ASSERT_EQ(notification.getRenamedOutputBuses().size(), 2u);
    // An entry keeps the position of its bus in the full list: entry 0 is bus 1, because the
    // unchanged bus 0 was skipped.
    EXPECT_EQ(notification.getRenamedOutputBuses()[0]->getBusIndex(), 1);
    EXPECT_EQ(notification.getRenamedOutputBuses()[0]->getName().getStdString(), "Side B");
    EXPECT_EQ(notification.getRenamedOutputBuses()[1]->getBusIndex(), 2);
    EXPECT_TRUE(notification.hasRenamedBuses());
}

// A count read from the stream must not be believed before its elements arrive. Negative ones are
// refused by value, while large ones simply run out of bytes.
TEST_F(PluginNotificationsTest, hostileCountsAreRefusedOrEndTheStreamWithoutReserving)
{
    // Hides the Case of the shared table inside this test; these rows expect an error message, not
    // a successful round trip.
    struct Case {
        char const* what;
        // A whole form with type id and instance id 1, broken off at or shortly after the bad
        // count.
        WireBytes bytes;
        char const* message;
    };
    // In the second row the page count 1, the number 3 and the two texts are valid, so the reader
    // gets as far as the parameter id count -2. The huge value count is followed by one int16:
    // reserving room for 2147483647 values first would ask for about 4 GB, and a failed allocation
    // would not give the expected stream error.
    Case const cases[] = {
        {"negative page count", WireBytes().int32(21).int32(1).int32(-1), "Negative element count: -1"},
        {"negative parameter id count",
         WireBytes().int32(21).int32(1).int32(1).int32(3).text("p").text("").int32(-2), "Negative element count: -2"},
        {"negative curve count", WireBytes().int32(39).int32(1).int32(-3), "Negative element count: -3"},
        {"negative value count", WireBytes().int32(39).int32(1).int32(1).int32(0).int32(-2147483647 - 1),
         "Negative element count: -2147483648"},
        {"huge page count", WireBytes().int32(21).int32(1).int32(2147483647), "End of stream"},
        {"huge value count", WireBytes().int32(39).int32(1).int32(1).int32(0).int32(2147483647).int16(1),
         "End of stream"},
    };
    for (Case const& c : cases) {
        // The row's description is added to the failure text, as no trace is set here.
        EXPECT_EQ(base::core::testing::ioErrorMessage([&] { readBack(c.bytes.bytes); }), c.message) << c.what;
    }

    // Bus entry counts below 1 are no entries.
    SmartPtr<PluginHostNotification> read = readBack(WireBytes().int32(19).int32(1).int32(-1).int32(0).bytes);
    // The entry counts were -1 for inputs and 0 for outputs. Unlike the element counts above, the
    // negative one is accepted and the read succeeds.
    EXPECT_FALSE(static_cast<BusNamesChangedNotification&>(*read).hasRenamedBuses());
}

// The plugin's own parameters, as opposed to host parameters. Values travel as float64, except in
// UpdateNotAutomatableParameterValueNotification, which writes a float32.
TEST_F(PluginNotificationsTest, parameterNotifications)
{
    SmartPtr<PluginInstanceState> state(new PluginInstanceState());
    // One program makes the state's body more than zeros and false flags: it shows up as the count
    // 1 and the text "Init".
    state->addProgram(String("Init"));
    // 0.1f has to print as 0.1. Printing it after widening to double would show the float's
    // rounding error, 0.10000000149.
    checkCases({
        {make<UpdateAllParametersNotification>(state), "UpdateAllParametersNotification", 1,
         WireBytes()
             .int32(0).int32(0).boolean(false).int32(1).text("Init")
             .boolean(false).boolean(false).boolean(false).boolean(false),
         "UpdateAllParametersNotification()", "onUpdateAllParameters"},
        {make<UpdateParameterNotification>(3, 0.5, int64_t{42}), "UpdateParameterNotification", 2,
         WireBytes().int32(3).float64(0.5).int64(42),
         "UpdateParameterNotification(parameterIndex: 3 0x00000003, parameterValue: 0.5, time: 42 0x000000000000002A)",
         "onUpdateParameter"},
        {make<UpdateParameterNotification>(0, 1.0, int64_t{0}), "UpdateParameterNotification", 2,
         WireBytes().int32(0).float64(1.0).int64(0),
         "UpdateParameterNotification(parameterIndex: 0 0x00000000, parameterValue: 1.0, time: 0 0x0000000000000000)",
         "onUpdateParameter"},
        {make<BeginOrEndEditParameterNotification>(2, false, int64_t{7}), "BeginOrEndEditParameterNotification", 3,
         WireBytes().int32(2).boolean(false).int64(7),
         "BeginOrEndEditParameterNotification(parameterIndex: 2 0x00000002, isBegin: false, "
         "time: 7 0x0000000000000007)",
         "onBeginOrEndEditParameter"},
        {make<ClearParameterReferencesNotification>(4, true, false), "ClearParameterReferencesNotification", 4,
         WireBytes().int32(4).boolean(true).boolean(false),
         "ClearParameterReferencesNotification(parameterIndex: 4 0x00000004, clearModulations: true, "
         "clearAutomations: false)",
         "onClearParameterReferences"},
        {make<UpdateNotAutomatableParameterValueNotification>(12, 0.1f),
         "UpdateNotAutomatableParameterValueNotification", 8, WireBytes().int32(12).float32(0.1f),
         "UpdateNotAutomatableParameterValueNotification(pluginParameterIndex: 12 0x0000000C, normalizedValue: 0.1)",
         "onUpdateNotAutomatableParameterValue"},
    });
}

// Sends notifications through a connected handler and compares what the engine side decoded, where
// the other tests stay within memory streams.
TEST_F(PluginNotificationsTest, aResponseBatchOfNotificationsCrossesTheRealPipesWhole)
{
    ensureDisplay();
    SmartPtr<PluginHost> host = PluginHost::create();
    TestEngine engine;
    SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
    // Everything below goes through the handler, so the test ends here when the connection fails.
    ASSERT_TRUE(handler);

    // One of each shape, the longest forms among them, in one batch.
    SmartPtr<PluginInstanceState> state(new PluginInstanceState());
    state->addProgram(String("Init"));
    // The list mixes long and short bodies: 2048 key names and 128 curve values sit between small
    // forms, and the last one has no body at all. That last one is still decoded correctly only if
    // each body before it was consumed exactly.
    std::vector<SmartPtr<PluginHostNotification>> const sent{
        make<UpdateAllParametersNotification>(state),
        make<UpdateParameterNotification>(3, 0.5, int64_t{42}),
        make<DefineKeyNamesNotification>(true, someKeyNames),
        make<PluginMisbehavingNotification>(String("calling process from the main thread")),
        make<UpdateHostParameterNotification>(-1, 0.25, int64_t{9}),
        make<MiniCurveDisplayDataNotification>(std::vector<MiniCurveDisplayCurve>{{0, std::vector<uint16_t>(128, 7)}}),
        make<PluginWindowClosedNotification>(),
    };
    for (SmartPtr<PluginHostNotification> const& notification : sent) {
        // Set before queueing, as the id is part of the written form; 5 differs from the initial
        // -1, so an id that was not carried over is noticed.
        notification->setPluginInstanceId(5);
        handler->queueResponse(notification);
    }
    // Queueing collects the notifications, and this call sends them off together, which is why one
    // batch of the full size is expected below.
    handler->sendPendingResponses();

    std::optional<TestEngine::Batch> batch = engine.nextBatch();
    ASSERT_TRUE(batch);
    // The loop indexes the batch by the positions in sent, so the sizes must agree first. Order
    // counts too: response i is compared with notification i.
    ASSERT_EQ(batch->size(), sent.size());
    // Each read back whole: a misread body would shift every later one.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        TestEngine::Response const& response = (*batch)[i];
        EXPECT_TRUE(response.notification);
        EXPECT_EQ(response.typeId, sent[i]->getTypeId());
        EXPECT_EQ(response.instanceId, 5);
        // The key names and curve values do not appear in the printed text. For those two the
        // check here is that type, instance and everything after them still line up.
        EXPECT_EQ(response.printed, sent[i]->asString().getStdString());
    }

    // The order matters: the reader is stopped while the handler still exists, then the reference
    // is dropped, and the audio thread contexts are shut down last.
    handler->stopRequestReader();
    handler = nullptr;
    PluginAudioThreadContextManager::shutdown();
}

// PluginStartedMakingUndoableChangeNotification is the one class for which checkCases expects
// processesStateChangesFirst to be false.
TEST_F(PluginNotificationsTest, undoNotifications)
{
    // Change ids are unsigned: 4294967295 is written as the same four bytes as int32 -1 and must
    // print as 4294967295 0xFFFFFFFF. The body holds the name, then changeId, then fromChangeId;
    // the values 7 and 6 differ so that swapped ids would be caught.
    checkCases({
        {make<PluginStartedMakingUndoableChangeNotification>(), "PluginStartedMakingUndoableChangeNotification", 29,
         WireBytes(), "PluginStartedMakingUndoableChangeNotification()", "onPluginStartedMakingUndoableChange"},
        {make<PluginCanceledUndoableChangeNotification>(), "PluginCanceledUndoableChangeNotification", 30, WireBytes(),
         "PluginCanceledUndoableChangeNotification()", "onPluginCanceledUndoableChange"},
        {make<PluginMadeUndoableChangeNotification>(String("Change Gain"), 7u, 6u), "PluginMadeUndoableChangeNotification",
         31, WireBytes().text("Change Gain").int32(7).int32(6),
         "PluginMadeUndoableChangeNotification(changeName: \"Change Gain\", changeId: 7 0x00000007, fromChangeId: 6 "
         "0x00000006)",
         "onPluginMadeUndoableChange"},
        {make<PluginMadeUndoableChangeNotification>(String(), 4294967295u, 0u), "PluginMadeUndoableChangeNotification", 31,
         WireBytes().int32(0).int32(-1).int32(0),
         "PluginMadeUndoableChangeNotification(changeName: \"\", changeId: 4294967295 0xFFFFFFFF, fromChangeId: 0 "
         "0x00000000)",
         "onPluginMadeUndoableChange"},
        {make<RequestUndoNotification>(), "RequestUndoNotification", 33, WireBytes(), "RequestUndoNotification()",
         "onRequestUndo"},
        {make<RequestRedoNotification>(), "RequestRedoNotification", 34, WireBytes(), "RequestRedoNotification()",
         "onRequestRedo"},
    });
}

// The message classes of the engine connection without a connection: registries,
// wire framing, printed forms and the reply path.
#include <gtest/gtest.h>

#include <set>

#include "base/core/EndianMode.h"
#include "base/core/IOException.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/messages/PluginHostErrorReply.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostVoidReply.h"
#include "plugin/messages/replies/PluginUnloadedReply.h"
#include "plugin/messages/requests/MiniCurveDisplayIsObservedRequest.h"
#include "plugin/messages/requests/PingRequest.h"
#include "plugin/messages/requests/SetIsComputerKeyboardNoteInputEnabledRequest.h"
#include "plugin/messages/requests/SetPluginProjectLocationRequest.h"
#include "plugin/messages/requests/UnloadPluginRequest.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"
#include "support/WireBytes.h"

using base::core::EndianMode;
using base::core::SmartPtr;
using base::core::String;
using Registry = PluginHostMessageRegistry;

namespace {

// A notification with a chosen type id and one int32 field.
class TestNotification : public PluginHostNotification {
public:
    // The type id is free to choose, so a test can act as a parameter update (2) or as any other
    // type without needing the real class.
    TestNotification(int32_t typeId, int32_t instanceId, bool synchronous = false)
        : mTypeId(typeId), mSynchronous(synchronous)
    {
        _pluginInstanceId = instanceId;
    }
    int32_t getTypeId() const override { return mTypeId; }
    char const* getTypeName() const override { return "TestNotification"; }
    // Left empty because these tests look at the written bytes and the printed name, not at a
    // listener.
    void dispatchTo(PluginHostNotificationListener&) override {}
    bool isSynchronous() const override { return mSynchronous; }
    void writeTo(base::core::OutputStream& out) const override
    {
        // The base class writes the type id and the instance id. They must come first, before the
        // field of the class.
        PluginHostNotification::writeTo(out);
        // Four different bytes, so a wrong byte order would show: little-endian puts them out as
        // 4, 3, 2, 1.
        out.writeInt32(0x01020304);
    }

private:
    int32_t mTypeId;
    bool mSynchronous;
};

// Reads one request; `next` receives the byte after it, or -1 at the end.
SmartPtr<PluginHostRequest> readRequest(std::vector<uint8_t> const& bytes, int* next = nullptr)
{
    base::core::VectorInputStream in(&bytes, nullptr, EndianMode::LittleEndian);
    // No handler is given. A test that runs the request and wants its reply sets one afterwards
    // with setHandler.
    SmartPtr<PluginHostRequest> request = PluginHostRequest::readRequest(nullptr, in);
    // Reading one byte more shows whether the request took exactly its own bytes. At the end of
    // the data the stream throws, which is turned into -1.
    if (next != nullptr) {
        try {
            *next = in.readByte();
        } catch (base::core::IOException const&) {
            *next = -1;
        }
    }
    return request;
}

// Returns the message of the IOException, or "no failure" when the bytes read well, so that a
// missing error shows in the comparison.
std::string readFailure(std::vector<uint8_t> const& bytes)
{
    try {
        readRequest(bytes);
    } catch (base::core::IOException const& e) {
        return e.getMessage().getStdString();
    }
    return "no failure";
}

class PluginHostMessageTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Reading needs the registries, because the
    // class to build is found by the type id.
    static void SetUpTestSuite()
    {
        PluginHostRequest::registerAll();
        PluginHostNotification::registerAll();
    }
};

} // namespace

TEST_F(PluginHostMessageTest, theRegistriesHoldTheProtocolInOrderOnce)
{
    // SetUpTestSuite has already registered everything. If a second call added entries, the sizes
    // below would be doubled.
    PluginHostRequest::registerAll(); // again: changes nothing
    PluginHostNotification::registerAll();
    std::vector<Registry::RequestType> const& requests = Registry::getRequestTypes();
    std::vector<Registry::NotificationType> const& notifications = Registry::getNotificationTypes();
    ASSERT_EQ(requests.size(), 48u);
    ASSERT_EQ(notifications.size(), 40u);

    std::set<std::string> names;
    std::vector<int32_t> withReply;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Registry::RequestType const& type = requests[i];
        // Ids start at 1 and have no gaps, so the entry at index 0 has id 1 and the last one id
        // 48. Inserting a type in the middle would shift all those after it on the wire.
        EXPECT_EQ(type.id, static_cast<int32_t>(i + 1));
        names.insert(type.typeName);
        if ((type.flags & Registry::RequestType::ExpectsReply) != 0) {
            withReply.push_back(type.id);
        }
        // An entry may have no creator. Its id, name and flags are still checked, but there is no
        // object to compare them with.
        if (type.creator == nullptr) {
            continue;
        }
        // A class that is built answers as its entry says.
        SmartPtr<PluginHostRequest> request(type.creator(nullptr));
        SCOPED_TRACE(type.typeName);
        EXPECT_EQ(request->getTypeId(), type.id);
        EXPECT_STREQ(request->getTypeName(), type.typeName);
    }
    // A set drops duplicates, so 48 names mean that no two request types share one.
    EXPECT_EQ(names.size(), 48u);
    // For these types a request id follows the type id on the wire. A wrong flag would make the
    // reader take the wrong number of bytes and lose its place in the batch.
    EXPECT_EQ(withReply, (std::vector<int32_t>{1, 13, 20, 21, 23, 24, 27, 28, 32, 33, 37}));
    // A few fixed names pin down the order: the loop above checks only that ids and positions
    // agree, which would still hold if two entries changed places.
    EXPECT_EQ(Registry::getRequestTypeId("CreatePluginInstanceRequest"), 1);
    EXPECT_EQ(Registry::getRequestTypeId("CreatedContextMenuRequest"), 25);
    EXPECT_EQ(Registry::getRequestTypeId("ShutdownRequest"), 31);
    EXPECT_EQ(Registry::getRequestTypeId("MiniCurveDisplayIsObservedRequest"), 48);
    EXPECT_EQ(MiniCurveDisplayIsObservedRequest::sTypeId, 48);

    EXPECT_EQ(Registry::getNotificationTypeId("UpdateAllParametersNotification"), 1);
    EXPECT_EQ(Registry::getNotificationTypeId("UpdateParameterNotification"), 2);
    EXPECT_EQ(Registry::getNotificationTypeId("SelectMixerChannerNotification"), 18);
    EXPECT_EQ(Registry::getNotificationTypeId("TransportActionRequest"), 23);
    EXPECT_EQ(Registry::getNotificationTypeId("SetWantsPluginProjectLocationNotification"), 40);
    for (Registry::NotificationType const& type : notifications) {
        bool const synchronous = (type.flags & Registry::NotificationType::Synchronous) != 0;
        bool const stateFirst = (type.flags & Registry::NotificationType::ProcessesStateChangesFirst) != 0;
        // Type 5 is the only synchronous notification and, in the next check, type 29 the only one
        // that does not process state changes first.
        EXPECT_EQ(synchronous, type.id == 5) << type.typeName;
        EXPECT_EQ(stateFirst, type.id != 29) << type.typeName;
    }
}

TEST_F(PluginHostMessageTest, readingARequestTakesTheRequestIdOnlyWhereAReplyIsExpected)
{
    int next = 0;
    // Type 32 expects a reply, so 77 is taken as its request id. Nothing else belongs to a ping,
    // and 0xEE is left for the next reader.
    SmartPtr<PluginHostRequest> ping = readRequest(WireBytes().int32(32).int32(77).byte(0xEE).bytes, &next);
    EXPECT_STREQ(ping->getTypeName(), "PingRequest");
    EXPECT_EQ(ping->getRequestId(), 77);
    EXPECT_EQ(next, 0xEE);

    // Type 28 expects a reply too: 5 is the request id and 9 the instance. The data ends there,
    // hence the -1.
    SmartPtr<PluginHostRequest> unload = readRequest(WireBytes().int32(28).int32(5).int32(9).bytes, &next);
    EXPECT_EQ(unload->getRequestId(), 5);
    EXPECT_TRUE(unload->isForPluginInstance(9));
    EXPECT_EQ(next, -1);

    // Type 29 expects no reply, so the 9 right after the type is already the instance, and the
    // request id stays at -1.
    SmartPtr<PluginHostRequest> destroy = readRequest(WireBytes().int32(29).int32(9).byte(0xEE).bytes, &next);
    EXPECT_EQ(destroy->getRequestId(), -1);
    EXPECT_TRUE(destroy->isForPluginInstance(9));
    EXPECT_EQ(next, 0xEE);

    // Valid ids run from 1 to 48, so 0 and 49 are the nearest values outside and -3 stands for the
    // negative ones.
    EXPECT_EQ(readFailure(WireBytes().int32(0).bytes), "Unknown request type 0");
    EXPECT_EQ(readFailure(WireBytes().int32(-3).bytes), "Unknown request type -3");
    EXPECT_EQ(readFailure(WireBytes().int32(49).bytes), "Unknown request type 49");
    // A menu item of an unknown kind spoils the request and with it the batch.
    EXPECT_EQ(readFailure(WireBytes().int32(25).int32(1).int32(1).int32(4).bytes), "Unknown context menu item info kind");
    // A bool on the wire is 0 or 1. Any other byte is an error and is not taken as true.
    EXPECT_EQ(readFailure(WireBytes().int32(36).byte(2).bytes), "Unexpected value for bool");
    // The type says that a request id follows, but the data ends before it.
    EXPECT_EQ(readFailure(WireBytes().int32(32).bytes), "End of stream");

    // The valid notification ids are 1 to 40, so these two lie just outside on either side.
    for (int32_t id : {0, 41}) {
        // The stream gets a pointer to the vector, so the vector needs a name and must outlive the
        // stream.
        std::vector<uint8_t> const bytes = WireBytes().int32(id).int32(3).bytes;
        base::core::VectorInputStream in(&bytes, nullptr, EndianMode::LittleEndian);
        try {
            PluginHostNotification::readNotification(in);
            // Reached only if nothing was thrown; without it an accepted id would pass unnoticed.
            ADD_FAILURE() << id;
        } catch (base::core::IOException const& e) {
            std::string const message = e.getMessage().getStdString();
            // Searching backwards from position 0 finds the text only at the very start, so
            // whatever follows it in the message does not matter.
            EXPECT_EQ(message.rfind("Unknown notification type", 0), 0u) << message;
        }
    }
}

TEST_F(PluginHostMessageTest, aResponseBatchFramesNotificationsAndRepliesApart)
{
    SmartPtr<PluginHostRequest> ping(new PingRequest());
    ping->setRequestId(9);
    SmartPtr<PluginHostRequest> unload(new UnloadPluginRequest());
    unload->setRequestId(3);
    SmartPtr<PluginHostReply> voidReply(new PluginHostVoidReply());
    // The reply takes its request id from the request it is tied to, here 9. On the wire that id
    // is what lets the engine match the two.
    voidReply->setRequest(ping.get());
    SmartPtr<PluginHostReply> errorReply(new PluginHostErrorReply(String("no")));
    errorReply->setRequest(unload.get());
    // Two replies are tied to the same request, so the error form and the success form can be
    // compared under one id, 3.
    SmartPtr<PluginHostReply> unloaded(new PluginUnloadedReply(4));
    unloaded->setRequest(unload.get());

    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, EndianMode::LittleEndian);
    RemotePluginHostProxyHandler::writeResponseBatch(
        out, {SmartPtr<PluginHostResponse>(new TestNotification(2, 5)), SmartPtr<PluginHostResponse>(voidReply.get()),
              SmartPtr<PluginHostResponse>(errorReply.get()), SmartPtr<PluginHostResponse>(unloaded.get())});
    // After the count of 4, a notification starts with 0 in the place where a reply has its
    // request id. A reply goes on with a success byte, and a failed one with the length and text
    // of its message. The unloaded reply ends after that byte: its instance id 4 is printed but
    // not written.
    std::vector<uint8_t> const expected = WireBytes()
                                              .int32(4)
                                              .int32(0).int32(2).int32(5).int32(0x01020304)
                                              .int32(9).byte(1)
                                              .int32(3).byte(0).int32(2).byte('n').byte('o')
                                              .int32(3).byte(1)
                                              .bytes;
    EXPECT_EQ(bytes, expected);
}

TEST_F(PluginHostMessageTest, messagesPrintTheirNamesAndArguments)
{
    SmartPtr<PluginHostRequest> unload(new UnloadPluginRequest());
    static_cast<UnloadPluginRequest&>(*unload).setPluginInstanceId(4);
    SmartPtr<PluginHostReply> unloaded(new PluginUnloadedReply(4));
    EXPECT_EQ(unloaded->asString().getStdString(), "PluginUnloadedReply(instanceId: 4 0x00000004)");
    // Tying the reply to its request adds the second half of the printed form. The same object was
    // printed without it just before.
    unloaded->setRequest(unload.get());
    EXPECT_EQ(unloaded->asString().getStdString(),
              "PluginUnloadedReply(instanceId: 4 0x00000004) to request UnloadPluginRequest(pluginInstanceId: 4 0x00000004)");

    SmartPtr<PluginHostReply> error(new PluginHostErrorReply(String("Could not load preset: gone")));
    EXPECT_EQ(error->asString().getStdString(), "PluginHostErroyReply(errorMessage: \"Could not load preset: gone\")");

    MiniCurveDisplayIsObservedRequest observed;
    observed.allocatedOnStack();
    observed.setPluginInstanceId(-7);
    observed.setValue(true);
    // The hexadecimal part shows the 32 bits of the number, so -7 appears as 0xFFFFFFF9.
    EXPECT_EQ(observed.asString().getStdString(),
              "MiniCurveDisplayIsObservedRequest(pluginInstanceId: -7 0xFFFFFFF9, value: true)");
    SetIsComputerKeyboardNoteInputEnabledRequest keyboard;
    keyboard.allocatedOnStack();
    keyboard.setEnabled(true);
    // The flag set above is not part of the printed form, unlike the value of the request before
    // it.
    EXPECT_EQ(keyboard.asString().getStdString(), "SetIsComputerKeyboardNoteInputEnabledRequest()");
}

TEST_F(PluginHostMessageTest, aProjectLocationKeepsTheLowBytesAndTreatsACountBelowOneAsEmpty)
{
    std::vector<uint8_t> bytes;
    {
        base::core::VectorOutputStream out(&bytes, nullptr, EndianMode::LittleEndian);
        // The type id 46, the instance id 3 and the number of elements, which is an int16 and not
        // an int32 as elsewhere.
        out.writeInt32(46);
        out.writeInt32(3);
        out.writeInt16(2);
        for (int element = 0; element < 2; ++element) {
            out.writeBinaryString(String(element == 0 ? "track-1" : "group"));
            out.writeBinaryString(String(element == 0 ? "Drums" : ""));
            out.writeInt32(element == 0 ? -1 : 7);
            // The kind travels as an int16, but only its low byte is kept: 300 - 256 = 44.
            out.writeInt16(element == 0 ? 300 : 2);
            out.writeBool(element == 1);
            // The color components are cut in the same way: 258 becomes 2 and -1 becomes 255,
            // while 255 and 16 fit and stay.
            for (int16_t component : {255, 258, -1, 16}) {
                out.writeInt16(component);
            }
        }
    }
    SmartPtr<PluginHostRequest> read = readRequest(bytes);
    // The cast is unchecked and relies on type 46 having built this class.
    auto const& request = static_cast<SetPluginProjectLocationRequest const&>(*read);
    ASSERT_EQ(request.getElements().size(), 2u);
    PluginProjectLocationElement const& track = request.getElements()[0];
    EXPECT_EQ(track.id.getStdString(), "track-1");
    EXPECT_EQ(track.name.getStdString(), "Drums");
    // The index is a full int32, so -1 survives, unlike the narrowed fields next to it.
    EXPECT_EQ(track.index, -1);
    EXPECT_EQ(track.kind, 44);
    EXPECT_FALSE(track.hasColor);
    EXPECT_EQ(std::vector<int>(track.color, track.color + 4), (std::vector<int>{255, 2, 255, 16}));
    EXPECT_TRUE(request.getElements()[1].hasColor);
    EXPECT_EQ(request.asString().getStdString(), "SetPluginProjectLocationRequest(pluginInstanceId: 3 0x00000003)");

    // What the request writes reads back the same.
    std::vector<uint8_t> written;
    base::core::VectorOutputStream out(&written, nullptr, EndianMode::LittleEndian);
    // writeTo leaves out the type id that readRequest starts with, so it is written here first.
    out.writeInt32(46);
    request.writeTo(out);
    SmartPtr<PluginHostRequest> again = readRequest(written);
    EXPECT_EQ(static_cast<SetPluginProjectLocationRequest const&>(*again).getElements()[1].index, 7);

    // The last value is the smallest int16. A count read as unsigned would turn -1 into 65535
    // elements and end in a read error.
    for (int16_t count : {0, -1, -32768}) {
        std::vector<uint8_t> empty;
        base::core::VectorOutputStream emptyOut(&empty, nullptr, EndianMode::LittleEndian);
        emptyOut.writeInt32(46);
        emptyOut.writeInt32(3);
        emptyOut.writeInt16(count);
        int next = 0;
        SmartPtr<PluginHostRequest> none = readRequest(empty, &next);
        EXPECT_TRUE(static_cast<SetPluginProjectLocationRequest const&>(*none).getElements().empty()) << count;
        // Nothing is left, so an empty location ends right after its count.
        EXPECT_EQ(next, -1);
    }
}

TEST_F(PluginHostMessageTest, theHandlerQueuesRepliesDropsParameterUpdatesAndSendsSynchronousOnesAtOnce)
{
    ensureDisplay();
    SmartPtr<PluginHost> host = PluginHost::create();
    SmartPtr<RecordingHandler> handler(new RecordingHandler(host.get()));
    auto notification = [](int32_t typeId, int32_t instanceId) {
        return SmartPtr<PluginHostResponse>(new TestNotification(typeId, instanceId));
    };
    // The ping is given the handler directly, so its replies join the same queue as the
    // notifications around them.
    SmartPtr<PluginHostRequest> ping(new PingRequest(handler.get()));
    handler->queueResponse(notification(2, 5));
    handler->queueResponse(notification(2, 6));
    ping->replyVoid();
    handler->queueResponse(notification(3, 5));
    handler->queueResponse(notification(2, 5));
    // The context and the message of the exception are joined with a colon, giving "Could not load
    // preset: gone".
    ping->replyWithError(String("Could not load preset"), base::core::IOException(String("gone")));
    // Drops the pending notifications of type 2 for instance 5, the first and the last of that
    // kind queued above. Type 2 for instance 6 and type 3 for instance 5 stay.
    handler->removePendingParameterUpdates(5);
    // Six were queued and two dropped. Nothing has been sent so far, since none of them was
    // synchronous.
    EXPECT_EQ(handler->getPendingResponseCount(), 4u);
    EXPECT_TRUE(handler->mBatches.empty());

    // A synchronous notification takes everything queued with it at once.
    handler->queueResponse(SmartPtr<PluginHostResponse>(new TestNotification(5, 5, true)));
    ASSERT_EQ(handler->mBatches.size(), 1u);
    // The four that were left go out in the order they were queued, with the synchronous one last,
    // so the engine sees the earlier events first.
    EXPECT_EQ(handler->mBatches[0],
              (std::vector<std::string>{"TestNotification()", "PluginHostVoidReply() to request PingRequest()",
                                        "TestNotification()",
                                        "PluginHostErroyReply(errorMessage: \"Could not load preset: gone\") to request "
                                        "PingRequest()",
                                        "TestNotification()"}));
    EXPECT_EQ(handler->getPendingResponseCount(), 0u);
    // The handler was made with a plain pointer to the host, so it is detached before the two go
    // out of scope.
    handler->detachFromHost();
}

TEST_F(PluginHostMessageTest, unloadingAnInstanceAnswersWithItsIdAndForgetsIt)
{
    ensureDisplay();
    TestPluginApi::registerAll();
    SmartPtr<PluginHost> host = PluginHost::create();
    SmartPtr<RecordingHandler> handler(new RecordingHandler(host.get()));
    std::string const library = testBinaryDirectory() + "/libhostrig_test_clap.so";
    // Instance 4 is created directly on the host. Keeping a reference here lets the test read its
    // journal after the host has forgotten it.
    SmartPtr<PluginInstance> instance = host->createPluginInstance(
        {4, PluginApi::CLAP, String(library.c_str()), String("id"), 44100, 256, false, 0, String(), String()});
    SmartPtr<PluginHostRequest> unload(readRequest(WireBytes().int32(28).int32(11).int32(4).bytes));
    // The request was read without a handler, so it gets one before it runs; its reply goes out
    // through that handler.
    unload->setHandler(handler.get());
    SmartPtr<PluginHostRequest> again(readRequest(WireBytes().int32(28).int32(12).int32(4).bytes));
    again->setHandler(handler.get());
    // Both requests name instance 4. The first destroys it, and the second, with a request id of
    // its own, finds nothing.
    std::string const log = captureFd(1, [&] {
        host->runAction(unload);
        host->runAction(again);
    });
    // The cast relies on the test library giving instances of this class. Exactly one shutdown
    // shows that the second request did not touch the plug-in again.
    EXPECT_EQ(static_cast<TestFormatInstance&>(*instance).callsNamed("shutdown").size(), 1u);
    EXPECT_EQ(host->getPluginInstance(4), nullptr);
    // There is one batch with one reply, the one to the first request. The second leaves only the
    // log line checked below.
    EXPECT_EQ(handler->mBatches,
              (std::vector<std::vector<std::string>>{{"PluginUnloadedReply(instanceId: 4 0x00000004) to request "
                                                      "UnloadPluginRequest(pluginInstanceId: 4 0x00000004)"}}));
    EXPECT_NE(log.find("PluginHost: Destroying plugin with id 4"), std::string::npos) << log;
    EXPECT_NE(log.find("No plugin instance found with id 4"), std::string::npos) << log;
    // Releases the test's own reference while the host still exists.
    instance = nullptr;
    handler->detachFromHost();
}

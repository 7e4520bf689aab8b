// Parameter context menus: the engine's entries on the wire, the notifications that
// ask for them, and the slot through which the answer reaches the waiting thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/core/EndianMode.h"
#include "base/core/IOException.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/messages/requests/CreatedContextMenuRequest.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"

using base::core::EndianMode;
using base::core::SmartPtr;
using base::core::String;

namespace {

// The body that RequestBatchBytes assembles, without its count.
std::vector<uint8_t> body(RequestBatchBytes const& bytes)
{
    // The batch opens with its int32 count, so the first four bytes are skipped. At least four
    // bytes must be there, or begin() + 4 would run past the end.
    std::vector<uint8_t> const all = bytes.bytes();
    return std::vector<uint8_t>(all.begin() + 4, all.end());
}

// Builds a menu from the bytes and turns the outcome into text: the message of the IOException, or
// "(read)" when the constructor returns. An unexpected success thus fails a comparison with a
// readable value.
std::string readFailure(std::vector<uint8_t> const& bytes)
{
    base::core::VectorInputStream in(&bytes, nullptr, EndianMode::LittleEndian);
    try {
        ContextMenuInfo menu(in);
    } catch (base::core::IOException const& e) {
        return e.getMessage().getStdString();
    }
    return "(read)";
}

// Prints every visit, so that the class an item visits as shows.
class RecordingVisitor : public ContextMenuItemInfoVisitor {
public:
    // The enabled flag goes through std::to_string and prints as 0 or 1, so an enabled item with
    // action id 7 gives "action Automate 1 7".
    void visitAction(ActionContextMenuItemInfo& item) override
    {
        mVisits.push_back("action " + item.getLabel().getStdString() + " " + std::to_string(item.isEnabled()) + " " +
                          std::to_string(item.getActionId()));
    }
    void visitToggle(ToggleContextMenuItemInfo& item) override
    {
        mVisits.push_back("toggle " + item.getLabel().getStdString() + " " + std::to_string(item.isEnabled()) + " " +
                          std::to_string(item.getActionId()) + " " + std::to_string(item.isChecked()));
    }
    void visitSeparator(SeparatorContextMenuItemInfo&) override { mVisits.push_back("separator"); }
    // The enabled flag is printed although the wire form lacks it, which lets the test see what a
    // title holds after reading.
    void visitTitle(TitleContextMenuItemInfo& item) override
    {
        mVisits.push_back("title " + item.getTitle().getStdString() + " " + std::to_string(item.isEnabled()));
    }

    // Kept in visiting order, so one vector comparison checks the order of the items as well as
    // their fields.
    std::vector<std::string> mVisits;
};

} // namespace

TEST(ContextMenuTest, itemsTravelInTheirWireFormsAndVisitAsTheirOwnClass)
{
    SmartPtr<ContextMenuInfo> menu(new ContextMenuInfo());
    menu->addItem(new ActionContextMenuItemInfo(String("Automate"), true, 7));
    menu->addItem(new SeparatorContextMenuItemInfo());
    menu->addItem(new ToggleContextMenuItemInfo(String("Mapped"), false, 9, true));
    menu->addItem(new TitleContextMenuItemInfo(String("Gain"), true));
    CreatedContextMenuRequest const request(3, menu);

    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, EndianMode::LittleEndian);
    request.writeTo(out);
    RequestBatchBytes expected;
    // The instance id 3 comes first, then the number of items. Each item follows as its kind and
    // the fields of that kind.
    expected.int32(3).int32(4);
    expected.int32(0).string("Automate").byte(1).int32(7);
    // A separator is its kind alone; the next int32 already belongs to the toggle.
    expected.int32(2);
    expected.int32(1).string("Mapped").byte(0).int32(9).byte(1);
    expected.int32(3).string("Gain"); // a title's enabled flag stays here
    EXPECT_EQ(bytes, body(expected));

    // The same bytes are read back into an empty request, so the reader is checked against the
    // form just compared and not against the writer's objects.
    base::core::VectorInputStream in(&bytes, nullptr, EndianMode::LittleEndian);
    CreatedContextMenuRequest read;
    read.readFrom(in);
    EXPECT_TRUE(read.isForPluginInstance(3));
    EXPECT_TRUE(read.isSynchronousReplyToNotification());
    EXPECT_FALSE(read.expectsReply());
    // The object handed over as the answer is the menu itself, not a copy, hence the comparison of
    // pointers.
    EXPECT_EQ(read.getReplyObject().get(), read.getMenu().get());
    RecordingVisitor visitor;
    read.getMenu()->accept(visitor);
    // The title was built enabled but reads back as 0, because its flag was never written. The
    // action and the toggle keep theirs.
    EXPECT_EQ(visitor.mVisits,
              (std::vector<std::string>{"action Automate 1 7", "separator", "toggle Mapped 0 9 1", "title Gain 0"}));
}

TEST(ContextMenuTest, malformedMenusAreRefusedAndEmptyOnesHaveNoItems)
{
    // The kinds in use are 0 to 3, so 4 is the first one past the end. The -1 below checks the
    // other side of the range.
    EXPECT_EQ(readFailure(body(RequestBatchBytes().int32(1).int32(4))), "Unknown context menu item info kind");
    EXPECT_EQ(readFailure(body(RequestBatchBytes().int32(1).int32(-1))), "Unknown context menu item info kind");
    // A huge count in a short batch ends in the read error, not in an allocation.
    EXPECT_EQ(readFailure(body(RequestBatchBytes().int32(2147483647).int32(2))), "End of stream");
    // A negative count is taken like zero: no item is read and nothing is thrown.
    for (int32_t count : {0, -5}) {
        std::vector<uint8_t> const bytes = body(RequestBatchBytes().int32(count));
        base::core::VectorInputStream in(&bytes, nullptr, EndianMode::LittleEndian);
        EXPECT_TRUE(ContextMenuInfo(in).getItems().empty()) << count;
    }
}

TEST(ContextMenuTest, theMenuNotificationsCarryTheirFieldsAndOnlyTheCreateOneIsSynchronous)
{
    // readNotification picks the class by the type id in the stream, so the types are registered
    // before the loop reads any.
    PluginHostNotification::registerAll();
    struct Case {
        SmartPtr<PluginHostNotification> notification;
        std::vector<uint8_t> wire;
        bool synchronous;
        std::string printed;
    };
    // Each wire form is the type id, the plug-in instance id 2 and then the notification's own
    // int32 fields. The show case, for example, is 6, 2, 4, 1100, 700.
    std::vector<Case> const cases{
        {new CreateParameterContextMenuNotification(4), body(RequestBatchBytes().int32(5).int32(2).int32(4)), true,
         "CreateParameterContextMenuNotification(parameterIndex: 4 0x00000004)"},
        {new ShowParameterContextMenuNotification(4, 1100, 700),
         body(RequestBatchBytes().int32(6).int32(2).int32(4).int32(1100).int32(700)), false,
         "ShowParameterContextMenuNotification(parameterIndex: 4 0x00000004, screenX: 1100 0x0000044C, screenY: 700 0x000002BC)"},
        {new InvokeParameterMenuItemActionNotification(4, 9),
         body(RequestBatchBytes().int32(7).int32(2).int32(4).int32(9)), false,
         "InvokeParameterMenuItemActionNotification(parameterIndex: 4 0x00000004, actionId: 9 0x00000009)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.printed);
        // The constructors take only the notification's own fields. The instance id is set
        // separately and must be there before writeTo, which puts it second on the wire.
        c.notification->setPluginInstanceId(2);
        std::vector<uint8_t> bytes;
        base::core::VectorOutputStream out(&bytes, nullptr, EndianMode::LittleEndian);
        c.notification->writeTo(out);
        EXPECT_EQ(bytes, c.wire);
        EXPECT_EQ(c.notification->isSynchronous(), c.synchronous);
        EXPECT_TRUE(c.notification->processesStateChangesFirst());
        base::core::VectorInputStream in(&bytes, nullptr, EndianMode::LittleEndian);
        SmartPtr<PluginHostNotification> const read = PluginHostNotification::readNotification(in);
        // The printed form leaves out the instance id, so comparing the text below would not
        // notice a wrong one.
        EXPECT_EQ(read->getPluginInstanceId(), 2);
        EXPECT_EQ(read->asString().getStdString(), c.printed);
    }
}

TEST(ContextMenuTest, theAnswerSlotTakesAnAnswerOnlyWhileAThreadWaitsForOne)
{
    ensureDisplay();
    SmartPtr<PluginHost> const host = PluginHost::create();
    SmartPtr<base::core::Object> const stray(new ContextMenuInfo());
    // No slot has been opened yet, so the answer is refused and the caller learns it from the
    // return value.
    EXPECT_FALSE(host->deliverSynchronousAnswer(stray));

    SmartPtr<base::core::Object> const answer(new ContextMenuInfo());
    // The slot is opened before the other thread starts. That thread may deliver before this one
    // begins to wait, and with the slot still closed its answer would be refused.
    host->openSynchronousAnswerSlot();
    std::thread engine([&host, &answer] { EXPECT_TRUE(host->deliverSynchronousAnswer(answer)); });
    // The waiting side gets the very object that was delivered. The call also returns if the
    // answer came first, since the slot is already open.
    EXPECT_EQ(host->waitForSynchronousAnswer().get(), answer.get());
    // The thread uses host and answer by reference, so it has to end before they go out of scope.
    engine.join();
    // A second answer to the same question is not kept for the next one.
    EXPECT_FALSE(host->deliverSynchronousAnswer(stray));
    // Closing an open slot without an answer withdraws the question, and a late delivery is
    // refused as if none had been asked.
    host->openSynchronousAnswerSlot();
    host->closeSynchronousAnswerSlot();
    EXPECT_FALSE(host->deliverSynchronousAnswer(stray));
}

// The host context a VST3 plug-in sees, over an instance of the test format standing in
// for the VST3 instance: interface queries, edit gestures and their hops, restart
// requests, editor resizing, channel context, run-loop forwarding and the detached host.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "plugin/host/PluginHost.h"
#include "support/InstanceTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "vst3/Vst3Host.h"
#include "vst3/Vst3HostInstance.h"

using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kNotImplemented;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::tresult;

namespace {

using Names = std::vector<std::string>;

// Matches a part of the text, as a printed notification also carries its fields after the type
// name.
bool contains(Names const& names, std::string const& part)
{
    for (std::string const& name : names) {
        if (name.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// An attribute list that only counts its references.
class CountedAttributeList final : public Steinberg::Vst::IAttributeList {
public:
    // Virtual because release() deletes through this class.
    virtual ~CountedAttributeList() = default;
    tresult PLUGIN_API queryInterface(Steinberg::TUID const, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++mRefCount; }
    // Works on the value the decrement returned. Reading the member again could race with another
    // release, or touch the object after its deletion.
    Steinberg::uint32 PLUGIN_API release() override
    {
        int32_t const count = --mRefCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    tresult PLUGIN_API setInt(AttrID, Steinberg::int64) override { return kNotImplemented; }
    tresult PLUGIN_API getInt(AttrID, Steinberg::int64&) override { return kNotImplemented; }
    tresult PLUGIN_API setFloat(AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat(AttrID, double&) override { return kNotImplemented; }
    tresult PLUGIN_API setString(AttrID, Steinberg::Vst::TChar const*) override { return kNotImplemented; }
    tresult PLUGIN_API getString(AttrID, Steinberg::Vst::TChar*, Steinberg::uint32) override { return kNotImplemented; }
    tresult PLUGIN_API setBinary(AttrID, void const*, Steinberg::uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary(AttrID, void const*&, Steinberg::uint32&) override { return kNotImplemented; }

    // Starts at 1, the reference held by whoever created it. It is public so that tests can
    // compare counts without changing them.
    std::atomic<int32_t> mRefCount{1};
};

// An editor view that records the sizes it is given.
class RecordingView : public Steinberg::IPlugView {
public:
    tresult PLUGIN_API queryInterface(Steinberg::TUID const, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    // Views live on the test's stack, so reference counts are not kept and a release destroys
    // nothing.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString) override { return kResultOk; }
    tresult PLUGIN_API attached(void*, Steinberg::FIDString) override { return kResultOk; }
    tresult PLUGIN_API removed() override { return kResultOk; }
    tresult PLUGIN_API onWheel(float) override { return kResultOk; }
    tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override { return kResultOk; }
    tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override { return kResultOk; }
    tresult PLUGIN_API getSize(Steinberg::ViewRect*) override { return kResultOk; }
    tresult PLUGIN_API onSize(Steinberg::ViewRect* size) override
    {
        // Copies the rectangle, since the pointer is just good for the duration of the call.
        mSizes.push_back(*size);
        return kResultOk;
    }
    tresult PLUGIN_API onFocus(Steinberg::TBool) override { return kResultOk; }
    tresult PLUGIN_API setFrame(Steinberg::IPlugFrame*) override { return kResultOk; }
    tresult PLUGIN_API canResize() override { return kResultOk; }
    tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect*) override { return kResultOk; }

    // One entry per onSize() call, in order; an empty vector proves that the view was left alone.
    std::vector<Steinberg::ViewRect> mSizes;
};

// The VST3 side of the instance, over a test-format instance.
class FakeVst3Instance : public Vst3HostInstance {
public:
    // Keeps a reference, so the test-format instance must outlive this fake.
    explicit FakeVst3Instance(TestFormatInstance& instance) : mInstance(instance) {}

    PluginInstance& getPluginInstance() override { return mInstance; }
    // Answers -1 for an id that is not in the map, which is how the host recognises an invalid
    // parameter.
    int32_t getParameterIndexById(Steinberg::Vst::ParamID id) override
    {
        auto const found = mIndexById.find(id);
        return found != mIndexById.end() ? found->second : -1;
    }
    void markIoBusNamesChanged() override { mInstance.setIoBusNamesChanged(); }
    Steinberg::IPlugView* getView() override { return mView; }
    void requestWindowResize(int32_t width, int32_t height) override
    {
        // Calls are kept as text with their arguments, so one comparison checks order, count and
        // values.
        mCalls.push_back("requestWindowResize " + std::to_string(width) + "x" + std::to_string(height));
    }
    Steinberg::Vst::IContextMenu* createParameterContextMenu(Steinberg::IPlugView*, Steinberg::Vst::ParamID id) override
    {
        mCalls.push_back("createParameterContextMenu " + std::to_string(id));
        // The hook runs while the host is still inside its call, which lets a test look at
        // references and locks at that moment.
        if (mWhileMakingMenu) {
            mWhileMakingMenu();
        }
        // No menu is made; the tests look at how the host gets here, not at the menu.
        return nullptr;
    }
    tresult registerEventHandler(Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor fd) override
    {
        mCalls.push_back("registerEventHandler " + std::to_string(fd));
        return kResultOk;
    }
    tresult unregisterEventHandler(Steinberg::Linux::IEventHandler*) override
    {
        mCalls.push_back("unregisterEventHandler");
        return kResultOk;
    }
    tresult registerTimer(Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval milliseconds) override
    {
        // Unlike its neighbours this answers kResultFalse, so a test can tell the instance's own
        // answer from a fixed kResultOk made up by the host.
        mCalls.push_back("registerTimer " + std::to_string(milliseconds));
        return kResultFalse;
    }
    tresult unregisterTimer(Steinberg::Linux::ITimerHandler*) override
    {
        mCalls.push_back("unregisterTimer");
        return kResultOk;
    }

    TestFormatInstance& mInstance;
    // The ids match the parameters defined in the fixture's SetUp: 10 is Gain at index 0 and 20 is
    // Mix at index 1.
    std::map<Steinberg::Vst::ParamID, int32_t> mIndexById{{10, 0}, {20, 1}};
    // Null stands for an instance without an editor view; tests that need one set it themselves.
    Steinberg::IPlugView* mView = nullptr;
    Names mCalls;
    std::function<void()> mWhileMakingMenu; // runs inside createParameterContextMenu
};

// Puts a real Vst3Host between a test and the fake instance. The test's own thread plays the main
// thread, and actions posted from other threads wait until runPosted(). Messages sent towards the
// engine are read back with sent().
class Vst3HostTest : public InstanceRecordingTest {
protected:
    void SetUp() override
    {
        // The base class comes first, because finished() and the recording of messages depend on
        // it.
        InstanceRecordingTest::SetUp();
        TestPluginBehaviour behaviour;
        behaviour.parameters = {{10, "Gain"}, {20, "Mix"}};
        TestFormat::define("test.vst3host", behaviour);
        attach(finished("test.vst3host"));
    }

    void TearDown() override
    {
        // The host is detached before the base class tears down, since it still points at the fake
        // and, through it, at the instance.
        detachAll();
        InstanceRecordingTest::TearDown();
    }

    // A fresh host over a fresh fake for `instance`.
    void attach(TestFormatInstance& instance)
    {
        // The old host goes first: it holds a plain pointer to the fake that the next line
        // destroys.
        detachAll();
        mFake = std::make_unique<FakeVst3Instance>(instance);
        // The creator's reference passes to the host, which is why detachAll() does not release
        // the list and its count reads 1 while the host is idle.
        mAttributes = new CountedAttributeList();
        mContext = new Vst3Host(mFake.get(), mAttributes);
    }

    void detachAll()
    {
        if (mContext != nullptr) {
            // Detaching comes before the release, as another holder may keep the host alive and it
            // must no longer reach the fake by then. Some tests have already detached it, so
            // detach() has to accept a second call. Clearing the pointer makes a repeated
            // detachAll() do nothing.
            mContext->detach();
            mContext->release();
            mContext = nullptr;
        }
    }

    // Carries out what was posted from other threads, on the thread that calls it.
    void runPosted() { mHost->runPendingActions(); }

    // Runs `body` as the instance's audio thread does: inside an audio-thread call.
    void onAudioThread(std::function<void()> const& body)
    {
        std::thread thread([&] {
            // Marks this thread as the instance's audio thread for as long as the object lives, so
            // it has to be made inside the new thread. If it is refused, the assertion leaves the
            // lambda and the body does not run.
            PluginInstance::AudioThreadCall call(mFake->mInstance);
            ASSERT_TRUE(call);
            body();
        });
        // Waits for the end, so the test may read what the body did without further locking.
        thread.join();
    }

    // A thread with no special mark, as a plug-in's own worker would be. It is joined before
    // returning.
    static void onOtherThread(std::function<void()> const& body)
    {
        std::thread thread(body);
        thread.join();
    }

    std::unique_ptr<FakeVst3Instance> mFake;
    CountedAttributeList* mAttributes = nullptr;
    Vst3Host* mContext = nullptr;
};

} // namespace

// --- Interfaces ------------------------------------------------------------------------------

TEST_F(Vst3HostTest, queryInterfaceAnswersEachFaceWithAReferenceAndTheAttributeListAsItself)
{
    struct Case {
        char const* name;
        Steinberg::FUID const& iid;
        void* face;
    };
    // The expected pointers come from casts of this one object. It has several base classes, so
    // each face may have an address of its own.
    Vst3Host& host = *mContext;
    // Plug-ins ask for the third provider by the id its publisher gave it.
    Steinberg::FUID const provider3(0x4E31FDF8, 0x6F4448D4, 0xB4EC1461, 0x68A4150F);
    // The three context provider ids share one face, since the third interface derives from the
    // others. FUnknown must have one fixed answer, here the host application's face, because
    // plug-ins compare that pointer to tell objects apart. A null face marks an interface that
    // must be refused.
    std::vector<Case> const cases = {
        {"IPlugInterfaceSupport", Steinberg::Vst::IPlugInterfaceSupport::iid,
         static_cast<Steinberg::Vst::IPlugInterfaceSupport*>(&host)},
        {"IComponentHandler", Steinberg::Vst::IComponentHandler::iid, static_cast<Steinberg::Vst::IComponentHandler*>(&host)},
        {"IComponentHandler2", Steinberg::Vst::IComponentHandler2::iid,
         static_cast<Steinberg::Vst::IComponentHandler2*>(&host)},
        {"IComponentHandler3", Steinberg::Vst::IComponentHandler3::iid,
         static_cast<Steinberg::Vst::IComponentHandler3*>(&host)},
        {"IHostApplication", Steinberg::Vst::IHostApplication::iid, static_cast<Steinberg::Vst::IHostApplication*>(&host)},
        {"IContextInfoProvider", Presonus::IContextInfoProvider::iid, static_cast<Presonus::IContextInfoProvider3*>(&host)},
        {"IContextInfoProvider2", Presonus::IContextInfoProvider2::iid,
         static_cast<Presonus::IContextInfoProvider3*>(&host)},
        {"IContextInfoProvider3", provider3, static_cast<Presonus::IContextInfoProvider3*>(&host)},
        {"FUnknown", Steinberg::FUnknown::iid, static_cast<Steinberg::Vst::IHostApplication*>(&host)},
        {"IPlugFrame", Steinberg::IPlugFrame::iid, static_cast<Steinberg::IPlugFrame*>(&host)},
        {"IRunLoop", Steinberg::Linux::IRunLoop::iid, static_cast<Steinberg::Linux::IRunLoop*>(&host)},
        {"IAttributeList", Steinberg::Vst::IAttributeList::iid, static_cast<Steinberg::Vst::IAttributeList*>(mAttributes)},
        {"IEditController2", Steinberg::Vst::IEditController2::iid, nullptr},
    };
    for (Case const& c : cases) {
        // The attribute list is a separate object with its own count, so a successful query raises
        // that count and not the host's.
        bool const isList = c.face == static_cast<void*>(static_cast<Steinberg::Vst::IAttributeList*>(mAttributes));
        // Every face answers alike.
        for (Steinberg::FUnknown* asked : {static_cast<Steinberg::FUnknown*>(static_cast<Steinberg::IPlugFrame*>(&host)),
                                           static_cast<Steinberg::FUnknown*>(static_cast<Steinberg::Linux::IRunLoop*>(&host))}) {
            // A value that is neither null nor a face, so a refused query passes only if it writes
            // null itself.
            void* object = reinterpret_cast<void*>(1);
            tresult const result = asked->queryInterface(c.iid.toTUID(), &object);
            EXPECT_EQ(result, c.face != nullptr ? kResultOk : kNoInterface) << c.name;
            EXPECT_EQ(object, c.face) << c.name;
            // A successful query hands over a reference, which raises the count from 1 to 2.
            EXPECT_EQ(host.getRefCount(), c.face != nullptr && !isList ? 2 : 1) << c.name;
            EXPECT_EQ(mAttributes->mRefCount.load(), isList ? 2 : 1) << c.name;
            if (object != nullptr) {
                // Gives the reference back, so that the next pass starts from a count of 1 again.
                static_cast<Steinberg::FUnknown*>(object)->release();
            }
        }
    }
    // Without a place for the answer the query is refused as an argument error, not as a missing
    // interface.
    EXPECT_EQ(host.queryInterface(Steinberg::FUnknown::iid.toTUID(), nullptr), kInvalidArgument);
}

TEST_F(Vst3HostTest, isPlugInterfaceSupportedNamesTheQueriedIdsAndLeavesEveryCountAlone)
{
    EXPECT_EQ(mContext->isPlugInterfaceSupported(Steinberg::Vst::IComponentHandler::iid.toTUID()), kResultTrue);
    EXPECT_EQ(mContext->isPlugInterfaceSupported(Steinberg::Vst::IAttributeList::iid.toTUID()), kResultTrue);
    EXPECT_EQ(mContext->isPlugInterfaceSupported(Steinberg::Vst::IEditController2::iid.toTUID()), kResultFalse);
    // If the check took a reference on the way and kept it, a thousand rounds would show up
    // clearly in the counts below.
    for (int i = 0; i < 1000; ++i) {
        mContext->isPlugInterfaceSupported(Steinberg::Vst::IComponentHandler::iid.toTUID());
        mContext->isPlugInterfaceSupported(Steinberg::Vst::IAttributeList::iid.toTUID());
    }
    EXPECT_EQ(mContext->getRefCount(), 1);
    EXPECT_EQ(mAttributes->mRefCount.load(), 1);
}

TEST_F(Vst3HostTest, theHostIsNamedAndMakesMessagesAndAttributeListsOnly)
{
    Steinberg::Vst::String128 name;
    // Filled with a visible letter so that the comparison below succeeds only if getName() writes
    // its own terminator.
    std::fill(std::begin(name), std::end(name), u'x');
    EXPECT_EQ(mContext->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Tonvik Studio");

    Steinberg::TUID message;
    Steinberg::TUID list;
    // createInstance() takes ids it could write to, while toTUID() yields constant ones, hence the
    // copies.
    std::memcpy(message, Steinberg::Vst::IMessage::iid.toTUID(), sizeof(message));
    std::memcpy(list, Steinberg::Vst::IAttributeList::iid.toTUID(), sizeof(list));

    void* object = nullptr;
    ASSERT_EQ(mContext->createInstance(message, message, &object), kResultOk);
    auto* madeMessage = static_cast<Steinberg::Vst::IMessage*>(object);
    // Set and read back to show that the message works, as does the attribute list that belongs to
    // it.
    madeMessage->setMessageID("parameter-set");
    EXPECT_STREQ(madeMessage->getMessageID(), "parameter-set");
    ASSERT_NE(madeMessage->getAttributes(), nullptr);
    EXPECT_EQ(madeMessage->getAttributes()->setFloat("value", 0.5), kResultOk);
    EXPECT_EQ(madeMessage->release(), 0u); // the caller held the only reference

    object = nullptr;
    ASSERT_EQ(mContext->createInstance(list, list, &object), kResultOk);
    auto* madeList = static_cast<Steinberg::Vst::IAttributeList*>(object);
    EXPECT_NE(madeList, static_cast<Steinberg::Vst::IAttributeList*>(mAttributes)); // a new list, not the host's
    EXPECT_EQ(madeList->release(), 0u);

    struct Case {
        Steinberg::TUID* classId;
        Steinberg::TUID* iid;
    };
    // The class id and the interface id have to name the same thing; two valid ids in the wrong
    // pairing are refused, and so are null ids.
    for (Case const& c : std::vector<Case>{{&message, &list}, {&list, &message}, {nullptr, nullptr}}) {
        // The marker must be replaced by null even when the request fails.
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(mContext->createInstance(c.classId != nullptr ? *c.classId : nullptr,
                                           c.iid != nullptr ? *c.iid : nullptr, &object),
                  kResultFalse);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(mContext->createInstance(message, message, nullptr), kInvalidArgument);

    // A host made without a list makes its own, one and the same every time.
    Vst3Host* own = new Vst3Host(mFake.get());
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(own->queryInterface(list, &first), kResultOk);
    ASSERT_EQ(own->queryInterface(list, &second), kResultOk);
    // The two queries must return the same object, as a plug-in may store a value through one
    // pointer and read it through the other.
    EXPECT_EQ(first, second);
    // Three references exist at this point: the host's and the two from the queries. The releases
    // therefore answer 2 and then 1, the last being the host's own.
    EXPECT_EQ(static_cast<Steinberg::Vst::IAttributeList*>(first)->release(), 2u);
    EXPECT_EQ(static_cast<Steinberg::Vst::IAttributeList*>(second)->release(), 1u);
    // Detached before the release, in the order the fixture uses. The 0 then shows that the test
    // held the last reference.
    own->detach();
    EXPECT_EQ(own->release(), 0u);
}

// --- Edit gestures ---------------------------------------------------------------------------

TEST_F(Vst3HostTest, editValuesOutsideTheRangeAreReportedThenClampedAndNaNIsDropped)
{
    struct Case {
        double value;
        std::string text;
    };
    // A number without a decimal point gets ".0" appended, so 2 prints as 2.0. The rule looks for
    // the point alone, which is why 1e+20 becomes 1e+20.0 and NaN below prints as nan.0.
    for (Case const& c : std::vector<Case>{{1.5, "1.5"}, {2.0, "2.0"}, {-0.25, "-0.25"}, {1e20, "1e+20.0"}}) {
        EXPECT_EQ(Vst3Host::formatValue(c.value).getStdString(), c.text);
    }

    // Captures standard output, where the complaint is printed. The edit itself succeeds in spite
    // of the bad value.
    std::string log = captureFd(1, [&] { EXPECT_EQ(mContext->performEdit(10, 1.5), kResultOk); });
    EXPECT_EQ(countOf(log, "IComponentHandler::performEdit() was called with an invalid value: 1.5 the value must "
                           "be normalized, [0..1]"),
              1u)
        << log;
    // sent() also empties the record, so a later call shows just what came after this one.
    Names printed = sent();
    EXPECT_TRUE(contains(printed, "PluginMisbehavingNotification")) << ::testing::PrintToString(printed);
    EXPECT_TRUE(contains(printed, "UpdateParameterNotification")) << ::testing::PrintToString(printed);
    // Starts at a value no parameter can have, so the check cannot pass on a cache that was not
    // written. The cache must hold the clamped 1.0, not the 1.5 that was passed.
    double cached = -1.0;
    EXPECT_TRUE(mFake->mInstance.getCachedParameterValue(10, cached));
    EXPECT_DOUBLE_EQ(cached, 1.0);

    // A second instance with an id of its own, so that neither the earlier report nor the earlier
    // update can colour the NaN case.
    attach(finished("test.vst3host", 2));
    log = captureFd(1, [&] {
        // NaN cannot be clamped to a meaningful value, so it is reported and refused, and no
        // update leaves.
        EXPECT_EQ(mContext->performEdit(10, std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
    });
    EXPECT_EQ(countOf(log, "was called with an invalid value: nan.0 the value must be normalized"), 1u) << log;
    printed = sent();
    EXPECT_FALSE(contains(printed, "UpdateParameterNotification")) << ::testing::PrintToString(printed);
}

TEST_F(Vst3HostTest, gesturesOffTheMainThreadRunThereAndTheAudioThreadIsReportedOnce)
{
    // From a plug-in thread: nothing reaches the instance until the main thread runs.
    onOtherThread([&] {
        // The caller gets kResultOk at once, before the work has been done; the gesture is merely
        // posted here.
        EXPECT_EQ(mContext->beginEdit(10), kResultOk);
        EXPECT_EQ(mContext->performEdit(10, 0.25), kResultOk);
        EXPECT_EQ(mContext->endEdit(10), kResultOk);
    });
    // Still empty although the thread has ended, which proves that the work waits for the main
    // thread.
    EXPECT_TRUE(sent().empty());
    runPosted();
    // Begin, value and end have to arrive in the order they were called, or the edit would fall
    // outside its gesture.
    EXPECT_EQ(typesOf(sent()), (Names{"BeginOrEndEditParameterNotification", "UpdateParameterNotification",
                                      "BeginOrEndEditParameterNotification"}));

    // From the audio thread: reported there, carried out on the main thread without a
    // second report.
    std::string const log = captureFd(1, [&] {
        // Five calls of four kinds. The second performEdit() has another value so that the log
        // shows which of the two was reported.
        onAudioThread([&] {
            EXPECT_EQ(mContext->beginEdit(10), kResultOk);
            EXPECT_EQ(mContext->performEdit(20, 0.5), kResultOk);
            EXPECT_EQ(mContext->performEdit(20, 0.75), kResultOk);
            EXPECT_EQ(mContext->endEdit(10), kResultOk);
            EXPECT_EQ(mContext->restartComponent(0), kResultOk);
        });
        // Run inside the capture, so that a second report from the main thread would be seen and
        // counted.
        runPosted();
    });
    for (std::string const& message :
         {std::string("IComponentHandler::beginEdit() was called on the AudioThread while it should be called on the "
                      "MainThread! This is really bad and can cause audio drop outs."),
          std::string("IComponentHandler::performEdit(20, 0.5 was called on the AudioThread while it should be called "
                      "on the MainThread! This is really bad and can cause audio drop outs."),
          std::string("IComponentHandler::endEdit() was called on the AudioThread while it should be called on the "
                      "MainThread! This is really bad and can cause audio drop outs."),
          std::string("IComponentHandler::restartComponent() cannot be called from the audio thread")}) {
        EXPECT_EQ(countOf(log, message), 1u) << message << "\n" << log;
    }
    // The repeated kind is not logged again, although its value is still applied.
    EXPECT_EQ(countOf(log, "performEdit(20, 0.75"), 0u) << log;
    // Reports made on the audio thread are queued there and go out with this call.
    mFake->mInstance.sendQueuedMisbehavingNotifications();
    Names const printed = sent();
    // Both values, 0.5 and 0.75, are carried out; reporting once does not mean editing once.
    EXPECT_EQ(countOf(::testing::PrintToString(printed), "UpdateParameterNotification"), 2u)
        << ::testing::PrintToString(printed);
    // One notification for each of beginEdit, performEdit, endEdit and restartComponent.
    EXPECT_EQ(countOf(::testing::PrintToString(printed), "PluginMisbehavingNotification"), 4u)
        << ::testing::PrintToString(printed);
}

TEST_F(Vst3HostTest, unknownIdsAreLoggedEveryTimeAndEditsDuringAStateLoadAreIgnored)
{
    std::string log = captureFd(1, [&] {
        // Two rounds separate the log, which gains a line on both, from the notifications, which
        // go out in the first round alone.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(mContext->beginEdit(99), kInvalidArgument);
            // The largest 32-bit id, which must be printed unsigned and not as -1.
            EXPECT_EQ(mContext->performEdit(4294967295u, 0.5), kInvalidArgument);
            EXPECT_EQ(mContext->endEdit(99), kInvalidArgument);
        }
    });
    EXPECT_EQ(countOf(log, "IComponentHandler::beginEdit() was called with an invalid parameter ID: 99"), 2u) << log;
    EXPECT_EQ(countOf(log, "IComponentHandler::performEdit() was called with an invalid parameter ID: 4294967295"), 2u)
        << log;
    EXPECT_EQ(countOf(log, "IComponentHandler::endEdit() was called with an invalid parameter ID: 99"), 2u) << log;
    // Logged every time, notified once per kind.
    EXPECT_EQ(typesOf(sent()), Names(3, "PluginMisbehavingNotification"));
    // From here on the same three calls use valid ids, so the state load is the sole reason to
    // ignore them.
    mFake->mInstance.setLoadingPreset(true);
    log = captureFd(1, [&] {
        // Ignored edits still answer kResultOk: the plug-in is told nothing went wrong, while the
        // log and a notification record it.
        EXPECT_EQ(mContext->beginEdit(10), kResultOk);
        EXPECT_EQ(mContext->performEdit(10, 0.5), kResultOk);
        EXPECT_EQ(mContext->endEdit(10), kResultOk);
    });
    mFake->mInstance.setLoadingPreset(false);
    for (char const* operation : {"beginEdit", "performEdit", "endEdit"}) {
        EXPECT_EQ(countOf(log, std::string("IComponentHandler::") + operation +
                                   "() was called during IComponent::setState(), ignoring"),
                  1u)
            << log;
    }
    // Three new notifications in spite of the earlier three, as a call during a state load counts
    // as a different kind of misbehaviour. No parameter update is among them.
    Names const printed = sent();
    EXPECT_EQ(typesOf(printed), Names(3, "PluginMisbehavingNotification")) << ::testing::PrintToString(printed);
}

TEST_F(Vst3HostTest, restartFlagsTriggerTheirReactionsOnly)
{
    struct Case {
        int32_t flags;
        // The marks expected on the instance afterwards, checked one by one so that a reaction too
        // many fails as well as a missing one.
        bool ioBuses, latency, busNames, values, list;
    };
    // A reload sets all five marks. Changed titles are treated like changed values, and a changed
    // MIDI assignment refreshes the list on top of the values. The last row is a flag without a
    // reaction here, which must still be accepted.
    std::vector<Case> const cases = {
        {Vst3Host::RELOAD_COMPONENT, true, true, true, true, true},
        {Vst3Host::IO_CHANGED, true, false, false, false, false},
        {Vst3Host::LATENCY_CHANGED, false, true, false, false, false},
        {Vst3Host::IO_TITLES_CHANGED, false, false, true, false, false},
        {Vst3Host::PARAM_VALUES_CHANGED, false, false, false, true, false},
        {Vst3Host::PARAM_TITLES_CHANGED, false, false, false, true, false},
        {Vst3Host::MIDI_CC_ASSIGNMENT_CHANGED, false, false, false, true, true},
        {64, false, false, false, false, false},
    };
    // Counts up on each pass to give every case a fresh instance; marks left over from the
    // previous case would hide a missing reaction.
    int32_t id = 10;
    for (Case const& c : cases) {
        // The outcome must be the same from either thread. Off the main thread the reaction is
        // posted, so the marks may be read only after runPosted().
        for (bool fromPluginThread : {false, true}) {
            TestFormatInstance& instance = finished("test.vst3host", id++);
            attach(instance);
            if (fromPluginThread) {
                onOtherThread([&] { EXPECT_EQ(mContext->restartComponent(c.flags), kResultOk); });
                runPosted();
            } else {
                EXPECT_EQ(mContext->restartComponent(c.flags), kResultOk);
            }
            std::string const where = std::to_string(c.flags) + (fromPluginThread ? " off thread" : "");
            EXPECT_EQ(instance.isIoBusesChanged(), c.ioBuses) << where;
            EXPECT_EQ(instance.isLatencyChanged(), c.latency) << where;
            EXPECT_EQ(instance.isIoBusNamesChanged(), c.busNames) << where;
            EXPECT_EQ(instance.isParameterValuesChanged(), c.values) << where;
            EXPECT_EQ(instance.isParameterListChanged(), c.list) << where;
        }
    }
}

// --- Editor, transport, dirty state, run loop ------------------------------------------------------

TEST_F(Vst3HostTest, resizeViewTakesSizesOfItsOwnViewWithinBounds)
{
    RecordingView view;
    RecordingView other;
    // The rectangle starts at 5, 7 instead of the origin, so a host that mistook right and bottom
    // for width and height would be caught.
    auto rect = [](int32_t width, int32_t height) { return Steinberg::ViewRect(5, 7, 5 + width, 7 + height); };

    // No view of its own yet: even a null view is refused, and no view is sized.
    Steinberg::ViewRect size = rect(100, 100);
    // The instance's view is null here as well, so a plain pointer comparison would match. The
    // host must refuse before it gets that far.
    std::string log = captureFd(1, [&] { EXPECT_EQ(mContext->resizeView(nullptr, &size), kInvalidArgument); });
    EXPECT_NE(log.find("IPlugFrame::resizeView() was called with a view pointer different than expected: "),
              std::string::npos)
        << log;

    mFake->mView = &view;
    // The smallest width and the largest height together, to show that both limits themselves are
    // allowed.
    size = rect(10, 16000);
    EXPECT_EQ(mContext->resizeView(&view, &size), kResultOk);
    ASSERT_EQ(view.mSizes.size(), 1u);
    // The view is given its size from the origin, without the offset of the request: 0, 0, 10,
    // 16000.
    EXPECT_EQ(view.mSizes[0].left, 0);
    EXPECT_EQ(view.mSizes[0].top, 0);
    EXPECT_EQ(view.mSizes[0].right, 10);
    EXPECT_EQ(view.mSizes[0].bottom, 16000);

    // One step below the minimum, one step above the maximum, and a negative width from a
    // rectangle turned inside out.
    for (auto [width, height] : std::vector<std::pair<int32_t, int32_t>>{{9, 100}, {100, 16001}, {-20, 100}}) {
        size = rect(width, height);
        log = captureFd(1, [&] { EXPECT_EQ(mContext->resizeView(&view, &size), kInvalidArgument); });
        if (width == 9) {
            EXPECT_NE(log.find("IPlugFrame::resizeView() was called with invalid new size: 9x100"), std::string::npos)
                << log;
        }
    }
    size = rect(200, 100);
    // A good size for somebody else's view: neither view may be resized by it.
    EXPECT_EQ(mContext->resizeView(&other, &size), kInvalidArgument);
    EXPECT_EQ(view.mSizes.size(), 1u);
    EXPECT_TRUE(other.mSizes.empty());
    // The window is asked to follow once, for the accepted size; the refused ones must not reach
    // it.
    EXPECT_EQ(mFake->mCalls, Names{"requestWindowResize 10x16000"});
}

TEST_F(Vst3HostTest, dirtyStateTransportAndRunLoopReachTheInstance)
{
    // Clearing the state sends no message; setting it does.
    EXPECT_EQ(mContext->setDirty(false), kResultOk);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mContext->setDirty(true), kResultOk);
    EXPECT_EQ(mContext->requestTransportStart(), kResultOk);
    EXPECT_EQ(typesOf(sent()), (Names{"PluginModifiedNotification", "TransportActionRequest"}));

    // Null handlers will do, as the fake records the numbers and does not call the handlers.
    EXPECT_EQ(mContext->registerEventHandler(nullptr, 7), kResultOk);
    EXPECT_EQ(mContext->registerTimer(nullptr, 40), kResultFalse); // the instance's answer
    EXPECT_EQ(mContext->unregisterTimer(nullptr), kResultOk);
    EXPECT_EQ(mContext->unregisterEventHandler(nullptr), kResultOk);
    Steinberg::Vst::ParamID const id = 20;
    // Without a parameter id there is nothing to make a menu for, so this call does not reach the
    // instance; the recorded calls below hold just the one for id 20.
    EXPECT_EQ(mContext->createContextMenu(nullptr, nullptr), nullptr);
    EXPECT_EQ(mContext->createContextMenu(nullptr, &id), nullptr);
    EXPECT_EQ(mFake->mCalls, (Names{"registerEventHandler 7", "registerTimer 40", "unregisterTimer",
                                    "unregisterEventHandler", "createParameterContextMenu 20"}));
    EXPECT_EQ(mContext->requestOpenEditor("editor"), kResultFalse);
}

// Making a menu waits for the engine: it holds the instance, not the host's lock, so a
// detach on the main thread goes through meanwhile and the instance stays alive.
TEST_F(Vst3HostTest, aMenuBeingMadeKeepsItsInstanceWithoutHoldingTheHostsLock)
{
    // Atomic because it is written on the inner thread and read on the test's.
    std::atomic<bool> detached{false};
    int32_t referencesWhileMaking = 0;
    mFake->mWhileMakingMenu = [&] {
        // Read in the middle of the call, when the host must be holding an extra reference to the
        // instance.
        referencesWhileMaking = mFake->mInstance.getRefCount();
        // Detaches from a separate thread because the one making the menu is busy inside the host.
        // Joining here proves that the detach finishes before the menu does.
        std::thread main([&] {
            mContext->detach();
            detached = true;
        });
        main.join(); // would never end if the lock were held here
    };
    // The baseline for both checks below: one more while the menu is made, and the same again
    // afterwards.
    int32_t const before = mFake->mInstance.getRefCount();
    Steinberg::Vst::ParamID const id = 10;
    // Asked from a plug-in thread, with the detach taking the part of the main thread.
    onOtherThread([&] { EXPECT_EQ(mContext->createContextMenu(nullptr, &id), nullptr); });
    EXPECT_TRUE(detached.load());
    EXPECT_EQ(referencesWhileMaking, before + 1);
    EXPECT_EQ(mFake->mInstance.getRefCount(), before);
    // Detached: later menus are not made at all.
    EXPECT_EQ(mContext->createContextMenu(nullptr, &id), nullptr);
    EXPECT_EQ(mFake->mCalls, Names{"createParameterContextMenu 10"});
}

// --- Channel context -------------------------------------------------------------------------------

TEST_F(Vst3HostTest, channelValuesReadAsGainsAndWriteBackNormalised)
{
    PluginInstance& instance = mFake->mInstance;
    instance.setChannelIndex(3);
    instance.setChannelColor(0x102030);
    instance.setChannelName("Drums");
    instance.setChannelId("id-7");
    instance.setChannelSendCount(2);
    instance.setIsChannelSelected(true);
    instance.setIsChannelVisible(false);
    // Stored values are positions from 0 to 1, not gains. Index 0 is volume and index 5 is the
    // second send, which plug-ins address as sendlevel1.
    instance.setChannelParameterValue(0, 0.5); // volume
    instance.setChannelParameterValue(1, 0.3); // pan
    instance.setChannelParameterValue(2, 1.0); // mute
    instance.setChannelParameterValue(5, 0.5); // send level 1
    // Throws away what the set-up may have sent, so that the count of messages at the end covers
    // the writes below alone.
    sent();

    struct IntCase {
        char const* id;
        tresult result;
        Steinberg::int32 value;
    };
    // The whole-number reads. The colour moves up by 8 bits and gets FF as its lowest byte, so
    // 0x102030 reads as 0x102030FF. Pan is accepted too, but 0.3 leaves 0 as a whole number.
    for (IntCase const& c : std::vector<IntCase>{{"type", kResultOk, 0},
                                                 {"indexMode", kResultOk, 0},
                                                 {"visibility", kResultOk, 1},
                                                 {"index", kResultOk, 3},
                                                 {"color", kResultOk, 0x102030FF},
                                                 {"sendcount", kResultOk, 2},
                                                 {"selected", kResultOk, 1},
                                                 {"focused", kResultOk, 0},
                                                 {"mute", kResultOk, 1},
                                                 {"pan", kResultOk, 0},
                                                 {"unknown", kNotImplemented, -5}}) {
        // An unknown name must leave the caller's variable alone, which the -5 shows.
        Steinberg::int32 value = -5;
        EXPECT_EQ(mContext->getContextInfoValue(value, c.id), c.result) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
    struct DoubleCase {
        char const* id;
        double value;
    };
    // Volume is 2 * position cubed, so 0.5 reads as 2 * 0.125 = 0.25 and the top is 2.0. A send is
    // the cube alone: 0.5 reads as 0.125 and the top is 1.0. Pan is passed through as it is.
    for (DoubleCase const& c : std::vector<DoubleCase>{
             {"maxVolume", 2.0}, {"maxSendlevel", 1.0}, {"volume", 0.25}, {"sendlevel1", 0.125}, {"pan", 0.3}}) {
        double value = -1.0;
        EXPECT_EQ(mContext->getContextInfoValue(value, c.id), kResultOk) << c.id;
        EXPECT_DOUBLE_EQ(value, c.value) << c.id;
    }
    // Room for three characters and the terminator, so longer text is cut short but still ends
    // properly.
    Steinberg::Vst::TChar text[4];
    EXPECT_EQ(mContext->getContextInfoString(text, 4, "name"), kResultOk);
    EXPECT_EQ(std::u16string(text), u"Dru");
    EXPECT_EQ(mContext->getContextInfoString(text, 4, "id"), kResultOk);
    EXPECT_EQ(std::u16string(text), u"id-");
    // Names are compared whole: "ids" must not be taken for "id".
    EXPECT_EQ(mContext->getContextInfoString(text, 4, "ids"), kNotImplemented);

    // Writing reverses the curve: 0.25 / 2 = 0.125, whose cube root is 0.5, the position expected
    // in the first message.
    EXPECT_EQ(mContext->setContextInfoValue("volume", 0.25), kResultOk);
    EXPECT_EQ(mContext->setContextInfoValue("sendlevel1", 8.0), kResultOk); // limited to 1
    // Negative, too large and non-finite values are refused before a message is made. NaN needs a
    // case of its own, since it fails every comparison and could slip through a check for being
    // too small or too large.
    EXPECT_EQ(mContext->setContextInfoValue("volume", -0.1), kInvalidArgument);
    EXPECT_EQ(mContext->setContextInfoValue("pan", 1.5), kInvalidArgument);
    EXPECT_EQ(mContext->setContextInfoValue("pan", std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
    EXPECT_EQ(mContext->setContextInfoValue("volume", std::numeric_limits<double>::infinity()), kInvalidArgument);
    EXPECT_EQ(mContext->setContextInfoValue("sendlevel0", std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
    EXPECT_EQ(mContext->setContextInfoValue("mute", Steinberg::int32(5)), kNotImplemented);
    EXPECT_EQ(mContext->setContextInfoValue("selected", Steinberg::int32(1)), kResultOk);
    EXPECT_EQ(mContext->setContextInfoString("name", text), kNotImplemented);
    EXPECT_EQ(mContext->beginContextInfoValue("pan"), kResultOk);
    EXPECT_EQ(mContext->endContextInfoValue("pan"), kResultOk);
    EXPECT_EQ(mContext->beginContextInfoValue("name"), kNotImplemented);
    Names const printed = sent();
    // Six messages in call order: volume, send and mute updates, the selection, then the begin and
    // end of the pan gesture. The refused writes left none.
    ASSERT_EQ(printed.size(), 6u) << ::testing::PrintToString(printed);
    EXPECT_NE(printed[0].find("UpdateHostParameterNotification(hostParameterId: 0 0x00000000, parameterValue: 0.5,"), std::string::npos)
        << printed[0];
    EXPECT_NE(printed[1].find("UpdateHostParameterNotification(hostParameterId: 5 0x00000005, parameterValue: 1.0,"), std::string::npos)
        << printed[1];
    EXPECT_NE(printed[2].find("UpdateHostParameterNotification(hostParameterId: 2 0x00000002, parameterValue: 1.0,"), std::string::npos)
        << printed[2];
    EXPECT_EQ(typesOf(Names(printed.begin() + 3, printed.end())),
              (Names{"SelectMixerChannerNotification", "BeginOrEndEditHostParameterNotification",
                     "BeginOrEndEditHostParameterNotification"}));
}

// --- Detached ---------------------------------------------------------------------------------------

TEST_F(Vst3HostTest, aDetachedHostAnswersWithoutEffectAndStillCounts)
{
    RecordingView view;
    // A view is set so that a resize reaching it would be noticed.
    mFake->mView = &view;
    mContext->addRef(); // the plug-in's reference outlives the instance
    Vst3Host* context = mContext;
    mContext->detach();
    // Called from another thread, as a plug-in's worker might do after its instance is gone.
    onOtherThread([&] {
        Steinberg::ViewRect size(0, 0, 100, 100);
        // Must still be -5 after the refused read.
        Steinberg::int32 index = -5;
        // Edits, resizing and timers report success although nothing happens, while reads and
        // restarts answer kResultFalse.
        EXPECT_EQ(context->performEdit(10, 0.5), kResultOk);
        EXPECT_EQ(context->resizeView(&view, &size), kResultOk);
        EXPECT_EQ(context->getContextInfoValue(index, "index"), kResultFalse);
        EXPECT_EQ(context->registerTimer(nullptr, 40), kResultOk);
        EXPECT_EQ(context->restartComponent(Vst3Host::RELOAD_COMPONENT), kResultFalse);
        EXPECT_EQ(index, -5);
        void* object = nullptr;
        // Queries still work and count references, because the plug-in may go on using its
        // pointers to the host.
        EXPECT_EQ(context->queryInterface(Steinberg::Vst::IComponentHandler::iid.toTUID(), &object), kResultOk);
        static_cast<Steinberg::FUnknown*>(object)->release();
    });
    // Shows that the detached calls posted nothing for later; whatever waited would run here and
    // be seen below.
    runPosted();
    EXPECT_TRUE(view.mSizes.empty());
    EXPECT_TRUE(mFake->mCalls.empty());
    EXPECT_TRUE(sent().empty());
    // The plug-in's reference goes and the fixture's remains, to be released in TearDown.
    EXPECT_EQ(context->release(), 1u);
}

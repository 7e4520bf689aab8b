// The VST3 test plug-in's requests to its host (run loop, frame, context menus, channel
// context) against a small host object of this test, and its views and pitch names.
// The host's own tests drive the same classes through the real host objects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pslextensions/ipslcontextinfo.h"
#include "support/vst3/TestVst3Plugin.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The gui and extension ids as the headers give them: this test links no definition of
// their FUID objects.
bool same(TUID const a, TUID const b)
{
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

// Takes the id as an argument so that T::iid is not referenced. The cast from void* is right only
// if iid belongs to T, because the object stores a pointer to exactly that interface. On success
// the caller owns a reference and has to release it; a refusal gives null.
template <typename T>
T* queryId(FUnknown* object, TUID const iid)
{
    void* result = nullptr;
    return object->queryInterface(iid, &result) == kResultOk ? static_cast<T*>(result) : nullptr;
}

// The shorter form for interfaces whose T::iid has a definition to link against. Ownership is as
// in queryId.
template <typename T>
T* query(FUnknown* object)
{
    void* result = nullptr;
    return object->queryInterface(T::iid, &result) == kResultOk ? static_cast<T*>(result) : nullptr;
}

// A context menu with the host's two items, as a host makes it.
class HostMenu final : public IContextMenu {
public:
    // Builds two items whose names are widened character by character. Item{} zeroes the whole
    // struct, which supplies the terminator of the name and the tag 0 that the menu test expects.
    HostMenu()
    {
        for (char const* name : {"Host action", "Host toggle"}) {
            Item item{};
            for (size_t i = 0; name[i] != 0; ++i) {
                item.name[i] = static_cast<char16>(name[i]);
            }
            // The list is empty only for the first name, so "Host action" gets 0 and "Host toggle"
            // gets kIsChecked.
            item.flags = mItems.empty() ? 0 : Item::kIsChecked;
            mItems.push_back(item);
            // Keeps mTargets parallel to mItems: both grow together, and a null target marks an
            // item without one.
            mTargets.push_back(nullptr);
        }
    }
    tresult PLUGIN_API queryInterface(TUID const, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mReferences; }
    uint32 PLUGIN_API release() override
    {
        // The new count is kept in a local because the member is gone after "delete this". The
        // last release also gives back the references that addItem took on the targets.
        uint32 const left = --mReferences;
        if (left == 0) {
            for (IContextMenuTarget* target : mTargets) {
                if (target != nullptr) {
                    target->release();
                }
            }
            delete this;
        }
        return left;
    }
    int32 PLUGIN_API getItemCount() override { return static_cast<int32>(mItems.size()); }
    // Hands out the target without adding a reference, so the caller borrows it for as long as the
    // menu lives and must not release it.
    tresult PLUGIN_API getItem(int32 index, Item& item, IContextMenuTarget** target) override
    {
        if (index < 0 || index >= getItemCount()) {
            return kInvalidArgument;
        }
        item = mItems[static_cast<size_t>(index)];
        *target = mTargets[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addItem(Item const& item, IContextMenuTarget* target) override
    {
        // The menu shares ownership of the target until its own last release, so the plug-in may
        // drop its reference after adding.
        if (target != nullptr) {
            target->addRef();
        }
        // Appending is what puts plug-in items behind the host's: the first one added gets index
        // 2.
        mItems.push_back(item);
        mTargets.push_back(target);
        return kResultOk;
    }
    tresult PLUGIN_API removeItem(Item const&, IContextMenuTarget*) override { return kNotImplemented; }
    // Succeeds without showing anything or running a target, so the test needs no display or user.
    tresult PLUGIN_API popup(UCoord, UCoord) override { return kResultOk; }

private:
    // Starts at 1, the reference that passes to whoever called createContextMenu.
    std::atomic<uint32> mReferences{1};
    std::vector<Item> mItems;
    std::vector<IContextMenuTarget*> mTargets;
};

// The host's faces the plug-in asks for, each call recorded with "main" for the test's
// thread and "plugin" for any other.
class FakeHost final : public IComponentHandler,
                       public IComponentHandler3,
                       public IPlugFrame,
                       public Linux::IRunLoop,
                       public Presonus::IContextInfoProvider2 {
public:
    // Each interface is a separate base with its own address, so the pointer has to be cast to the
    // right base before it becomes a void*. FUnknown is reached through several bases; answering
    // it by way of IComponentHandler gives the object one stable identity. The second provider
    // interface extends the first, so one pointer serves both ids.
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        if (same(iid, FUnknown_iid) || same(iid, IComponentHandler_iid)) {
            *obj = static_cast<IComponentHandler*>(this);
        } else if (same(iid, IComponentHandler3_iid)) {
            *obj = static_cast<IComponentHandler3*>(this);
        } else if (same(iid, IPlugFrame_iid)) {
            *obj = static_cast<IPlugFrame*>(this);
        } else if (same(iid, Linux::IRunLoop_iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
        } else if (same(iid, Presonus::IContextInfoProvider_iid) || same(iid, Presonus::IContextInfoProvider2_iid)) {
            *obj = static_cast<Presonus::IContextInfoProvider2*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    // The host is a member of the fixture and not owned by references, so the plug-in's addRef and
    // release have no effect on its lifetime.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    // Reads *id without a check, so the plug-in must pass a parameter id. The returned menu
    // belongs to the caller.
    IContextMenu* PLUGIN_API createContextMenu(IPlugView*, ParamID const* id) override
    {
        add("createContextMenu " + std::to_string(*id));
        return new HostMenu;
    }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        add("resizeView " + std::to_string(size->getWidth()) + "x" + std::to_string(size->getHeight()));
        lastResizedView = view;
        return kResultOk;
    }

    // A descriptor can be registered once, whichever handler asks. A second try is recorded and
    // refused with kInvalidArgument, and takes no reference. An accepted handler is held until
    // unregisterEventHandler.
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto const& entry : eventHandlers) {
            if (entry.second == fd) {
                mCalls.push_back("registerEventHandler again");
                return kInvalidArgument;
            }
        }
        handler->addRef();
        eventHandlers.emplace_back(handler, fd);
        // Pushed directly and not through add(), which would lock mMutex a second time and
        // deadlock. Run loop calls therefore carry no thread suffix.
        mCalls.push_back("registerEventHandler");
        return kResultOk;
    }
    // Removes the first entry of this handler and gives back the reference from registration. The
    // call is recorded before the search, so a handler that is not registered leaves a line too.
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back("unregisterEventHandler");
        for (auto entry = eventHandlers.begin(); entry != eventHandlers.end(); ++entry) {
            if (entry->first == handler) {
                handler->release();
                eventHandlers.erase(entry);
                // Must return at once, since erase has invalidated the iterator.
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }
    // Timers are keyed by handler, not by interval: the same handler is refused even with another
    // interval, while two handlers may share one.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto const& entry : timers) {
            if (entry.first == handler) {
                mCalls.push_back("registerTimer again");
                return kInvalidArgument;
            }
        }
        handler->addRef();
        timers.emplace_back(handler, milliseconds);
        mCalls.push_back("registerTimer " + std::to_string(milliseconds));
        return kResultOk;
    }
    // The interval is recorded from the stored entry, so it has to be read before the entry is
    // erased. An unregistered handler gets its own line and kInvalidArgument.
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto entry = timers.begin(); entry != timers.end(); ++entry) {
            if (entry->first == handler) {
                mCalls.push_back("unregisterTimer " + std::to_string(entry->second));
                handler->release();
                timers.erase(entry);
                return kResultOk;
            }
        }
        mCalls.push_back("unregisterTimer unknown");
        return kInvalidArgument;
    }

    tresult PLUGIN_API getContextInfoValue(int32& value, FIDString id) override
    {
        // Answers kResultOk for ids it does not know as well, with the value 0.
        value = std::strcmp(id, "index") == 0 ? 3 : 0;
        return kResultOk;
    }
    tresult PLUGIN_API getContextInfoString(TChar* string, int32 maxCharCount, FIDString id) override
    {
        char const* const text = std::strcmp(id, "name") == 0 ? "Bass" : "";
        int32 i = 0;
        // Leaves one place for the terminator: with maxCharCount 3, "Bass" becomes "Ba". The count
        // must be at least 1. Ids other than "name" give an empty string and still succeed.
        for (; text[i] != 0 && i < maxCharCount - 1; ++i) {
            string[i] = static_cast<TChar>(text[i]);
        }
        string[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API getContextInfoValue(double& value, FIDString id) override
    {
        // Unlike the integer overload, this one refuses unknown ids, which the "pan" case of the
        // context info test depends on.
        if (std::strcmp(id, "volume") != 0) {
            return kNotImplemented;
        }
        value = 0.5;
        return kResultOk;
    }
    tresult PLUGIN_API setContextInfoValue(FIDString id, double value) override
    {
        add(std::string("setContextInfoValue ") + id + " " + std::to_string(value));
        return kResultOk;
    }
    tresult PLUGIN_API setContextInfoValue(FIDString, int32) override { return kNotImplemented; }
    tresult PLUGIN_API setContextInfoString(FIDString, TChar*) override { return kNotImplemented; }

    // Returns a copy made under the lock, so a comparison in a test does not race with a plug-in
    // thread that is still recording.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    void add(std::string const& call)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The thread is taken at the moment of the call, so the suffix tells who made the request,
        // not who reads the list.
        mCalls.push_back(call + (std::this_thread::get_id() == mMain ? " main" : " plugin"));
    }

    // Public so that a test can play the run loop itself by calling onFDIsSet and onTimer. Each
    // entry holds one reference on its handler, which the destructor does not give back.
    std::vector<std::pair<Linux::IEventHandler*, int>> eventHandlers;
    std::vector<std::pair<Linux::ITimerHandler*, Linux::TimerInterval>> timers;
    IPlugView* lastResizedView = nullptr;

private:
    // Taken when the fixture is constructed, which happens on the thread that runs the test body.
    std::thread::id const mMain = std::this_thread::get_id();
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// The zero timeout makes this a look at the present state: it does not wait for data that might
// arrive later.
bool readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// Loads the plug-in module afresh for each test and talks to its factory directly. The tests drive
// the fake host and the controllers, then compare what the host recorded with what the plug-in
// wrote to the journal.
class TestVst3PluginHostingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mJournal.isOpen());
        // RTLD_NOW turns unresolved symbols into a load failure here instead of a crash later.
        // RTLD_LOCAL keeps the module's exports out of the lookup of other libraries.
        mHandle = dlopen(testVst3ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << dlerror();
        mFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(mHandle, "GetPluginFactory"))();
        ASSERT_NE(mFactory, nullptr);
        // Comes last, so that lines written while loading do not mix with those a test checks.
        mJournal.clear();
    }
    // Runs after a failed assertion in SetUp too, hence the null checks. The factory has to be
    // released before dlclose, because its code lives in the module.
    void TearDown() override
    {
        if (mFactory != nullptr) {
            mFactory->release();
        }
        if (mHandle != nullptr) {
            dlclose(mHandle);
        }
    }

    // Turns 32 hex digits into the 16 bytes of the class id, two digits per byte: "FE" is parsed
    // as 254 and stored as the char with the same bits. Asks the factory for interface T and
    // returns null if it refuses. The caller owns the reference.
    template <typename T>
    T* create(std::string const& classId)
    {
        TUID cid;
        for (int i = 0; i < 16; ++i) {
            cid[i] = static_cast<char>(std::stoi(classId.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
        }
        void* object = nullptr;
        return mFactory->createInstance(cid, T::iid, &object) == kResultOk ? static_cast<T*>(object) : nullptr;
    }

    // A single-object class's controller, initialised with the fake host.
    IEditController* controllerOf(std::string const& key)
    {
        IEditController* controller = create<IEditController>(testVst3ClassId(key));
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. Callers still get null and have to cope with it.
        EXPECT_NE(controller, nullptr);
        if (controller != nullptr) {
            // The cast picks one base, because a FakeHost converts to FUnknown in several ways and
            // the call would be ambiguous.
            EXPECT_EQ(controller->initialize(static_cast<IComponentHandler*>(&mHost)), kResultOk);
            controller->setComponentHandler(&mHost);
        }
        return controller;
    }
    // Undoes controllerOf in reverse: first the handler, then terminate, and the reference last.
    // Views of the controller are to be released before this.
    void finish(IEditController* controller)
    {
        controller->setComponentHandler(nullptr);
        controller->terminate();
        controller->release();
    }

    TestVst3Journal mJournal;
    FakeHost mHost;
    void* mHandle = nullptr;
    IPluginFactory* mFactory = nullptr;
};

TEST_F(TestVst3PluginHostingTest, runLoopRegistrationsWithTheirRefusalsAndLeftovers)
{
    IEditController* controller = controllerOf("runloop");
    // The plug-in also tries to register the same descriptor and the same timer handler again. The
    // counts of 1 and 2 show that the refused tries left no entry.
    ASSERT_EQ(mHost.eventHandlers.size(), 1u);
    ASSERT_EQ(mHost.timers.size(), 2u);
    int const fd = mHost.eventHandlers[0].second;
    EXPECT_TRUE(readable(fd)); // made readable by the plug-in
    mHost.eventHandlers[0].first->onFDIsSet(fd);
    EXPECT_FALSE(readable(fd)); // and read by it
    // Index 1 is the second accepted timer, the one with 1500 ms. The first has an interval of 0.
    mHost.timers[1].first->onTimer();
    // The number after the arrow is the host's result: 0 is kResultOk, and 2 is kInvalidArgument
    // on this platform, given for both repeats and for the timer that was not registered.
    EXPECT_EQ(mJournal.linesStartingWith("action."),
              (std::vector<std::string>{"action.eventfd main -> 0", "action.timer main 0 -> 0", "action.timer main 1500 -> 0",
                                        "action.fdagain main -> 2", "action.timeragain main timer1500 -> 2", "action.unknowntimer main -> 2"}));
    EXPECT_EQ(mJournal.linesStartingWith("runloop."),
              (std::vector<std::string>{"runloop.onFDIsSet main eventfd", "runloop.onTimer main timer1500"}));
    finish(controller);
    // Here the plug-in has unregistered everything by the end of finish, in contrast to the next
    // class.
    EXPECT_TRUE(mHost.eventHandlers.empty());
    EXPECT_TRUE(mHost.timers.empty());

    // Leftovers stay registered after terminate; the host removes them.
    controller = controllerOf("leftovers");
    finish(controller);
    EXPECT_EQ(mHost.eventHandlers.size(), 1u);
    EXPECT_EQ(mHost.timers.size(), 1u);
    EXPECT_EQ(mHost.timers[0].second, 20u);
    // Gives back the references taken at registration. It must happen before TearDown, since
    // releasing a handler runs code of the module that dlclose unloads.
    mHost.unregisterEventHandler(mHost.eventHandlers[0].first);
    mHost.unregisterTimer(mHost.timers[0].first);
}

TEST_F(TestVst3PluginHostingTest, viewsByNameOrControllerWithTheirSizes)
{
    struct ViewCase {
        char const* key;
        bool editor;   // createView("editor") answers
        bool unnamed;  // createView(nullptr) answers
        bool itself;   // the controller answers IPlugView
        int32 width;
        int32 height;
    };
    // Each class offers its view in one way, and "single" in none, so its size of 0 by 0 is not
    // compared. The tiny and huge sizes check that the plug-in reports extreme values unchanged.
    for (ViewCase const& c : {ViewCase{"editor", true, false, false, 400, 300}, ViewCase{"unnamedview", false, true, false, 400, 300},
                              ViewCase{"selfview", false, false, true, 400, 300}, ViewCase{"tinyview", true, false, false, 9, 300},
                              ViewCase{"hugeview", true, false, false, 16000, 16000}, ViewCase{"single", false, false, false, 0, 0}}) {
        SCOPED_TRACE(c.key);
        // Compares as std::string because key is a char pointer. Just "editor" passes true as the
        // second argument of testVst3ClassId.
        IEditController* controller = create<IEditController>(testVst3ClassId(c.key, std::string(c.key) == "editor"));
        ASSERT_NE(controller, nullptr);
        IPlugView* editor = controller->createView(ViewType::kEditor);
        IPlugView* unnamed = controller->createView(nullptr);
        // Not a new object but another reference on the controller, which is why the loop releases
        // it like a view and the controller is still released afterwards.
        IPlugView* itself = queryId<IPlugView>(controller, IPlugView_iid);
        EXPECT_EQ(editor != nullptr, c.editor);
        EXPECT_EQ(unnamed != nullptr, c.unnamed);
        EXPECT_EQ(itself != nullptr, c.itself);
        for (IPlugView* view : {editor, unnamed, itself}) {
            if (view == nullptr) {
                continue;
            }
            ViewRect size{};
            ASSERT_EQ(view->getSize(&size), kResultOk);
            EXPECT_EQ(size.getWidth(), c.width);
            EXPECT_EQ(size.getHeight(), c.height);
            EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
            EXPECT_EQ(view->canResize(), kResultFalse);
            view->release();
        }
        // No terminate, because these controllers were not initialised.
        controller->release();
    }
}

TEST_F(TestVst3PluginHostingTest, resizableViewConstrainsScalesAndResizesFromItsOwnThread)
{
    IEditController* controller = controllerOf("resizable");
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->canResize(), kResultTrue);
    // The view corrects the rectangle in place and still answers kResultTrue: 805 by 20 comes back
    // as 800 by 50.
    ViewRect size(0, 0, 805, 20);
    EXPECT_EQ(view->checkSizeConstraint(&size), kResultTrue);
    EXPECT_EQ(size.getWidth(), 800);
    EXPECT_EQ(size.getHeight(), 50);
    auto* scale = queryId<IPlugViewContentScaleSupport>(view, IPlugViewContentScaleSupport_iid);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->setContentScaleFactor(1.5f), kResultOk);
    // The scale interface is another reference to release, separate from the one held by view.
    scale->release();
    view->release();
    finish(controller);

    controller = controllerOf("ownresize");
    view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    // The frame has to be set before attached, because the view asks it for the new size while
    // being attached.
    view->setFrame(&mHost);
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    // Read right after attached returns, so the request from the plug-in's own thread must be
    // finished by then. Comparing the full list also proves that nothing else was recorded through
    // the host.
    EXPECT_EQ(mHost.calls(), (std::vector<std::string>{"resizeView 640x480 plugin"}));
    EXPECT_EQ(mHost.lastResizedView, view);
    EXPECT_EQ(mJournal.linesStartingWith("action."), (std::vector<std::string>{"action.resize own 640x480 -> 0"}));
    // Takes the view down in the opposite order to its setup, so that it lets go of the frame
    // before it is released.
    view->removed();
    view->setFrame(nullptr);
    view->release();
    finish(controller);
}

TEST_F(TestVst3PluginHostingTest, menuFromItsOwnThreadKeepsTheHostItemsFirst)
{
    IEditController* controller = controllerOf("menus");
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    // No frame is set here: the menu is requested through the component handler that controllerOf
    // installed.
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(mHost.calls(), (std::vector<std::string>{"createContextMenu 1 plugin"}));
    // Six lines from two passes over the menu: two items before the plug-in adds its own, then
    // four after. The host items keep indices 0 and 1, and flags=4 is kIsChecked. Only the
    // plug-in's items have a target.
    EXPECT_EQ(mJournal.linesStartingWith("menu.item"),
              (std::vector<std::string>{
                  "menu.item own 0 \"Host action\" tag=0 flags=0",
                  "menu.item own 1 \"Host toggle\" tag=0 flags=4",
                  "menu.item own 0 \"Host action\" tag=0 flags=0",
                  "menu.item own 1 \"Host toggle\" tag=0 flags=4",
                  "menu.item own 2 \"Plug-in item 101\" tag=101 flags=0 target",
                  "menu.item own 3 \"Plug-in item 102\" tag=102 flags=0 target",
              }));
    view->removed();
    view->release();
    finish(controller);
}

TEST_F(TestVst3PluginHostingTest, contextInfoHandlersReadTheHostsValues)
{
    IEditController* first = controllerOf("contextinfo1");
    auto* handler = queryId<Presonus::IContextInfoHandler>(first, Presonus::IContextInfoHandler_iid);
    ASSERT_NE(handler, nullptr);
    // This class has to refuse the newer interface, so that a host falls back to the call without
    // an id.
    EXPECT_EQ(queryId<Presonus::IContextInfoHandler2>(first, Presonus::IContextInfoHandler2_iid), nullptr);
    handler->notifyContextInfoChange();
    handler->release();
    finish(first);

    // Set up by hand because controllerOf cannot pass the second argument of testVst3ClassId. No
    // component handler is set, so the plug-in can reach the provider only through the object
    // given to initialize.
    IEditController* second = create<IEditController>(testVst3ClassId("contextinfo2", true));
    ASSERT_EQ(second->initialize(static_cast<IComponentHandler*>(&mHost)), kResultOk);
    auto* handler2 = queryId<Presonus::IContextInfoHandler2>(second, Presonus::IContextInfoHandler2_iid);
    ASSERT_NE(handler2, nullptr);
    // The three ids take different ways through the host: "volume" is answered as a double,
    // "index" as an integer, and "pan" is refused.
    handler2->notifyContextInfoChange("volume");
    handler2->notifyContextInfoChange("index");
    handler2->notifyContextInfoChange("pan");
    handler2->release();
    // Asked for as FUnknown because only the presence of the interface matters, and no method of
    // it is called.
    FUnknown* listener = queryId<FUnknown>(second, ChannelContext::IInfoListener_iid);
    ASSERT_NE(listener, nullptr);
    listener->release();
    second->terminate();
    second->release();
    // The two threes are unrelated: "index=3" is the host's value, while "pan -> 3" is the result
    // code kNotImplemented.
    EXPECT_EQ(mJournal.linesStartingWith("controller.notify"),
              (std::vector<std::string>{"controller.notifyContextInfoChange main name=\"Bass\" volume=0.5",
                                        "controller.notifyContextInfoChange2 main volume=0.5",
                                        "controller.notifyContextInfoChange2 main index=3",
                                        "controller.notifyContextInfoChange2 main pan -> 3"}));
}

TEST_F(TestVst3PluginHostingTest, pitchNamesPerProgramListAndTheLoaderExtensions)
{
    IEditController* controller = create<IEditController>(testVst3ClassId("pitchnames"));
    IUnitInfo* units = query<IUnitInfo>(controller);
    ASSERT_NE(units, nullptr);
    String128 name{};
    EXPECT_EQ(units->getProgramPitchName(0, 0, 60, name), kResultOk);
    // The name repeats the arguments as list, program and pitch, so it shows that they arrived in
    // order. The six wide characters are narrowed one by one, which works for plain ASCII.
    EXPECT_EQ(std::string(name, name + 6), std::string("0:0:60"));
    // A program index of -1 is accepted for list 1, while a list of -1 and the pitch 63 are
    // refused with kResultFalse.
    EXPECT_EQ(units->getProgramPitchName(1, -1, 61, name), kResultOk);
    EXPECT_EQ(units->getProgramPitchName(-1, 0, 60, name), kResultFalse);
    EXPECT_EQ(units->getProgramPitchName(0, 0, 63, name), kResultFalse);
    units->release();
    controller->release();

    IComponent* refusing = create<IComponent>(testVst3ClassId("loaders"));
    // A refused state must come back as a result code, here even without a stream.
    EXPECT_EQ(refusing->setState(nullptr), kResultFalse);
    refusing->release();
}

} // namespace

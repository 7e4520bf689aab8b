// VST3 instances of the test plug-in in a host of this process: parameter context menus
// with the engine's answer, the debug actions, channel context notifications, preset
// loading through the loader extensions, note names, and the run loop's teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/PluginApi.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginParameterInfo.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst3/Vst3ParameterContextMenu.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::ioErrorMessage;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;
using Item = Steinberg::Vst::IContextMenuItem;

namespace {

std::string nameOf(Item const& item)
{
    std::string text;
    for (Steinberg::char16 const* unit = item.name; *unit != 0; ++unit) {
        text += static_cast<char>(*unit);
    }
    return text;
}

class Vst3InstanceExtensionTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        PluginAudioThreadContextManager::initServer(1);
        ASSERT_TRUE(mJournal.isOpen());
    }

    void TearDown() override
    {
        for (SmartPtr<Vst3PluginInstance> const& instance : mInstances) {
            if (instance->getState() != PluginInstance::STATE_SHUT_DOWN) {
                mHost->destroyPluginInstance(*instance);
            }
        }
        mInstances.clear();
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    // An instance of a class of the test plug-in, as the create request leaves it.
    Vst3PluginInstance& create(std::string const& key)
    {
        SmartPtr<PluginInstance> const created =
            mHost->createPluginInstance(static_cast<int32_t>(mInstances.size()) + 1, PluginApi::VST3,
                                        String(testVst3BundlePath()), String(testVst3ClassId(key)), 48000, 64, false,
                                        0, String(), String());
        auto* const instance = dynamic_cast<Vst3PluginInstance*>(created.get());
        EXPECT_NE(instance, nullptr);
        instance->beginHostChange();
        instance->activate();
        instance->finishInitialization(*mHandler);
        instance->endHostChange();
        instance->sendInitialNotifications();
        mHandler->sendPendingResponses();
        mHandler->mNotifications.clear();
        mInstances.emplace_back(instance);
        return *instance;
    }

    // The engine's part: answers as soon as someone waits for the answer.
    std::thread answerOnceAsked(SmartPtr<ContextMenuInfo> const& answer)
    {
        return std::thread([this, answer] {
            while (!mHost->deliverSynchronousAnswer(answer)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    static SmartPtr<ContextMenuInfo> engineMenu()
    {
        SmartPtr<ContextMenuInfo> info(new ContextMenuInfo());
        info->addItem(SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(String("Automate"), false, 11)));
        info->addItem(SmartPtr<ContextMenuItemInfo>(new ToggleContextMenuItemInfo(String("Learn"), true, 12, true)));
        info->addItem(SmartPtr<ContextMenuItemInfo>(new SeparatorContextMenuItemInfo()));
        info->addItem(SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(String("Gain"), true)));
        return info;
    }

    // The menu actions the engine was sent since the last call, as "<list index>:<action>".
    std::vector<std::string> menuActions()
    {
        mHost->runPendingActions();
        mHandler->sendPendingResponses();
        std::vector<std::string> actions;
        for (SmartPtr<PluginHostResponse> const& response : mHandler->mNotifications) {
            if (auto const* action = dynamic_cast<InvokeParameterMenuItemActionNotification const*>(response.get())) {
                actions.push_back(std::to_string(action->getParameterIndex()) + ":" +
                                  std::to_string(action->getActionId()));
            }
        }
        mHandler->mNotifications.clear();
        return actions;
    }

    std::vector<std::string> journal(std::string const& part) const
    {
        std::vector<std::string> found;
        for (std::string const& line : mJournal.lines()) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Runs `body` as one host event: what it queued for the event's end runs after it.
    void inOneEvent(std::function<void()> const& body)
    {
        mHost->beginEvent();
        body();
        mHost->endEvent();
    }

    TestVst3Journal mJournal;
    std::vector<SmartPtr<Vst3PluginInstance>> mInstances;
};

} // namespace

// --- Context menus ------------------------------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, engineItemsComeFirstWithTheirFlagsAndTargetsAndSendTheEnginesActions)
{
    Vst3PluginInstance& instance = create("single");
    uint32_t const id = instance.getParameters().at(1)->mId;
    std::thread engine = answerOnceAsked(engineMenu());
    Vst3ParameterContextMenu* const menu = instance.createParameterContextMenu(id);
    engine.join();
    ASSERT_NE(menu, nullptr);

    // The plug-in adds an item of its own after the host's.
    Item own{};
    own.name[0] = u'P';
    own.tag = 7;
    EXPECT_EQ(menu->addItem(own, nullptr), Steinberg::kResultOk);
    ASSERT_EQ(menu->getItemCount(), 5);

    struct Expected {
        char const* name;
        int32_t flags;
        bool target;
    };
    Expected const expected[] = {{"Automate", Item::kIsDisabled, true},
                                 {"Learn", Item::kIsChecked, true},
                                 {"", Item::kIsSeparator, false},
                                 {"Gain", Item::kIsSeparator, false},
                                 {"P", 0, false}};
    Steinberg::Vst::IContextMenuTarget* targets[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Item item{};
        ASSERT_EQ(menu->getItem(i, item, &targets[i]), Steinberg::kResultOk);
        EXPECT_EQ(nameOf(item), expected[i].name);
        EXPECT_EQ(item.flags, expected[i].flags);
        EXPECT_EQ(targets[i] != nullptr, expected[i].target);
    }
    Item outside{};
    Steinberg::Vst::IContextMenuTarget* none = nullptr;
    EXPECT_EQ(menu->getItem(5, outside, &none), Steinberg::kInvalidArgument);
    EXPECT_EQ(menu->getItem(-1, outside, &none), Steinberg::kInvalidArgument);
    EXPECT_EQ(menu->removeItem(own, nullptr), Steinberg::kNotImplemented);
    EXPECT_TRUE(menuActions().empty());

    // The plug-in's tag does not matter: the engine's action id goes back.
    EXPECT_EQ(targets[1]->executeMenuItem(99), Steinberg::kResultOk);
    EXPECT_EQ(menuActions(), std::vector<std::string>{"1:12"});
    menu->release();
    EXPECT_EQ(menuActions(), std::vector<std::string>{"1:-1"});
}

TEST_F(Vst3InstanceExtensionTest, labelsAreCutTo127UnitsNeverInsideASurrogatePair)
{
    struct Case {
        std::u16string label;
        size_t units;
    };
    std::u16string const pairAtTheCut = std::u16string(126, u'a') + u"\U0001F600" + u"b";
    for (Case const& c : {Case{std::u16string(200, u'x'), 127}, Case{std::u16string(127, u'x'), 127},
                          Case{pairAtTheCut, 126}, Case{u"short", 5}}) {
        Item item{};
        Vst3ParameterContextMenu::setItemName(item, String(reinterpret_cast<unsigned short const*>(c.label.c_str())));
        std::u16string const name(reinterpret_cast<char16_t const*>(item.name));
        EXPECT_EQ(name.size(), c.units);
        EXPECT_EQ(name, c.label.substr(0, c.units));
    }
}

TEST_F(Vst3InstanceExtensionTest, aPluginThreadWaitsForTheEnginesAnswerAndUnknownParametersGetAnEmptyMenu)
{
    Vst3PluginInstance& instance = create("single");
    uint32_t const id = instance.getParameters().at(0)->mId;
    Vst3ParameterContextMenu* menu = nullptr;
    // The plug-in's thread asks; the main loop runs the request; the engine answers.
    driveHostLoop(*mHost, [&] {
        std::thread engine = answerOnceAsked(engineMenu());
        std::thread plugin([&] { menu = instance.createParameterContextMenu(id); });
        plugin.join();
        engine.join();
    });
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getItemCount(), 4);
    menu->release();
    EXPECT_EQ(menuActions(), std::vector<std::string>{"0:-1"});

    Vst3ParameterContextMenu* const empty = instance.createParameterContextMenu(0xFFFFu);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getItemCount(), 0);
    empty->release();
    EXPECT_TRUE(menuActions().empty());
}

TEST_F(Vst3InstanceExtensionTest, theDebugActionInvokesTheFirstItemThenReleasesTheMenu)
{
    Vst3PluginInstance& instance = create("single");
    std::thread engine = answerOnceAsked(engineMenu());
    instance.invokeDebugAction(String("invoke-first-item-in-first-param-context-menu"));
    engine.join();
    EXPECT_EQ(menuActions(), (std::vector<std::string>{"0:11", "0:-1"}));
}

// --- Channel context ----------------------------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, changesOfOneHostEventReachThePluginOnceEachAtItsEnd)
{
    Vst3PluginInstance& second = create("contextinfo2");
    mJournal.clear();
    inOneEvent([&] {
        second.setChannelParameterValue(0, 0.5);
        second.setChannelParameterValue(0, 0.25);
        second.setChannelParameterValue(1, 0.75);
        second.setChannelParameterValue(12, 1.0); // not a channel-context value
        EXPECT_TRUE(journal("notifyContextInfoChange").empty());
    });
    std::vector<std::string> const calls = journal("notifyContextInfoChange2");
    ASSERT_EQ(calls.size(), 2u);
    // The handler wins over the listener the same plug-in has.
    EXPECT_TRUE(journal("setChannelContextInfos").empty());

    Vst3PluginInstance& first = create("contextinfo1");
    mJournal.clear();
    inOneEvent([&] {
        first.setChannelName(String("Drums"));
        first.setChannelParameterValue(0, 0.5);
    });
    EXPECT_EQ(journal("controller.notifyContextInfoChange ").size(), 1u);

    Vst3PluginInstance& listener = create("infolistener");
    mJournal.clear();
    inOneEvent([&] {
        listener.setChannelName(String("Bass"));
        listener.setChannelColor(0x123456);
        listener.setChannelIndex(4);
    });
    std::vector<std::string> const infos = journal("setChannelContextInfos");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find("name=\"Bass\" color=" + std::to_string(0x123456) + " index=5"), std::string::npos)
        << infos[0];
    mJournal.clear();
    inOneEvent([&] { listener.setChannelParameterValue(12, 1.0); });
    EXPECT_TRUE(journal("setChannelContextInfos").empty());
}

// --- Presets, note names, run loop --------------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, presetPathsGoToTheLoaderExtensionsOrAsRawStateToTheController)
{
    TemporaryDirectory directory;
    Vst3PluginInstance& loaders = create("loaders");
    mJournal.clear();
    std::string const upper = directory.file("preset.VSTPRESET");
    writeWholeFile(upper, "raw");
    loaders.loadPresetFile(String(upper));
    EXPECT_EQ(journal("component.loadPresetFile").size(), 1u);
    loaders.loadPresetFile(String(directory.file("bank.bin") + "\nLead"));
    std::vector<std::string> const container = journal("component.loadPresetFromContainer");
    ASSERT_EQ(container.size(), 1u);
    EXPECT_NE(container[0].find(directory.file("bank.bin") + " \"Lead\""), std::string::npos);

    // Without the container loader.
    Vst3PluginInstance& plain = create("single");
    EXPECT_EQ(ioErrorMessage([&] { plain.loadPresetFile(String("/a/bank.bin\nLead")); }),
              "Cannot load a preset from within a container file as the IPresetContainerFileLoading interface is "
              "not supported");
    // A raw state the controller refuses.
    EXPECT_EQ(ioErrorMessage([&] { plain.loadPresetFile(String(upper)); }),
              "Error setting state from contents of preset file");
    // A preset of another class.
    std::string const other = directory.file("other.vstpreset");
    loaders.savePresetFile(String(other));
    EXPECT_EQ(ioErrorMessage([&] { plain.loadPresetFile(String(other)); }), "Error loading VST3 preset: " + other);

    // The loader's own error text.
    Vst3PluginInstance& failing = create("loaderfails");
    std::string const message = ioErrorMessage([&] { failing.loadPresetFile(String(upper)); });
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message, "(no exception)");
}

TEST_F(Vst3InstanceExtensionTest, noteNamesPreferProgramListZero)
{
    Vst3PluginInstance& plain = create("single");
    EXPECT_EQ(plain.getNoteName(0, 60).getStdString(), "");
    Vst3PluginInstance& named = create("pitchnames");
    mJournal.clear();
    String const name = named.getNoteName(3, 60);
    EXPECT_FALSE(name.isEmpty());
    std::vector<std::string> const asked = journal("getProgramPitchName");
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked[0].find(" 0 0 60"), std::string::npos) << asked[0];
}

TEST_F(Vst3InstanceExtensionTest, runLoopLeftoversAreReportedAndRemovedAtTeardown)
{
    Vst3PluginInstance& instance = create("leftovers");
    std::string const log = captureFd(1, [&] {
        mHost->destroyPluginInstance(instance);
        mInstances.clear();
        mHost->runPendingActions();
    });
    EXPECT_EQ(countOf(log, "EventHandlers are not unregistered; use IRunLoop::unregisterEventHandler()"), 1u);
    EXPECT_EQ(countOf(log, "TimerHandlers are not unregistered; use IRunLoop::unregisterTimerHandler()"), 1u);
}

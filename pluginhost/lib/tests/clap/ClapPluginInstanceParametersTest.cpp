// Parameters of the CLAP instance with the CLAP test plug-in in a host of this process:
// their description from the plug-in's info, the scans' reports, indications, the params
// callbacks by thread and state, and the list the audio thread resolves records with.
#include <gtest/gtest.h>

#include <thread>

#include "ClapPluginInstanceTestSupport.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"

using base::core::SmartPtr;
using base::core::String;

// --- Parameters ------------------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, parametersAreDescribedFromTheirInfo)
{
    // The range -3 to 100 holds 104 whole steps, but the list of value texts stops at 50. It
    // starts at the minimum, so the last text belongs to -3 + 49 = 46, not to 100.
    ClapPluginInstance& instance = finished(EFFECT + "/params=stepped");
    std::vector<SmartPtr<PluginParameterInfo>> const& list = instance.getParameters();
    ASSERT_EQ(list.size(), 5u);
    PluginParameterInfo const& steps = *list[0];
    EXPECT_EQ(steps.mName.getStdString(), "Steps");
    EXPECT_TRUE(steps.mIsStepped);
    EXPECT_FALSE(steps.mIsToggle);
    EXPECT_EQ(steps.mMinValue, -3);
    EXPECT_EQ(steps.mMaxValue, 100);
    ASSERT_EQ(steps.mValueTexts.size(), 50u);
    EXPECT_EQ(steps.mValueTexts.front().getStdString(), "step -3");
    EXPECT_EQ(steps.mValueTexts.back().getStdString(), "step 46");
    PluginParameterInfo const& toggle = *list[1];
    EXPECT_TRUE(toggle.mIsToggle);
    EXPECT_EQ(toggle.mValueTexts.size(), 2u);
    EXPECT_DOUBLE_EQ(toggle.mDefaultValue, 1.0);
    PluginParameterInfo const& bypass = *list[2];
    EXPECT_TRUE(bypass.mName.isEmpty()) << "a bypass parameter keeps the defaults";
    EXPECT_FALSE(bypass.mIsStepped);
    EXPECT_EQ(bypass.mId, 12u);
    // A range of zero width offers no position to scale a value to, so the expected result is a
    // plain 0.0 rather than a quotient with a zero divisor.
    EXPECT_EQ(instance.getParameterValue(13), 0.0) << "minimum equals maximum";
    PluginParameterInfo const& hidden = *list[4];
    EXPECT_TRUE(hidden.mIsReadOnly);
    EXPECT_TRUE(hidden.mIsModulatable);
    EXPECT_DOUBLE_EQ(hidden.mDefaultValue, 0.5);

    // Each further instance within one test gets its own number as the second argument.
    ClapPluginInstance& basic = finished(EFFECT, 2);
    PluginParameterInfo& gain = *basic.getParameters()[0];
    // Values on the host side are normalised to 0..1, while the texts show the plug-in's own
    // scale. The three expectations fit a range of -12 to 12: 0.5 reads "0.00", 1.0 reads "12.00",
    // and "6" gives (6 + 12) / 24 = 0.75.
    EXPECT_DOUBLE_EQ(basic.getParameterValue(0), 0.5);
    EXPECT_EQ(basic.getParameterValueText(gain).getStdString(), "0.00");
    EXPECT_EQ(basic.getParameterValueTextForValue(gain, 1.0).getStdString(), "12.00");
    EXPECT_DOUBLE_EQ(basic.getParameterValueFromText(gain, String("6")), 0.75);
    // The reference points into the instance's own list, so this write changes what the instance
    // falls back to. 0.25 differs from the current value 0.5, which shows that a rejected text
    // yields the default and not the current value.
    gain.mDefaultValue = 0.25;
    EXPECT_DOUBLE_EQ(basic.getParameterValueFromText(gain, String("loud")), 0.25) << "a rejected text";
    EXPECT_TRUE(basic.getParameters()[3]->mIsPolyModulatable);
    EXPECT_FALSE(basic.usesParameterIndexAsId());
}

TEST_F(ClapPluginInstanceTest, parameterScansReportDuplicateIdsAndCutOverlongLists)
{
    ClapPluginInstance* duplicate = nullptr;
    // The scan runs while the instance is being set up, so the setup itself has to happen inside
    // the capture of standard output. The pointer carries the instance out of the lambda for the
    // checks below.
    std::string const log = captureFd(1, [&] { duplicate = &finished(EFFECT + "/params=duplicate"); });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: The param id 1 is not unique"), 1u) << log;
    // Only the repeated entry is dropped. The scan goes on after it, so id 2 still arrives and
    // takes position 1.
    ASSERT_EQ(duplicate->getParameters().size(), 2u);
    EXPECT_EQ(duplicate->getParameters()[1]->mId, 2u);

    ClapPluginInstance* many = nullptr;
    std::string const manyLog = captureFd(1, [&] { many = &finished(EFFECT + "/params=many", 2); });
    // 65535 is the largest unsigned 16-bit number. Of the 70000 reported parameters the last 4465
    // are cut.
    EXPECT_EQ(many->getParameters().size(), 65535u);
    EXPECT_EQ(countOf(manyLog, "Plugin Test Effect reports more parameter than Tonvik can manage: 70000. Shrinking the "
                               "parameter count to: 65535"),
              1u);

    // Without every function the extension is not used.
    EXPECT_TRUE(finished(EFFECT + "/paramsbroken", 3).getParameters().empty());
}

TEST_F(ClapPluginInstanceTest, indicationsReachThePluginWithAnOpaqueColour)
{
    ClapPluginInstance& instance = finished(EFFECT + "/indication");
    mJournal.clear();
    instance.setParameterMappingIndication(1, true, 0x10, 0x20, 0x30, String("Knob 1"), String("Device"));
    instance.setParameterAutomationIndication(2, 3, 1, 2, 3);
    // The colour is printed as alpha, red, green, blue. The caller passes only three components,
    // and alpha is filled in as FF: 0x10, 0x20, 0x30 becomes FF102030.
    EXPECT_EQ(journal("param_indication"), (Lines{"param_indication.set_mapping main 1 1 FF102030 Knob 1 Device",
                                                  "param_indication.set_automation main 2 3 FF010203"}));
}

TEST_F(ClapPluginInstanceTest, paramsCallbacksFollowTheThreadAndTheState)
{
    // From the audio thread: reported, nothing flushed.
    ClapPluginInstance& audio = finished(EFFECT + "/at.process=flush");
    startProcessing(audio);
    std::string const log = captureFd(1, [&] { processBlock(audio); });
    EXPECT_EQ(countOf(log, "plugin called clap_host_params.request_flush() on the AudioThread"), 1u) << log;
    EXPECT_TRUE(journal("params.flush").empty());

    // While processing, from a thread of its own: a process request.
    ClapPluginInstance& processing = finished(EFFECT + "/at.start=own:flush", 2);
    startProcessing(processing);
    // The request came from a foreign thread, so its effect shows only after the posted work has
    // run here.
    runPosted();
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginProcessRequest"), 1u);
    EXPECT_TRUE(journal("params.flush").empty());

    // While inactive, from a thread of its own: flushed later on the main thread, and
    // the reported values reach the engine.
    ClapPluginInstance& inactive = finished(EFFECT, 3);
    // A finished instance is active, so it must be deactivated first to reach the state in which a
    // flush is due.
    inactive.deactivate();
    mJournal.clear();
    std::thread([&] {
        clap_host const* host = inactive.getClapHost();
        static_cast<clap_host_params const*>(host->get_extension(host, "clap.params"))->request_flush(host);
    }).join();
    // The thread has been joined, so the request is complete by now. An empty journal proves that
    // it was only posted and that the plug-in was not called on the requesting thread.
    EXPECT_TRUE(journal("params.flush").empty());
    runPosted();
    EXPECT_EQ(journal("params.flush"), (Lines{"params.flush main in=0"}));

    // Rescan and clear: all of the list, the values, or nothing.
    clap_host const* host = inactive.getClapHost();
    auto const* params = static_cast<clap_host_params const*>(host->get_extension(host, "clap.params"));
    // The flags are tried from weakest to strongest, because a full rescan marks the list as
    // changed and would hide what the earlier calls did.
    params->rescan(host, 0);
    EXPECT_FALSE(inactive.isParameterListChanged());
    params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    EXPECT_TRUE(inactive.isParameterValuesChanged());
    params->rescan(host, CLAP_PARAM_RESCAN_ALL);
    EXPECT_TRUE(inactive.isParameterListChanged());
    // Takes out the messages gathered so far, so that the count below sees only those that follow.
    sent();
    inactive.rebuildParameterList();
    params->clear(host, 3, CLAP_PARAM_CLEAR_AUTOMATIONS);
    // No parameter has the id 999, so of the two clear calls only the one for id 3 leads to a
    // notification.
    params->clear(host, 999, CLAP_PARAM_CLEAR_ALL);
    std::string const cleared = joinedLines(sent());
    EXPECT_EQ(countOf(cleared, "ClearParameterReferencesNotification"), 1u) << cleared;

    // A full rescan while active is reported.
    ClapPluginInstance& active = finished(EFFECT, 4);
    clap_host const* activeHost = active.getClapHost();
    std::string const rescanLog = captureFd(1, [&] {
        static_cast<clap_host_params const*>(activeHost->get_extension(activeHost, "clap.params"))
            ->rescan(activeHost, CLAP_PARAM_RESCAN_ALL);
    });
    EXPECT_EQ(countOf(rescanLog, "Plug-in misbehaving: "), 1u) << rescanLog;
}

TEST_F(ClapPluginInstanceTest, aParameterRecordIndexIsAPositionOfTheListNotOfThePlugin)
{
    // Position 1 is refused by get_info: "After" is list index 1 with info index 2.
    ClapPluginInstance& instance = finished(EFFECT + "/events/params=gaps");
    ASSERT_EQ(instance.getParameters().size(), 2u);
    EXPECT_EQ(instance.getParameters()[1]->mPluginIndex, 2);
    startProcessing(instance);
    // The first number of a record is the list position. The list has two entries, so 2 and 900
    // lie outside it and are ignored. Position 2 is also the info index of "After", so a lookup by
    // plug-in index would wrongly produce a second event.
    setChanges({{1, 0, 1.0, 0}, {2, 0, 1.0, 0}, {900, 0, 1.0, 0}});
    mJournal.clear();
    processBlock(instance);
    EXPECT_EQ(journal("event"), (Lines{"event audio t=0 paramvalue id=22 note=-1 port=-1 ch=-1 key=-1 value=1"}));

    // A rebuilt list in another order is what the audio thread resolves positions with.
    ClapPluginInstance& reversed = finished(EFFECT + "/events", 2);
    // The action changes the order on the plug-in's side, and the rebuild then reads it into the
    // list. Position 0 now resolves to id 3, and the normalised 1.0 arrives as that parameter's
    // maximum, 20000.
    reversed.invokeDebugAction(String("reverse-parameters"));
    reversed.rebuildParameterList();
    startProcessing(reversed);
    setChanges({{0, 0, 1.0, 0}});
    mJournal.clear();
    processBlock(reversed);
    EXPECT_EQ(journal("event"), (Lines{"event audio t=0 paramvalue id=3 note=-1 port=-1 ch=-1 key=-1 value=20000"}));
    // Leaves no record behind for a later block.
    setChanges({});
}

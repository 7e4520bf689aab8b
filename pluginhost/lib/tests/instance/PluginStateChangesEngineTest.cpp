// Announced state changes of an instance in a host of this process, read by the test
// engine from the real pipes: single values, renamed buses, a new layout and a plug-in
// whose restarts change nothing.
#include <gtest/gtest.h>

#include "plugin/instance/PluginIOState.h"
#include "support/InProcessEngine.h"

using base::core::SmartPtr;

namespace {

using namespace EngineRequestType;
using Names = std::vector<std::string>;

// Type ids of the notifications as the engine knows them.
constexpr int32_t RESTART_PROCESSING = 14;
constexpr int32_t MISBEHAVING = 17;
constexpr int32_t BUS_NAMES_CHANGED = 19;

class PluginStateChangesEngineTest : public InProcessEngineTest {
protected:
    // The type ids of the next batch's notifications.
    std::vector<int32_t> nextTypes()
    {
        std::vector<int32_t> types;
        if (std::optional<TestEngine::Batch> const batch = mEngine.nextBatch()) {
            for (TestEngine::Response const& response : *batch) {
                types.push_back(response.notification ? response.typeId : -response.requestId);
            }
        }
        return types;
    }
};

} // namespace

TEST_F(PluginStateChangesEngineTest, eachAnnouncementReachesTheEngineInTheNextBatch)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{3, "A", {}, 0.0, {}}, {5, "B", {}, 0.0, {}}};
    behaviour.inputBuses = {2, 1};
    behaviour.outputBuses = {2};
    TestFormat::define("test.announcing", behaviour);
    SmartPtr<TestFormatInstance> instance;
    Names value;
    std::vector<int32_t> names, layout, unchanged, silence;
    drive([&] {
        onMainThread([&] { instance = TestFormat::createAndFinish(*mHost, *mHandler, 5, "test.announcing"); });
        mEngine.nextBatch(); // the initial notifications

        instance->onOwnThread([](TestFormatInstance& plugin) { plugin.pluginChangedNormalizedValue(1, 5, 0.75); });
        value = nextPrinted();

        onMainThread([&] {
            instance->behaviour().inputBusNames = {"In 0", "Side"};
            instance->setIoBusNamesChanged();
        });
        names = nextTypes(); // the idle tick processes the announcement

        onMainThread([&] {
            instance->behaviour().outputBuses = {2, 2};
            instance->ioBusesChanged();
        });
        layout = nextTypes();

        // The engine's answers to restarts that find nothing changed, ten in one event.
        onMainThread([&] {
            bool parametersChanged = false;
            for (int restart = 0; restart < 11; ++restart) {
                instance->readyToRestartProcessing(parametersChanged);
            }
        });
        unchanged = nextTypes();

        onMainThread([&] {
            instance->ioBusesChanged();
            instance->latencyChanged();
            instance->processPluginStateChanges();
        });
        mEngine.write(RequestBatchBytes().request(PING).int32(9).bytes());
        silence = nextTypes();
    });

    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].rfind("5: UpdateParameterNotification(parameterIndex: 1 0x00000001, parameterValue: 0.75, ", 0),
              0u)
        << value[0];
    EXPECT_EQ(names, std::vector<int32_t>{BUS_NAMES_CHANGED});
    EXPECT_EQ(layout, std::vector<int32_t>{RESTART_PROCESSING});
    // The first restart brought the new layout; ten more changed nothing.
    EXPECT_EQ(unchanged, std::vector<int32_t>{MISBEHAVING});
    EXPECT_EQ(silence, std::vector<int32_t>{-9}) << "only the ping's reply";
    EXPECT_EQ(instance->getIOState()->getOutputBuses().size(), 2u);
}

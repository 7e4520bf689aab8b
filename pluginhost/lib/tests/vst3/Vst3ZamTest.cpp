// The installed zam VST3 plug-ins (i386 bundles): their presets and states in a host of
// this process, their editors shown by a real Hostrig to a test engine on a private X
// server, and the "test" actions over the whole folder as a user runs them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginApi.h"
#include "support/EditorHostrigSupport.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/vst3/Vst3InstanceTestSupport.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

using Names = PrintedNames;

constexpr char const* ZAM_COMP = "/usr/lib/vst3/ZamComp.vst3";
// The 32 hex digits are also the form in which a preset file stores the class, so the constant can
// be compared with the file's bytes directly.
constexpr char const* ZAM_COMP_ID = "2046504473616C63504D435A00000000";
constexpr char const* ZAM_AUTO_SAT = "/usr/lib/vst3/ZamAutoSat.vst3";
constexpr char const* ZAM_AUTO_SAT_ID = "2046504473616C635441535A00000000";
constexpr char const* ZAM_EQ2 = "/usr/lib/vst3/ZamEQ2.vst3";
constexpr char const* ZAM_EQ2_ID = "2046504473616C633251455A00000000";

// An i386 bundle can only be loaded into a process with 4-byte pointers. ZamComp stands for the
// whole set here; the other bundles are not looked for.
bool zamAvailable()
{
    return sizeof(void*) == 4 && access(ZAM_COMP, R_OK) == 0;
}

int64_t int64At(std::string const& bytes, size_t offset)
{
    // The bytes are copied because an offset inside a file need not be aligned for an int64_t.
    // They are taken in the machine's own order, and the caller must make sure that 8 bytes follow
    // the offset.
    int64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
}

class Vst3ZamTest : public Vst3InstanceTest {
protected:
    void SetUp() override
    {
        // The skip returns before the base class is set up, and GoogleTest still calls TearDown()
        // afterwards.
        if (!zamAvailable()) {
            GTEST_SKIP() << "the zam VST3 plug-ins are i386 bundles";
        }
        Vst3InstanceTest::SetUp();
    }

    void TearDown() override
    {
        // The same condition as in SetUp(), so that the base class is torn down only when it was
        // set up.
        if (zamAvailable()) {
            Vst3InstanceTest::TearDown();
        }
    }

    Vst3PluginInstance& create(char const* path, char const* classId) { return createInstance(path, classId); }

    // The values come in the order of getParameters(), so the lists of two instances of one
    // plug-in can be compared element by element.
    static std::vector<double> values(Vst3PluginInstance& instance)
    {
        std::vector<double> result;
        for (SmartPtr<PluginParameterInfo> const& parameter : instance.getParameters()) {
            result.push_back(instance.getParameterValue(parameter->mId));
        }
        return result;
    }

    TemporaryDirectory mDirectory;
};

} // namespace

TEST_F(Vst3ZamTest, zamCompSavesItsComponentChunkAnEmptyControllerChunkAndTheStateIsTheFile)
{
    Vst3PluginInstance& comp = create(ZAM_COMP, ZAM_COMP_ID);
    std::string const path = mDirectory.file("comp.vstpreset");
    comp.savePresetFile(String(path));
    std::string const bytes = readWholeFile(path);
    // 48 bytes of header, 121 of component data, none of controller data, and 48 of chunk list: 48
    // + 121 + 0 + 48 = 217.
    ASSERT_EQ(bytes.size(), 217u);
    EXPECT_EQ(bytes.substr(8, 32), ZAM_COMP_ID);
    // The header is 4 bytes of magic, 4 of version, 32 of class ID and, at byte 40, the 8-byte
    // offset of the chunk list.
    size_t const list = static_cast<size_t>(int64At(bytes, 40));
    ASSERT_EQ(bytes.substr(list, 4), "List");
    EXPECT_EQ(bytes.substr(list + 8, 4), "Comp");
    // The list starts with its 4-byte name and a 4-byte count. Each entry then takes 20 bytes:
    // name, 8-byte offset, 8-byte size. The first entry starts at 8, so its size is at 8 + 4 + 8 =
    // 20, and that of the second at 40.
    EXPECT_EQ(int64At(bytes, list + 20), 121);
    EXPECT_EQ(bytes.substr(list + 28, 4), "Cont");
    // The controller has nothing to save, yet its entry is still written, with a size of zero.
    EXPECT_EQ(int64At(bytes, list + 40), 0);

    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state);
    comp.saveState(out);
    // The state is the preset image byte for byte, so a saved preset file can also be fed to
    // loadState().
    EXPECT_EQ(std::string(state.begin(), state.end()), bytes);
}

TEST_F(Vst3ZamTest, aSavedZamCompPresetGivesANewInstanceTheSameValues)
{
    Vst3PluginInstance& first = create(ZAM_COMP, ZAM_COMP_ID);
    std::vector<double> const defaults = values(first);
    std::string const saved = mDirectory.file("defaults.vstpreset");
    first.savePresetFile(String(saved));
    // Attack 10 ms becomes 20 ms, in the component's own text form.
    std::string bytes = readWholeFile(saved);
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The literal is split because "\010" in one piece would be read as a single octal escape.
    std::string const attack = std::string("att\0" "10", 6);
    size_t const at = bytes.find(attack);
    ASSERT_NE(at, std::string::npos);
    // Old and new text are both 6 bytes long, so the chunk offsets and sizes in the list stay
    // right.
    bytes.replace(at, attack.size(), std::string("att\0" "20", 6));
    std::string const changed = mDirectory.file("changed.vstpreset");
    writeWholeFile(changed, bytes);
    first.loadPresetFile(String(changed));
    std::vector<double> const edited = values(first);
    EXPECT_NE(edited, defaults);

    std::string const again = mDirectory.file("again.vstpreset");
    first.savePresetFile(String(again));
    Vst3PluginInstance& second = create(ZAM_COMP, ZAM_COMP_ID);
    // The new instance starts at the defaults although the first one was edited, so the equality
    // after loading can only come from the preset.
    EXPECT_EQ(values(second), defaults);
    second.loadPresetFile(String(again));
    EXPECT_EQ(values(second), edited);
}

TEST_F(Vst3ZamTest, zamAutoSatRefusesItsOwnPresetButItsStateLoadsSilently)
{
    Vst3PluginInstance& sat = create(ZAM_AUTO_SAT, ZAM_AUTO_SAT_ID);
    std::string const path = mDirectory.file("sat.vstpreset");
    sat.savePresetFile(String(path));
    // The same bytes are refused with an error as a preset file, but taken without one as a state
    // below.
    EXPECT_EQ(ioErrorMessage([&] { sat.loadPresetFile(String(path)); }), "Error loading VST3 preset: " + path);
    std::string const image = readWholeFile(path);
    base::core::MemoryInputStream in(reinterpret_cast<uint8_t const*>(image.data()), static_cast<uint32_t>(image.size()));
    // There is nothing to compare: an exception from here would fail the test.
    sat.loadState(in);
}

TEST_F(Vst3ZamTest, zamCompsViewCannotResizeAndChecksEverySizeToItsOwn)
{
    Vst3PluginInstance& comp = create(ZAM_COMP, ZAM_COMP_ID);
    ASSERT_TRUE(comp.hasEditor());
    EXPECT_FALSE(comp.isEditorResizable());
    int32_t width = 800;
    int32_t height = 600;
    // Both sides are corrected in place. The width already fits and stays 800, while the height
    // goes from 600 to 107.
    comp.checkEditorSize(width, height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 107);
    // The size is known before the view is attached.
    width = 0;
    // Zeroed first, so that the numbers expected below can only have been written by
    // getPluginSize().
    height = 0;
    EXPECT_TRUE(comp.getPluginSize(width, height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 107);
    comp.closeEditor();
}

// A real host and a test engine: the editor registers its timer when attached and
// unregisters it when removed, and leaves no window behind.
TEST(Vst3ZamEditorHostrigTest, theEngineOpensHidesShowsAndClosesAZamEq2Editor)
{
    if (!zamAvailable()) {
        GTEST_SKIP() << "the zam VST3 plug-ins are i386 bundles";
    }
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    int const pid = engine.getHostPid();
    // The process ID in the title keeps the lookup by name from finding a window of another test
    // process.
    std::string const title = "ZamEQ2 VST3 editor " + std::to_string(getpid());

    CreateArguments arguments;
    arguments.requestId = 1;
    arguments.instanceId = 7;
    arguments.apiType = PluginApi::VST3;
    arguments.location = ZAM_EQ2;
    arguments.pluginId = ZAM_EQ2_ID;
    arguments.sampleRate = 48000;
    arguments.maxBlockSize = 64;
    sendCreate(engine, arguments);
    std::string misbehaviour;
    // Request 1 is the creation, so the pings count on from 2. Each one is waited for, which means
    // that the host is through with the batch before the test goes on.
    untilPinged(engine, RequestBatchBytes(), 2, misbehaviour);
    ASSERT_EQ(misbehaviour, "") << engine.output();
    // Counted after the plug-in was created and before its editor opens, so timers that the host
    // already has do not matter; only the difference is checked.
    int const timersBefore = timerFdCount(pid);

    std::string const info = openEditorWindow(engine, 7, title, 1920, 1080, 3, misbehaviour);
    ASSERT_NE(info, "") << engine.output();
    EXPECT_EQ(xwininfoField(info, "Width: "), 633) << info;
    EXPECT_EQ(xwininfoField(info, "Height: "), 225) << info;
    EXPECT_TRUE(waitUntil([&] { return timerFdCount(pid) == timersBefore + 1; }))
        << "the attached editor refreshes from a timer of its own";

    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::HIDE_GUI).int32(7), 4, misbehaviour);
    // The window's state is read through an X tool, so the test polls until the server shows the
    // change.
    EXPECT_TRUE(waitUntil([&] { return windowNamed(title).find("Map State: IsUnMapped") != std::string::npos; }))
        << windowNamed(title);
    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::SHOW_GUI).int32(7), 5, misbehaviour);
    EXPECT_TRUE(waitUntil([&] { return isViewable(windowNamed(title)); })) << windowNamed(title);

    Names const closed = untilPinged(engine, RequestBatchBytes().request(EngineRequestType::CLOSE_GUI).int32(7), 6,
                                     misbehaviour);
    EXPECT_TRUE(hasPrinted(closed, "7: PluginWindowClosedNotification()")) << testing::PrintToString(closed);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(title).empty(); }));
    // Read only after the window has gone, so the count is compared directly, without waiting.
    EXPECT_EQ(timerFdCount(pid), timersBefore) << "the removed editor unregistered its timer";

    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::DESTROY).int32(7), 7, misbehaviour);
    engine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes(), false);
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    EXPECT_EQ(misbehaviour, "");
    EXPECT_EQ(engine.output().find("Plug-in misbehaving"), std::string::npos) << engine.output();
}

// The whole folder as a user tests it, in child hosts and in the program itself.
TEST(Vst3ZamTestActionTest, everyZamBundlePassesWithItsEditorShownAndItsPresetSaved)
{
    if (!zamAvailable()) {
        GTEST_SKIP() << "the zam VST3 plug-ins are i386 bundles";
    }
    ensureDisplay();
    char const* program = getenv("HOSTRIG_PROGRAM");
    ASSERT_NE(program, nullptr);
    for (char const* action : {"test", "test-local"}) {
        SCOPED_TRACE(action);
        TemporaryDirectory directory;
        // The program runs in the temporary directory, because the preset is looked for there
        // under a relative name. Program, action and folder are passed as $0, $1 and $2, so the
        // shell does not parse them, and exec makes the exit status the program's own.
        ProcessResult const result = runProcess({"/bin/sh", "-c", "cd '" + directory.path() + "' && exec \"$0\" \"$1\" \"$2\"",
                                                 program, action, "/usr/lib/vst3"});
        EXPECT_EQ(result.status, 0) << result.err;
        // The 17 is the number of bundles in the folder and has to follow the installed set. The
        // open and close lines are counted against the same number, so each editor must both
        // appear and go.
        EXPECT_NE(result.out.find("\n\nPassed : 17 Failed: 0 Misbehaving: 0\n"), std::string::npos) << result.out;
        EXPECT_EQ(countOf(result.out, "Plugin GUI is open\n"), 17u);
        EXPECT_EQ(countOf(result.out, "Plugin GUI is closed\n"), 17u);
        EXPECT_EQ(result.out.find("Plug-in misbehaving"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Could not get initial size"), std::string::npos) << result.out;
        EXPECT_EQ(readWholeFile(directory.file("test-preset.vstpreset")).substr(0, 4), "VST3");
        // No editor window outlives the run.
        EXPECT_EQ(windowNamed("Test"), "");
    }
}

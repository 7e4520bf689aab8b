// VST3 preset files and state chunks of the test plug-in's classes, made directly through
// its factory: the chunks each plug-in shape writes, the state chunk as the file's image,
// loading, and the refusals that keep the host safe (partial files, FIFOs, huge files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "support/StreamTestSupport.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst3/Vst3Plugin.h"
#include "vst3/Vst3PresetFile.h"

using base::core::String;
using base::core::testing::directoryNames;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;
using Steinberg::FUID;
using Steinberg::kResultOk;
using Steinberg::Vst::IComponent;
using Steinberg::Vst::IEditController;

namespace {

// The test plug-in's state: "TVK3", the value count, then the values (4 by default).
constexpr size_t STATE_SIZE = 4 + 4 + 4 * 8;

// Copies the bytes out, since the offset need not be aligned for an int32_t. The value is read in
// the host's byte order, and there is no bounds check: the caller must know that four bytes follow
// the offset.
int32_t int32At(std::string const& bytes, size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The 64-bit counterpart, used for chunk offsets and sizes. Eight bytes must follow the offset.
int64_t int64At(std::string const& bytes, size_t offset)
{
    int64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
}

// One class of the test plug-in: its component and, for a separate class, its controller.
class TestClass {
public:
    // Creates the objects straight from the factory and initializes each one without a host
    // context. For a class that is not separate the controller stays null, and that null is what
    // file() passes on.
    TestClass(Steinberg::IPluginFactory& factory, std::string const& key, bool separate) : mClassId(fuidOf(key, false))
    {
        mComponent = create<IComponent>(factory, mClassId);
        // A failed creation has already been recorded by create, so the null check only keeps the
        // test from crashing.
        if (mComponent != nullptr) {
            EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
        }
        if (separate) {
            mController = create<IEditController>(factory, fuidOf(key, true));
            if (mController != nullptr) {
                EXPECT_EQ(mController->initialize(nullptr), kResultOk);
            }
        }
    }
    // The object owns one reference to each interface. The controller goes first, then the
    // component, and each is terminated before its release, since the release may destroy it. The
    // casts to the common base give the list one element type and keep null as null.
    ~TestClass()
    {
        for (Steinberg::IPluginBase* object : {static_cast<Steinberg::IPluginBase*>(mController),
                                               static_cast<Steinberg::IPluginBase*>(mComponent)}) {
            if (object != nullptr) {
                object->terminate();
                object->release();
            }
        }
    }
    // A copy would terminate and release the same objects a second time.
    TestClass(TestClass const&) = delete;
    TestClass& operator=(TestClass const&) = delete;

    // Each call builds a fresh preset file from the class id and the two interfaces, so nothing
    // carries over between a save and a later load except the file and the plug-in's own state.
    // Use the result only while this object lives.
    Vst3PresetFile file() const { return Vst3PresetFile(mClassId, mComponent, mController); }

    // Turns the textual class id into the SDK's form. The flag selects the controller's id instead
    // of the processor's for the same key.
    static FUID fuidOf(std::string const& key, bool controller)
    {
        FUID id;
        id.fromString(testVst3ClassId(key, controller).c_str());
        return id;
    }

    FUID mClassId;
    IComponent* mComponent = nullptr;
    IEditController* mController = nullptr;

private:
    // The interface type picks the iid that is requested, so the cast from void* is right for what
    // the factory hands back. On failure the pointer stays null. On success the caller owns the
    // reference.
    template <class T>
    static T* create(Steinberg::IPluginFactory& factory, FUID const& id)
    {
        void* object = nullptr;
        Steinberg::TUID cid;
        id.toTUID(cid);
        EXPECT_EQ(factory.createInstance(cid, T::iid, &object), kResultOk);
        return static_cast<T*>(object);
    }
};

class Vst3PresetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal checks in SetUp keep the test body from running, so the tests may use mPlugin
        // without looking for null.
        mPlugin = Vst3Plugin::load(nullptr, String(testVst3BundlePath()));
        ASSERT_NE(mPlugin, nullptr);
        // Several tests assert that the journal holds no setState line. With a journal that never
        // opened, such checks would pass without proving anything.
        ASSERT_TRUE(mJournal.isOpen());
        // Drops whatever loading the module or earlier activity wrote, so that counts start from
        // nothing.
        mJournal.clear();
    }

    // Matches on a part of the line: "setState" finds both "component.setState" and
    // "controller.setState", which lets a test count all state calls at once.
    std::vector<std::string> journal(std::string const& part) const { return mJournal.linesContaining(part); }

    // Belongs to the fixture, so it outlives the TestClass objects that the test bodies create.
    // Their code lives in this module and must still be loaded when they are released.
    base::core::SmartPtr<Vst3Plugin> mPlugin;
    TestVst3Journal mJournal;
    TemporaryDirectory mDirectory;
};

// A component whose getState fails: only that is ever called.
class RefusingComponent : public IComponent {
public:
    Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    // The reference count is fixed because the object lives on the test's stack and must never
    // delete itself.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    Steinberg::tresult PLUGIN_API terminate() override { return kResultOk; }
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode) override { return kResultOk; }
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection) override { return 0; }
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                             Steinberg::Vst::BusInfo&) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                              Steinberg::TBool) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool) override { return kResultOk; }
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) override { return Steinberg::kResultFalse; }
    // The one answer that matters: it makes both save and saveState fail for this component.
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) override { return Steinberg::kResultFalse; }
};

} // namespace

TEST_F(Vst3PresetFileTest, fileHoldsHeaderComponentChunkControllerChunkOnlyWhenSeparateAndTheChunkList)
{
    struct Case {
        char const* key;
        bool separate;
    };
    for (Case const& shape : {Case{"single", false}, Case{"separate", true}}) {
        SCOPED_TRACE(shape.key);
        TestClass plugin(*mPlugin->getFactory(), shape.key, shape.separate);
        std::string const path = mDirectory.file(std::string(shape.key) + ".vstpreset");
        plugin.file().save(String(path));
        std::string const bytes = readWholeFile(path);

        size_t const chunks = shape.separate ? 2 : 1;
        // The header takes 48 bytes: id 4, version 4, class id 32, list offset 8. With 40-byte
        // states the list starts at 48 + 40 = 88 for "single" and at 48 + 80 = 128 for "separate".
        size_t const listOffset = 48 + chunks * STATE_SIZE;
        // The list has 8 bytes of id and count, then 20 per chunk: id 4, offset 8, size 8. That
        // makes 88 + 8 + 20 = 116 bytes, or 128 + 8 + 40 = 176 with a controller. The check is
        // fatal because the reads below rely on this size.
        ASSERT_EQ(bytes.size(), listOffset + 8 + chunks * 20);
        EXPECT_EQ(bytes.substr(0, 4), "VST3");
        EXPECT_EQ(int32At(bytes, 4), 1);
        EXPECT_EQ(bytes.substr(8, 32), testVst3ClassId(shape.key));
        EXPECT_EQ(int64At(bytes, 40), static_cast<int64_t>(listOffset));
        EXPECT_EQ(bytes.substr(48, 4), "TVK3");
        EXPECT_EQ(bytes.substr(listOffset, 4), "List");
        EXPECT_EQ(int32At(bytes, listOffset + 4), static_cast<int32_t>(chunks));
        EXPECT_EQ(bytes.substr(listOffset + 8, 4), "Comp");
        EXPECT_EQ(int64At(bytes, listOffset + 12), 48);
        EXPECT_EQ(int64At(bytes, listOffset + 20), static_cast<int64_t>(STATE_SIZE));
        if (shape.separate) {
            EXPECT_EQ(bytes.substr(listOffset + 28, 4), "Cont");
            // The controller's chunk follows the component's directly, at 48 + 40 = 88.
            EXPECT_EQ(int64At(bytes, listOffset + 32), static_cast<int64_t>(48 + STATE_SIZE));
        }

        // The state chunk is the file's image, byte for byte.
        std::vector<uint8_t> state;
        base::core::VectorOutputStream out(&state);
        plugin.file().saveState(out);
        EXPECT_EQ(std::string(state.begin(), state.end()), bytes);
    }
}

TEST_F(Vst3PresetFileTest, savedFileAndStateLoadBackAndAnotherClassIdIsRefused)
{
    TestClass plugin(*mPlugin->getFactory(), "separate", true);
    std::string const path = mDirectory.file("saved.vstpreset");
    plugin.file().save(String(path));
    // Clears what creating and saving may have logged, so only the load is counted.
    mJournal.clear();
    EXPECT_TRUE(plugin.file().load(String(path)));
    // The total proves that there is no third call. The next two lines show that component and
    // controller got one each.
    EXPECT_EQ(journal("setState").size(), 2u);
    EXPECT_EQ(journal("component.setState main 4 values").size(), 1u);
    EXPECT_EQ(journal("controller.setState main 4 values").size(), 1u);

    // The file of another class: refused without a call into the plug-in.
    TestClass other(*mPlugin->getFactory(), "single", false);
    mJournal.clear();
    EXPECT_FALSE(other.file().load(String(path)));
    EXPECT_TRUE(journal("setState").empty());

    // A state chunk goes the same way; an empty one passes silently.
    std::string const image = readWholeFile(path);
    // loadState returns no result here, so the journal is the only evidence that the chunk
    // arrived.
    mJournal.clear();
    base::core::MemoryInputStream in(reinterpret_cast<uint8_t const*>(image.data()), static_cast<uint32_t>(image.size()));
    plugin.file().loadState(in);
    EXPECT_EQ(journal("component.setState main 4 values").size(), 1u);
    base::core::MemoryInputStream empty(nullptr, 0);
    plugin.file().loadState(empty);
}

TEST_F(Vst3PresetFileTest, failedSaveLeavesTheExistingFileAndNoTemporary)
{
    TestClass plugin(*mPlugin->getFactory(), "single", false);
    std::string const path = mDirectory.file("kept.vstpreset");
    writeWholeFile(path, "old contents");
    // The SDK's save fails after the header is written.
    RefusingComponent refusing;
    // Pairs a real class id with the refusing component, so the header can be written and the
    // failure comes from the component's state.
    Vst3PresetFile const broken(plugin.mClassId, &refusing, nullptr);
    EXPECT_EQ(ioErrorMessage([&] { broken.save(String(path)); }), "Error saving VST3 preset: " + path);
    EXPECT_EQ(readWholeFile(path), "old contents");
    // The exact listing proves that no temporary file was left beside the kept one.
    EXPECT_EQ(directoryNames(mDirectory.path()), std::vector<std::string>{"kept.vstpreset"});
    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state);
    // A state stream has no path, so this message names none.
    EXPECT_EQ(ioErrorMessage([&] { broken.saveState(out); }), "Error saving VST3 state");

    // A save through a link replaces the file it points to and keeps the link.
    std::string const link = mDirectory.file("link.vstpreset");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    plugin.file().save(String(link));
    EXPECT_EQ(readWholeFile(path).substr(0, 4), "VST3");
    struct stat status {};
    // lstat looks at the link itself. stat would follow it and report a regular file even if the
    // link had survived.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST_F(Vst3PresetFileTest, nonRegularPathsAndHugeRawFilesAreRefusedBeforeReading)
{
    TestClass plugin(*mPlugin->getFactory(), "separate", true);
    std::string const fifo = mDirectory.file("fifo.vstpreset");
    // Nothing ever opens the other end, so a plain blocking open of this FIFO would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string const refused = "Not a regular file: \"" + fifo + "\"";
    // None of these may block in open on the FIFO.
    EXPECT_EQ(ioErrorMessage([&] { plugin.file().save(String(fifo)); }), refused);
    EXPECT_EQ(ioErrorMessage([&] { plugin.file().load(String(fifo)); }), refused);
    EXPECT_EQ(ioErrorMessage([&] { Vst3PresetFile::readRawFile(String(fifo)); }), refused);
    EXPECT_EQ(ioErrorMessage([&] { Vst3PresetFile::readRawFile(String(mDirectory.path())); }),
              "Not a regular file: \"" + mDirectory.path() + "\"");

    // Sparse: no disk space is used, and nothing is allocated for it.
    std::string const huge = mDirectory.file("huge.state");
    writeWholeFile(huge, "");
    // Extends the empty file to one byte above the limit, the smallest size that must be refused.
    ASSERT_EQ(truncate(huge.c_str(), Vst3PresetFile::MAX_RAW_STATE_SIZE + 1), 0);
    EXPECT_EQ(ioErrorMessage([&] { Vst3PresetFile::setRawState(String(huge), plugin.mController); }),
              "Preset file is too large: " + huge);
    // A missing file is reported as a failed open, with errno 2 (ENOENT), and not as a path that
    // is no regular file.
    EXPECT_EQ(ioErrorMessage([&] { Vst3PresetFile::readRawFile(String(mDirectory.file("missing"))); }),
              "Could not open " + mDirectory.file("missing") + " for reading: errno = 2");
}

TEST_F(Vst3PresetFileTest, rawStateGoesToTheControllerOnly)
{
    TestClass plugin(*mPlugin->getFactory(), "separate", true);
    std::string const path = mDirectory.file("raw.state");
    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state);
    // The plug-in's own state bytes, as a raw state file holds them.
    plugin.file().saveState(out);
    // Cuts the component's chunk out of the image: it skips the 48-byte header and takes the 40
    // bytes up to offset 88. The raw file thus holds no header or chunk list.
    writeWholeFile(path, std::string(state.begin() + 48, state.begin() + 48 + STATE_SIZE));
    mJournal.clear();
    Vst3PresetFile::setRawState(String(path), plugin.mController);
    // Compares the whole list of state calls, which also proves that the component was not called.
    EXPECT_EQ(journal("setState"), std::vector<std::string>{"controller.setState main 4 values"});

    writeWholeFile(path, "not a state");
    // The text lacks the "TVK3" mark, so the controller rejects it, and that result has to reach
    // the caller as an exception.
    EXPECT_EQ(ioErrorMessage([&] { Vst3PresetFile::setRawState(String(path), plugin.mController); }),
              "Error setting state from contents of preset file");
}

TEST(Vst3PresetPathTest, presetSuffixContainerSplitAndErrorTexts)
{
    EXPECT_TRUE(Vst3PresetFile::isPresetFilePath(String("/a/b.vstpreset")));
    // The suffix is compared with regard to case.
    EXPECT_FALSE(Vst3PresetFile::isPresetFilePath(String("/a/b.VSTPRESET")));

    struct Case {
        char const* path;
        bool split;
        char const* container;
        char const* name;
    };
    // The split is at the first newline, so a later one stays in the name: "Lead\nTwo". Both parts
    // must be non-empty, and on refusal the two outputs are still empty.
    for (Case const& c : {Case{"/a/bank.bin\nLead", true, "/a/bank.bin", "Lead"},
                          Case{"/a/bank.bin\nLead\nTwo", true, "/a/bank.bin", "Lead\nTwo"},
                          Case{"\nLead", false, "", ""}, Case{"/a/bank.bin\n", false, "", ""},
                          Case{"/a/plain", false, "", ""}}) {
        SCOPED_TRACE(c.path);
        String container;
        String name;
        EXPECT_EQ(Vst3PresetFile::splitContainerPath(String(c.path), container, name), c.split);
        EXPECT_EQ(container.getStdString(), c.container);
        EXPECT_EQ(name.getStdString(), c.name);
    }

    // The text ends at the first zero, so the x after it must not appear.
    Steinberg::Vst::TChar buffer[128] = {u'B', u'a', u'd', 0, u'x'};
    EXPECT_EQ(Vst3PresetFile::getErrorText(buffer).getStdString(), "Bad");
    // No terminating zero within the 128 units: the text ends there.
    std::fill(std::begin(buffer), std::end(buffer), u'e');
    EXPECT_EQ(Vst3PresetFile::getErrorText(buffer).getStdString(), std::string(128, 'e'));
}

TEST_F(Vst3PresetFileTest, chunksOutsideTheImageAreRefusedBeforeThePluginReads)
{
    TestClass plugin(*mPlugin->getFactory(), "separate", true);
    std::string const path = mDirectory.file("saved.vstpreset");
    plugin.file().save(String(path));
    std::string const image = readWholeFile(path);
    // The header's field at offset 40 gives the list's place, and 8 more bytes skip its id and
    // count. For this class that is 128 + 8 = 136, so the entry's offset field lies at 140 and its
    // size field at 148.
    size_t const componentEntry = static_cast<size_t>(int64At(image, 40)) + 8; // "Comp", offset, size
    int64_t const end = static_cast<int64_t>(image.size());
    struct Case {
        char const* name;
        int64_t offset;
        int64_t size;
    };
    // With an image of 176 bytes, offset 177 is out of range even for an empty chunk, and 48 + 176
    // = 224 runs past the end. In the last case offset plus size does not fit in int64_t, so a
    // check that simply adds them would overflow.
    for (Case const& bad : {Case{"negative offset", -0xFF3CFFFFD0LL, 4}, Case{"offset past the end", end + 1, 0},
                            Case{"size past the end", 48, end}, Case{"negative size", 48, -1},
                            Case{"overflowing end", 48, INT64_MAX}}) {
        SCOPED_TRACE(bad.name);
        // Starts again from the intact image, so each case damages only the component's entry. The
        // controller's entry stays valid.
        std::string broken = image;
        std::memcpy(&broken[componentEntry + 4], &bad.offset, 8);
        std::memcpy(&broken[componentEntry + 12], &bad.size, 8);
        writeWholeFile(path, broken);
        mJournal.clear();
        EXPECT_FALSE(plugin.file().load(String(path)));
        base::core::MemoryInputStream in(reinterpret_cast<uint8_t const*>(broken.data()),
                                         static_cast<uint32_t>(broken.size()));
        // This refusal is silent: no exception and no result. The journal, cleared before the file
        // load, covers both attempts and shows that not even the controller's intact chunk was
        // delivered.
        plugin.file().loadState(in);
        EXPECT_TRUE(journal("setState").empty());
    }
}

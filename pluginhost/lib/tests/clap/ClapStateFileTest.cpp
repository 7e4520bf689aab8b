// The CLAP state file over a plug-in state of the test's own: the exact bytes against
// the checked-in files, the stream calls as the plug-in sees them, hostile and broken
// files, saves that fail, and preset locations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/core/EndianMode.h"
#include "base/core/IOException.h"
#include "base/core/OutputStream.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "clap/ClapStateFile.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/clap/StateFileBytes.h"

using base::core::String;
using base::core::testing::directoryNames;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

// Drives ClapStateFile against a plug-in made of plain C callbacks, so that a test can set what a
// save gives and see what a load got. The fixture owns a FakePlugin, a last-error string and a
// temporary directory, and its file() ties the first two to a new ClapStateFile. Saves run through
// fakeSave and loads through fakeLoad, which write their results into the FakePlugin for the test
// to compare. Paths that end in .clap-preset are read as state files, and other paths go to
// fakeFromLocation. Tests change the FakePlugin's fields between calls, so the order of statements
// within a test matters.
std::string const DATA = PRESET_TEST_DATA_DIR;
std::string const ZAMCOMP = "com.zamaudio.ZamComp";

// A plug-in whose state the test sets and whose loads it watches.
struct FakePlugin {
    clap_plugin plugin{};
    std::string state;                  // what save writes, in one piece
    bool saveAnswer = true;             // answered whatever the write gave
    std::vector<std::string> loads;     // what each load read
    std::vector<int64_t> readResults;   // every read's answer
    std::vector<int64_t> writeResults;  // every write's answer
    std::vector<std::string> locations; // from_location: "kind [location] [key]"
    bool locationAnswer = true;
    std::function<void()> beforeWrite;
    String* lastError = nullptr; // where save logs its error when it fails

    // The callbacks receive only the clap_plugin, so plugin_data leads back to this object. A copy
    // would still point at the original, so a FakePlugin has to stay where it was built.
    FakePlugin() { plugin.plugin_data = this; }
};

FakePlugin& fake(clap_plugin const* plugin)
{
    return *static_cast<FakePlugin*>(plugin->plugin_data);
}

// Runs the hook first, so a test can change the stream after the header has gone out but before
// any state does. The write's answer is recorded and otherwise ignored: saveAnswer alone decides
// the return value, which lets a test pair a failed write with a true answer or a good write with
// a false one.
bool fakeSave(clap_plugin const* plugin, clap_ostream const* stream)
{
    FakePlugin& p = fake(plugin);
    if (p.beforeWrite) {
        p.beforeWrite();
    }
    if (!p.saveAnswer && p.lastError != nullptr) {
        *p.lastError = String("disk on fire");
    }
    // An empty state makes no write call at all, so the file must be complete with the header
    // alone.
    if (!p.state.empty()) {
        p.writeResults.push_back(stream->write(stream, p.state.data(), p.state.size()));
    }
    return p.saveAnswer;
}

// Reads in four-byte pieces so that even a short state takes several calls. The loop stops at the
// first answer that is zero or negative, and that answer is recorded too. Bytes read before a
// failure still go into loads, and only a clean end, zero, makes the load succeed.
bool fakeLoad(clap_plugin const* plugin, clap_istream const* stream)
{
    FakePlugin& p = fake(plugin);
    std::string bytes;
    char piece[4];
    int64_t read;
    do {
        read = stream->read(stream, piece, sizeof piece);
        p.readResults.push_back(read);
        if (read > 0) {
            bytes.append(piece, static_cast<size_t>(read));
        }
    } while (read > 0);
    p.loads.push_back(bytes);
    return read == 0;
}

// Flattens the three arguments into one string, so a single comparison covers the kind and where
// the location was split. An absent key shows as empty brackets. Both pointers must be non-null,
// as they are joined as C strings.
bool fakeFromLocation(clap_plugin const* plugin, uint32_t kind, char const* location, char const* loadKey)
{
    FakePlugin& p = fake(plugin);
    p.locations.push_back(std::to_string(kind) + " [" + location + "] [" + loadKey + "]");
    return p.locationAnswer;
}

// The initialiser is positional: clap_plugin_state declares save before load.
clap_plugin_state const STATE = {fakeSave, fakeLoad};
clap_plugin_preset_load const PRESET_LOAD = {fakeFromLocation};

// Takes bytes until it is told to refuse them, as a full disk does.
class RefusingOutputStream : public base::core::VectorOutputStream {
public:
    explicit RefusingOutputStream(std::vector<uint8_t>* bytes)
        : VectorOutputStream(bytes, nullptr, base::core::EndianMode::BigEndian)
    {
    }
    using VectorOutputStream::writeBytes;
    // Overriding one writeBytes would hide the base's other overloads, which is why the using
    // declaration stands above it. The refusal comes before anything is stored, so the vector
    // keeps exactly what was accepted earlier.
    void writeBytes(uint8_t const* data, uint32_t count) override
    {
        if (refusing) {
            throw base::core::IOException(String("No space left"));
        }
        VectorOutputStream::writeBytes(data, count);
    }
    bool refusing = false;
};

class ClapStateFileTest : public ::testing::Test {
protected:
    // Passes a null pointer for an extension the plug-in is to lack. The result works on the
    // fixture's own plug-in and error string, so it must not outlive the test. Changes to mPlugin
    // after this call are still seen, because the callbacks read it when they run.
    ClapStateFile file(std::string const& id, bool withState = true, bool withPresetLoad = false)
    {
        return ClapStateFile(&mPlugin.plugin, withState ? &STATE : nullptr, withPresetLoad ? &PRESET_LOAD : nullptr,
                             String(id.c_str()), &mLastError);
    }

    // Gives the bytes a save would produce, without touching the disk. It runs the plug-in's save,
    // so it also adds to writeResults and calls beforeWrite if one is set.
    std::string written(std::string const& id)
    {
        std::vector<uint8_t> bytes;
        base::core::VectorOutputStream out(&bytes, nullptr, base::core::EndianMode::BigEndian);
        file(id).write(out);
        return std::string(bytes.begin(), bytes.end());
    }

    FakePlugin mPlugin;
    String mLastError;
    TemporaryDirectory mDirectory;
};

} // namespace

TEST_F(ClapStateFileTest, writesTheCheckedInBytes)
{
    struct Case {
        std::string golden;
        std::string id;
        std::string state;
    };
    // The first state starts with a zero byte and so needs its length of 8 given, or the string
    // would end at once. The wide id holds a two-byte UTF-8 character, which separates a length in
    // bytes from one in characters.
    for (Case const& c : {Case{"zamcomp.clap-preset", ZAMCOMP, std::string("\x00\x01state\xff", 8)},
                          Case{"empty-state.clap-preset", "tonvik.test.effect", ""},
                          Case{"wide-id.clap-preset", "tonvik.t\xC3\xA9st", "xyz"}}) {
        mPlugin.state = c.state;
        std::string const expected = readWholeFile(DATA + "/" + c.golden);
        EXPECT_EQ(written(c.id), expected) << c.golden;
        // Goes through save() as well as write(), since a real file could differ from the stream
        // in memory. The checked-in file is then loaded back, which proves the reader against
        // bytes that this run did not write.
        std::string const saved = mDirectory.file(c.golden);
        file(c.id).save(String(saved.c_str()));
        EXPECT_EQ(readWholeFile(saved), expected) << c.golden;

        file(c.id).loadPreset(String((DATA + "/" + c.golden).c_str()));
        EXPECT_EQ(mPlugin.loads.back(), c.state) << c.golden;
    }
    // A save that writes nothing is the header alone.
    EXPECT_EQ(readWholeFile(mDirectory.file("empty-state.clap-preset")).size(), 8u + 18u);
    // The header is the four letters, the id's length as four big-endian bytes, then the id.
    // "com.zamaudio.ZamComp" has 20 characters, hence 0x14.
    EXPECT_EQ(readWholeFile(DATA + "/zamcomp.clap-preset").substr(0, 8), std::string("clap\x00\x00\x00\x14", 8));
}

TEST_F(ClapStateFileTest, thePlugInReadsCountsThenZeroAtTheEnd)
{
    // The header takes 8 + 1 bytes and leaves six of state. In pieces of four that gives 4, then
    // 2, then 0 for the end.
    std::string const bytes = std::string("clap\x00\x00\x00\x01", 8) + "x" + "123456";
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    base::core::VectorInputStream in(&data, nullptr, base::core::EndianMode::BigEndian);
    file("x").read(in);
    EXPECT_EQ(mPlugin.readResults, (std::vector<int64_t>{4, 2, 0}));
    EXPECT_EQ(mPlugin.loads, std::vector<std::string>{"123456"});

    // A stream that fails answers -1, and the plug-in's refusal fails the load.
    struct Failing : base::core::VectorInputStream {
        using VectorInputStream::VectorInputStream;
        uint32_t readBytes(uint8_t* buffer, uint32_t count) override
        {
            // Thirteen is the 9 header bytes plus the first piece of 4. The header and one read
            // therefore succeed, and the next read throws. The exception must be turned into -1
            // and not pass through the plug-in's callback.
            if (mTaken >= 13) {
                throw base::core::IOException(String("Input/output error"));
            }
            uint32_t const read = VectorInputStream::readBytes(buffer, count);
            mTaken += read;
            return read;
        }
        uint32_t mTaken = 0;
    } failing(&data, nullptr, base::core::EndianMode::BigEndian);
    mPlugin.readResults.clear();
    EXPECT_EQ(ioErrorMessage([&] { file("x").read(failing); }), "could not load state");
    EXPECT_EQ(mPlugin.readResults, (std::vector<int64_t>{4, -1}));
}

TEST_F(ClapStateFileTest, aWriteTheStreamRefusedFailsTheSaveThoughThePlugInAnswersTrue)
{
    mPlugin.state = "state";
    std::vector<uint8_t> bytes;
    RefusingOutputStream out(&bytes);
    // The hook runs inside the plug-in's save, so the 28 header bytes (8 + 20) are already
    // accepted when the stream starts to refuse.
    mPlugin.beforeWrite = [&] { out.refusing = true; };
    std::string message;
    // The stream's own reason appears only in the log on standard output, while the exception
    // carries the general message. Both are checked, so descriptor 1 is captured around the call.
    std::string const log = captureFd(1, [&] { message = ioErrorMessage([&] { file(ZAMCOMP).write(out); }); });
    EXPECT_EQ(message, "Could not save plugin state");
    EXPECT_EQ(mPlugin.writeResults, std::vector<int64_t>{-1});
    EXPECT_NE(log.find("Failed to write CLAP plugin preset: No space left"), std::string::npos) << log;
    EXPECT_EQ(bytes.size(), 28u) << "the header stays in the stream";
}

TEST_F(ClapStateFileTest, aFailedSaveNamesThePlugInsLastErrorAndLeavesTheOldFile)
{
    std::string const target = mDirectory.file("kept.clap-preset");
    writeWholeFile(target, "old preset");
    // The plug-in does write these bytes before it answers false, so the old file survives only if
    // they never reach it directly.
    mPlugin.state = "partial";
    mPlugin.saveAnswer = false;
    // An error logged before the save is not its reason.
    mLastError = String("stale error");
    EXPECT_EQ(ioErrorMessage([&] { file(ZAMCOMP).save(String(target.c_str())); }), "Could not save plugin state");
    // One the plug-in logs during the save is.
    mPlugin.lastError = &mLastError;
    EXPECT_EQ(ioErrorMessage([&] { file(ZAMCOMP).save(String(target.c_str())); }),
              "Could not save plugin state: disk on fire");
    mPlugin.saveAnswer = true;
    // A null state extension makes the save fail with its own message. The target is compared only
    // after all three failures, so one check covers them all.
    ClapStateFile withoutState = file(ZAMCOMP, false);
    EXPECT_EQ(ioErrorMessage([&] { withoutState.save(String(target.c_str())); }),
              "Plug-in does not support saving its state");
    EXPECT_EQ(readWholeFile(target), "old preset");
    EXPECT_EQ(directoryNames(mDirectory.path()), std::vector<std::string>{"kept.clap-preset"})
        << "no temporary file is left";
}

TEST_F(ClapStateFileTest, aSaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink)
{
    std::string const target = mDirectory.file("real.clap-preset");
    std::string const link = mDirectory.file("link.clap-preset");
    writeWholeFile(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    mPlugin.state = "new";
    file(ZAMCOMP).save(String(link.c_str()));
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(readWholeFile(target), written(ZAMCOMP));
}

TEST_F(ClapStateFileTest, hostileAndBrokenFilesAreRefusedBeforeThePlugInIsCalled)
{
    // The helper creates the files in the temporary directory and pairs each path with its
    // expected message. When reasonIsPrefix is set, only the start of the message is fixed; rfind
    // with position 0 matches at the start or not at all.
    for (HostileStateFile const& hostile : makeHostileStateFiles(mDirectory.path())) {
        std::string const message = ioErrorMessage([&] { file(ZAMCOMP).loadPreset(String(hostile.path.c_str())); });
        if (hostile.reasonIsPrefix) {
            EXPECT_EQ(message.rfind(hostile.reason, 0), 0u) << hostile.path << ": " << message;
        } else {
            EXPECT_EQ(message, hostile.reason) << hostile.path;
        }
    }
    // loads gains an entry on every fakeLoad call, even one that reads nothing, so an empty list
    // proves the plug-in was not called.
    EXPECT_TRUE(mPlugin.loads.empty());
}

TEST_F(ClapStateFileTest, withoutTheStateExtensionTheHeaderIsCheckedAndTheRestIgnored)
{
    ClapStateFile withoutState = file(ZAMCOMP, false);
    // The load has to return without an exception although there is nobody to hand the state to.
    // The second object shows that the id is still compared in that case.
    withoutState.loadPreset(String((DATA + "/zamcomp.clap-preset").c_str()));
    ClapStateFile other = file("com.zamaudio.ZamVerb", false);
    EXPECT_EQ(ioErrorMessage([&] { other.loadPreset(String((DATA + "/zamcomp.clap-preset").c_str())); }),
              "plugin ID do not match");
    EXPECT_TRUE(mPlugin.loads.empty());
}

TEST_F(ClapStateFileTest, otherPathsGoToThePresetLoadExtensionSplitAtTheFirstLineFeed)
{
    // With both extensions present, the path's suffix decides which one is used. Only the first
    // line feed separates location from key, so the key "Lead\nTwo" keeps its own.
    ClapStateFile loader = file(ZAMCOMP, true, true);
    loader.loadPreset(String("/presets/bank.bin\nLead\nTwo"));
    loader.loadPreset(String("/presets/single.fxp"));
    // The suffix is case-sensitive.
    loader.loadPreset(String("/presets/upper.CLAP-PRESET"));
    EXPECT_EQ(mPlugin.locations, (std::vector<std::string>{"0 [/presets/bank.bin] [Lead\nTwo]",
                                                           "0 [/presets/single.fxp] []",
                                                           "0 [/presets/upper.CLAP-PRESET] []"}));

    // A refused location quotes the last error in its message. The final check uses a
    // ClapStateFile without the preset-load extension, which fails with a different message.
    mPlugin.locationAnswer = false;
    mLastError = String("no such preset");
    EXPECT_EQ(ioErrorMessage([&] { loader.loadPreset(String("/presets/x")); }),
              "clap preset load failed: no such preset");
    EXPECT_EQ(ioErrorMessage([&] { file(ZAMCOMP).loadPreset(String("/presets/x")); }),
              "missing clap_preset_load implementation");
}

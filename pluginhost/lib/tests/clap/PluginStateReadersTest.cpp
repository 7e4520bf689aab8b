// The state files of a conversion: each ABI's writer against the bytes the format
// prescribes, each reader's refusals, the CLAP stream adapters, and round trips.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/core/IOException.h"
#include "clap/stateconverter/PluginStateReaders.h"
#include "support/StreamTestSupport.h"
#include "support/clap/StateFileBytes.h"

using namespace tonvik::plugin_state_converter;
using base::core::String;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

// Checks the state readers and writers of three plug-in formats against bytes that the test builds
// itself, so that a mistake shared by a reader and its writer cannot hide. Vst2Bank and
// vst3PresetBytes lay out whole files, and tests damage a field or a few bytes to provoke each
// refusal. writeState and readState move a state through createWriter and createReader in pieces,
// while readerError and writerCloseError return only the exception's message. The last test goes
// through the CLAP stream adapters, where failures become -1 and set mFailed on the reader or
// writer.
constexpr char const* VST3_ID = "{ABCDEF01-2345-6789-ABCD-EF0123456789}";

// Emits the lowest byte first: littleEndian(48, 8) is 0x30 followed by seven zero bytes. count
// must not exceed 8, since shifting a 64-bit value by 64 or more is undefined.
std::string littleEndian(uint64_t value, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// A VST2 bank of one chunk, field by field; the sizes may be given wrong on purpose.
struct Vst2Bank {
    // Tests fill these fields by position in braces, so their order is part of how the struct is
    // used.
    int32_t id = 1234;
    std::string chunk;
    int32_t bankMagic = 0x46424368; // 'FBCh'
    int32_t byteSize = -1;          // -1: the right one
    // Only -1 asks for the right size here, whereas any negative byteSize does. This lets a test
    // write a negative chunk size such as -2 into the file.
    int32_t chunkSize = -1;         // -1: the right one

    std::string bytes() const
    {
        int32_t const length = static_cast<int32_t>(chunk.size());
        // byteSize counts what follows it: five four-byte fields and the chunk size make 24 bytes,
        // the zeros before the chunk size fill 124, and 4 more for the third zero field bring the
        // fixed part to 152. A chunk "xyz" gives 155 in the field and a file of 163 bytes.
        return "CcnK" + bigEndian(byteSize >= 0 ? byteSize : length + 152) + bigEndian(bankMagic) + bigEndian(1) +
               bigEndian(id) + bigEndian(0) + bigEndian(0) + bigEndian(0) + std::string(124, '\0') +
               bigEndian(chunkSize != -1 ? chunkSize : length) + chunk;
    }
};

// A VST3 preset of one component-state chunk, as the writer lays it out: header,
// chunk, chunk list, every number little endian.
std::string vst3PresetBytes(std::string const& classId, std::string const& state)
{
    // The header is 4 + 4 + 32 + 8 = 48 bytes, so classId must be exactly 32 characters. The state
    // starts at 48 and the list follows it: for "state" the list offset is 53. The entry's size is
    // the last eight bytes of the file, and the stream test relies on that.
    uint64_t const listOffset = 48 + state.size();
    return "VST3" + littleEndian(1, 4) + classId + littleEndian(listOffset, 8) + state + "List" + littleEndian(1, 4) +
           "Comp" + littleEndian(48, 8) + littleEndian(state.size(), 8);
}

// The ASSERT macros need a function that returns void, and they leave only this helper, not the
// test that called it.
void writeState(char const* abi, char const* id, std::string const& path, std::string const& state)
{
    std::unique_ptr<PluginStateWriter> writer = createWriter(abi, id, String(path));
    ASSERT_NE(writer, nullptr);
    size_t done = 0;
    // In pieces, as plug-ins write.
    while (done < state.size()) {
        // The last piece is whatever remains: 100003 bytes go out as twenty pieces of 5000 and one
        // of 3. An empty state makes no write, only the close.
        size_t const piece = std::min<size_t>(5000, state.size() - done);
        ASSERT_EQ(writer->write(state.data() + done, static_cast<int64_t>(piece)), static_cast<int64_t>(piece));
        done += piece;
    }
    writer->close();
}

// Appends whatever each read gives until one gives zero. A negative answer is reported as a test
// failure and the bytes so far are returned, so the loop ends in either case. abi must be one that
// createReader knows, because the pointer is used unchecked.
std::string readState(char const* abi, char const* id, std::string const& path)
{
    std::unique_ptr<PluginStateReader> reader = createReader(abi, id, String(path));
    std::string state;
    char piece[4096];
    for (;;) {
        int64_t const got = reader->read(piece, sizeof piece);
        if (got <= 0) {
            EXPECT_EQ(got, 0);
            return state;
        }
        state.append(piece, static_cast<size_t>(got));
    }
}

// Nothing is read here: the refusals these tests expect are thrown while the reader is being
// created.
std::string readerError(char const* abi, char const* id, std::string const& path)
{
    return ioErrorMessage([&] { createReader(abi, id, String(path)); });
}

std::string writerCloseError(char const* abi, char const* id, std::string const& path)
{
    // Creation and close share one lambda, so the message is caught whichever of the two throws.
    return ioErrorMessage([&] { createWriter(abi, id, String(path))->close(); });
}

} // namespace

TEST(PluginStateWriterTest, eachAbiWritesItsFormatByteForByte)
{
    TemporaryDirectory directory;
    std::string const path = directory.file("state");

    writeState("clap", "tonvik.test.effect", path, "abc");
    EXPECT_EQ(readWholeFile(path), stateFileBytes("tonvik.test.effect", "abc"));

    writeState("vst2", "1234", path, "xyz");
    // The same path is used for each format in turn, so a match also shows that nothing of the
    // previous, sometimes longer, file is left.
    EXPECT_EQ(readWholeFile(path), (Vst2Bank{1234, "xyz"}.bytes()));
    EXPECT_EQ(readWholeFile(path).size(), 8u + 152u + 3u);
    // The id is read as "%d" reads it: a text that begins no number is 0.
    writeState("vst2", "abc", path, "");
    EXPECT_EQ(readWholeFile(path), (Vst2Bank{0, ""}.bytes()));
    writeState("vst2", " -17x", path, "");
    EXPECT_EQ(readWholeFile(path), (Vst2Bank{-17, ""}.bytes()));

    std::string const classId = "ABCDEF0123456789ABCDEF0123456789";
    writeState("vst3", VST3_ID, path, "state");
    EXPECT_EQ(readWholeFile(path), vst3PresetBytes(classId, "state"));
    // An empty state still makes a complete file.
    writeState("vst3", VST3_ID, path, "");
    EXPECT_EQ(readWholeFile(path), vst3PresetBytes(classId, ""));
}

TEST(PluginStateWriterTest, vst3ClassIdsAreReadInEveryFormAndRefusedOtherwise)
{
    TemporaryDirectory directory;
    std::string const expected = vst3PresetBytes("ABCDEF0123456789ABCDEF0123456789", "s");
    // All four spellings must give the same 32 upper-case digits in the file. Hyphens are dropped
    // wherever they stand, and lower case is raised.
    for (char const* id : {"{ABCDEF01-2345-6789-ABCD-EF0123456789}", "abcdef0123456789abcdef0123456789",
                           "ABCDEF01-2345-6789-ABCD-EF0123456789", "-AB-CDEF0123456789ABCDEF0123456789-"}) {
        writeState("vst3", id, directory.file("state"), "s");
        EXPECT_EQ(readWholeFile(directory.file("state")), expected) << id;
    }
    // In turn: no digits, an empty pair of braces, 31 digits, 33 digits, an opening brace without
    // its partner, and 32 characters of which the last is not a hexadecimal digit.
    for (char const* id : {"", "{}", "ABCDEF0123456789ABCDEF012345678", "ABCDEF0123456789ABCDEF01234567890",
                           "{ABCDEF0123456789ABCDEF0123456789", "ABCDEF0123456789ABCDEF012345678G"}) {
        EXPECT_EQ(writerCloseError("vst3", id, directory.file("bad")), "failed to write the VST3 header") << id;
    }
}

TEST(PluginStateReaderTest, refusesFilesOfAnotherPluginOrForm)
{
    TemporaryDirectory directory;
    struct Case {
        char const* abi;
        char const* id;
        std::string bytes;
        char const* message;
    };
    // Each entry spoils one thing in a valid file. The CLAP ids differ only in the case of one
    // letter. A byteSize of 151 is one below the fixed 152, and a chunk size of 4 is one more than
    // the three bytes of "abc". In the VST3 file, 48 + 1 + 8 skips the header, the one-byte state
    // and the list's tag and count, so the replacement lands on the "Comp" tag.
    std::vector<Case> const cases = {
        {"clap", "tonvik.test.effect", stateFileBytes("tonvik.test.Effect", "x"), "plugin id mismatch"},
        {"clap", "tonvik.test.effect", "CLAP" + stateFileBytes("tonvik.test.effect", "x").substr(4),
         "invalid magic in plugin state file"},
        {"vst2", "1234", "KncC" + Vst2Bank{}.bytes().substr(4), "invalid magic in plugin state file"},
        {"vst2", "1234", Vst2Bank{1234, "", 0x46424368, 151}.bytes(), "invalid chunkSize in plugin state file"},
        {"vst2", "1234", Vst2Bank{1234, "abc", 0x46424368, -1, -1 - 1}.bytes(), "invalid chunkSize in plugin state file"},
        {"vst2", "1234", Vst2Bank{1234, "abc", 0x46424368, -1, 4}.bytes(), "invalid chunkSize in plugin state file"},
        {"vst2", "1234", Vst2Bank{1234, "", 0x4678426B}.bytes(), "VST2 reader only supports chunk"},
        // The id is compared before the kind of bank.
        {"vst2", "1234", Vst2Bank{99, "", 0x4678426B}.bytes(), "Unexpected VST2 plugin ID: 1234 vs 99"},
        {"vst3", VST3_ID, "not a preset file at all, not at all", "failed to read vst3 chunk list from preset file"},
        {"vst3", VST3_ID,
         vst3PresetBytes("ABCDEF0123456789ABCDEF0123456789", "s").replace(48 + 1 + 8, 4, "Cont"),
         "couldn't find componenent state in preset file"},
    };
    for (Case const& each : cases) {
        writeWholeFile(directory.file("state"), each.bytes);
        EXPECT_EQ(readerError(each.abi, each.id, directory.file("state")), each.message) << each.abi << " " << each.message;
    }
    EXPECT_EQ(readerError("vst3", VST3_ID, directory.file("missing")), "failed to read vst3 chunk list from preset file");
    // For these two formats only the fact that something is thrown is checked, not its wording.
    EXPECT_NE(readerError("clap", "tonvik.test.effect", directory.file("missing")), "(no exception)");
    EXPECT_NE(readerError("vst2", "1234", directory.file("missing")), "(no exception)");
}

TEST(PluginStateReaderTest, readsTheStateAndNothingAfterIt)
{
    TemporaryDirectory directory;
    std::string const path = directory.file("state");
    writeWholeFile(path, stateFileBytes("tonvik.test.effect", "clap bytes"));
    EXPECT_EQ(readState("clap", "tonvik.test.effect", path), "clap bytes");

    // An empty chunk: the first read is the end.
    writeWholeFile(path, Vst2Bank{1234, ""}.bytes());
    EXPECT_EQ(readState("vst2", "1234", path), "");
    // Bytes after the chunk are not part of the state.
    writeWholeFile(path, Vst2Bank{1234, "chunk"}.bytes() + "trailing");
    // The chunk size of 5 bounds the read; running to the end of the file would add the eight
    // bytes of "trailing".
    EXPECT_EQ(readState("vst2", "1234", path), "chunk");

    // The class id in the file is not compared.
    writeWholeFile(path, vst3PresetBytes("00000000000000000000000000000000", "vst3 bytes"));
    EXPECT_EQ(readState("vst3", VST3_ID, path), "vst3 bytes");
}

TEST(PluginStateReaderTest, everyAbiRoundTripsAState)
{
    TemporaryDirectory directory;
    // The length is a multiple of neither the 5000 written nor the 4096 read at a time, so both
    // sides end on a partial piece.
    std::string large(100003, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        // Seven is odd, so the values go through all 256 bytes before they repeat, zero bytes
        // included.
        large[i] = static_cast<char>(i * 7 + 3);
    }
    for (auto const& [abi, id] : std::vector<std::pair<char const*, char const*>>{
             {"clap", "tonvik.test.effect"}, {"vst2", "1234"}, {"vst3", VST3_ID}}) {
        for (std::string const& state : {std::string(), std::string("small"), large}) {
            writeState(abi, id, directory.file("state"), state);
            // Compared inside EXPECT_TRUE so that a mismatch prints the format and size rather
            // than 100003 bytes of state.
            EXPECT_TRUE(readState(abi, id, directory.file("state")) == state) << abi << " " << state.size();
        }
    }
}

TEST(PluginStateReaderTest, onlyTheThreeAbiWordsHaveReadersAndWriters)
{
    TemporaryDirectory directory;
    // The words must match exactly: upper case, a missing digit or a trailing space gives a null
    // pointer, not an exception.
    for (char const* abi : {"CLAP", "vst", "au", "", "vst3 "}) {
        EXPECT_EQ(createReader(abi, "x", String(directory.file("s"))), nullptr) << abi;
        EXPECT_EQ(createWriter(abi, "x", String(directory.file("s"))), nullptr) << abi;
    }
    EXPECT_EQ(createReader(nullptr, "x", String(directory.file("s"))), nullptr);
}

TEST(PluginStateStreamTest, failuresReachThePluginAsMinusOneAndSetTheFlag)
{
    TemporaryDirectory directory;
    std::string const path = directory.file("state");
    // A chunk list that names more bytes than the file holds: the SDK reports the
    // short read as a failure.
    std::string preset = vst3PresetBytes("ABCDEF0123456789ABCDEF0123456789", "0123456789");
    // Overwrites the entry's size, so 1000 bytes are claimed for a state of 10. The file is 86
    // bytes long, and from offset 48 only 38 remain, fewer than the 64 asked for. Creation still
    // succeeds; the first read is what fails.
    preset.replace(preset.size() - 8, 8, littleEndian(1000, 8));
    writeWholeFile(path, preset);
    std::unique_ptr<PluginStateReader> reader = createReader("vst3", VST3_ID, String(path));
    // The adapter reports failures on the reader it was made from, so the reader has to outlive
    // it.
    clap_istream const input = makeClapInputStream(*reader);
    char buffer[64];
    EXPECT_EQ(input.read(&input, buffer, sizeof buffer), -1);
    EXPECT_TRUE(reader->mFailed);

    writeWholeFile(path, stateFileBytes("tonvik.test.effect", "abc"));
    std::unique_ptr<PluginStateReader> clapReader = createReader("clap", "tonvik.test.effect", String(path));
    clap_istream const clapInput = makeClapInputStream(*clapReader);
    // Asking for zero bytes is answered with 0 and is no failure, so the flag stays clear. A null
    // buffer with a count above zero is one.
    EXPECT_EQ(clapInput.read(&clapInput, buffer, 0), 0);
    EXPECT_FALSE(clapReader->mFailed);
    EXPECT_EQ(clapInput.read(&clapInput, nullptr, 4), -1);
    EXPECT_TRUE(clapReader->mFailed);

    for (char const* abi : {"clap", "vst2", "vst3"}) {
        // The fourth character picks the id: '2' gives the number that VST2 takes, and both other
        // formats share the VST3 id, which serves CLAP as plain text.
        std::unique_ptr<PluginStateWriter> writer = createWriter(abi, abi[3] == '2' ? "1" : VST3_ID, String(path));
        clap_ostream const output = makeClapOutputStream(*writer);
        EXPECT_EQ(output.write(&output, "ab", 2), 2) << abi;
        // Checked between the two writes, so the flag is known to come from the null buffer and
        // not from the good write before it.
        EXPECT_FALSE(writer->mFailed) << abi;
        EXPECT_EQ(output.write(&output, nullptr, 4), -1) << abi;
        EXPECT_TRUE(writer->mFailed) << abi;
    }
}

/*
 * Writes and reads VST 2 program and bank files against a live test plug-in and compares them with
 * stored golden files. The writer fetches parameter values through a callback and names or chunks
 * through the effect's dispatcher; the reader pushes a file's content back into the effect. The
 * plug-in keeps a journal of received opcodes, so tests can check the order of calls as well as
 * the result, and its controls make it give bad answers. Many tests patch big-endian fields at
 * fixed offsets: a program record is 28 bytes of header, 28 of name and three 4-byte values, 68 in
 * all, and a bank puts 156 bytes before its first record.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/VectorOutputStream.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/vst2/TestVst2Controls.h"
#include "vst2/Vst2HostCallback.h"
#include "vst2/Vst2ParameterValue.h"
#include "vst2/Vst2Plugin.h"
#include "vst2/Vst2PluginApi.h"
#include "vst2/Vst2PresetFile.h"

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using Bytes = std::vector<uint8_t>;

namespace {

// Stream buffer iterators copy raw bytes, where formatted ones would skip whitespace values. A
// file that cannot be opened yields an empty vector and no exception.
Bytes golden(char const* name)
{
    std::ifstream in(std::string(VST2_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites four bytes in place, highest first, and never grows the vector, so offset + 4 must
// lie within it. The cast to unsigned keeps the shift well defined for negative values: -7 becomes
// FF FF FF F9.
void putInt32(Bytes& bytes, size_t offset, int32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (24 - 8 * i));
    }
}

// The same file as little-endian writers make it: the leading codes stay as they are
// spelled, every field from the version on is swapped (record codes too). Only files
// whose names are all zeros may be swapped this way.
Bytes swapped(Bytes bytes)
{
    // Starting at 12 leaves the first three four-byte fields alone. From there on each group of
    // four is mirrored, so 1.0f stored as 3F 80 00 00 becomes 00 00 80 3F; text would be scrambled
    // by this.
    for (size_t at = 12; at + 4 <= bytes.size(); at += 4) {
        std::swap(bytes[at], bytes[at + 3]);
        std::swap(bytes[at + 1], bytes[at + 2]);
    }
    return bytes;
}

// Fails every write once `limit` bytes went through.
class FailingOutputStream : public base::core::OutputStream {
public:
    explicit FailingOutputStream(size_t limit)
        : base::core::OutputStream(nullptr, base::core::EndianMode::BigEndian), mLimit(limit)
    {
    }
    void writeBytes(uint8_t const*, uint32_t count) override
    {
        // A write that would cross the limit is refused whole and not counted, while one ending
        // exactly on the limit still passes.
        if (mWritten + count > mLimit) {
            throw IOException(String("disk full"));
        }
        mWritten += count;
    }

private:
    size_t mLimit;
    size_t mWritten = 0;
};

// Gives each test its own effect, made directly with createEffect instead of through a listing,
// plus access to the test library's controls and journal. The effect's code lives in the library
// that mPlugin holds, so TearDown closes the effect first, while the members still exist.
class Vst2PresetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SmartPtr<Plugin> loaded =
            Vst2PluginApi::get().loadPluginFile(nullptr, String((testBinaryDirectory() + "/TestVst2Plugin.so").c_str()));
        mPlugin = SmartPtr<Vst2Plugin>(static_cast<Vst2Plugin*>(loaded.get()));
        mEffect = mPlugin->createEffect(&Vst2HostCallback::callbackWithoutInstance);
        // The library has to export both functions under exactly these names. The controls belong
        // to this one effect, so they are fetched after it has been made.
        mControls = reinterpret_cast<TestVst2ControlsProc>(dlsym(mPlugin->getLibraryHandle(), "testVst2Controls"))(mEffect);
        mJournal = reinterpret_cast<TestVst2JournalProc>(dlsym(mPlugin->getLibraryHandle(), "testVst2Journal"));
    }

    void TearDown() override { mEffect->dispatcher(mEffect, effClose, 0, 0, nullptr, 0.0f); }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr)
    {
        return mEffect->dispatcher(mEffect, opcode, index, value, ptr, 0.0f);
    }

    // The opcodes the effect received since the last call, in order.
    std::vector<int32_t> calls()
    {
        // The journal holds the effect's whole history and grows at its end; mJournalSeen marks
        // how much earlier calls consumed. Each line begins with the opcode in decimal, and the
        // rest of the line is dropped.
        std::string const journal = mJournal(mEffect);
        std::istringstream lines(journal.substr(mJournalSeen));
        mJournalSeen = journal.size();
        std::vector<int32_t> opcodes;
        int32_t opcode = 0;
        std::string rest;
        while (lines >> opcode && std::getline(lines, rest)) {
            opcodes.push_back(opcode);
        }
        return opcodes;
    }

    // Selects the program to read it and then goes back to the one selected before. This adds
    // effGetProgram and two effSetProgram to the journal, which expected call lists have to
    // include; reading parameters adds nothing, as it does not go through the dispatcher.
    std::vector<float> values(int32_t program)
    {
        int32_t const before = static_cast<int32_t>(dispatch(effGetProgram));
        dispatch(effSetProgram, 0, program);
        std::vector<float> result;
        for (int32_t index = 0; index < mEffect->numParams; ++index) {
            result.push_back(mEffect->getParameter(mEffect, index));
        }
        dispatch(effSetProgram, 0, before);
        return result;
    }

    // Unlike values(), this leaves the given program selected, and tests build on that. Parameters
    // beyond the given list keep their values.
    void setValues(int32_t program, std::vector<float> const& values)
    {
        dispatch(effSetProgram, 0, program);
        for (size_t index = 0; index < values.size(); ++index) {
            mEffect->setParameter(mEffect, static_cast<int32_t>(index), values[index]);
        }
    }

    // This member hides the POSIX function of the same name, which is why the pipe further down is
    // read with ::read.
    void read(Bytes const& bytes) { EXPECT_EQ(readError(bytes), "(no exception)"); }

    // Returns the message instead of throwing, so tests can go on to look at what the effect
    // received before the failure.
    std::string readError(Bytes const& bytes)
    {
        try {
            base::core::MemoryInputStream in(bytes.data(), static_cast<uint32_t>(bytes.size()));
            Vst2PresetReader(*mEffect).read(in);
        } catch (base::core::Exception const& e) {
            return e.getMessage().getStdString();
        }
        return "(no exception)";
    }

    // The callback hands over raw values without any clamping. It captures the fixture, so the
    // writer must not outlive the test.
    Vst2PresetWriter writer()
    {
        return Vst2PresetWriter(*mEffect, [this](int32_t index) { return mEffect->getParameter(mEffect, index); });
    }

    // Saves the program that is selected at the time of the call, so tests select one first.
    Bytes writeProgram()
    {
        Bytes bytes;
        base::core::VectorOutputStream out(&bytes);
        writer().writeProgram(out);
        return bytes;
    }

    Bytes writeBank()
    {
        Bytes bytes;
        base::core::VectorOutputStream out(&bytes);
        writer().writeBank(out);
        return bytes;
    }

    // Setting the flag makes the effect count as one that stores its state in chunks, and it stays
    // set for the rest of the test. Index 0 addresses the bank chunk. The final calls() discards
    // the journal so far, so later checks see just what follows.
    void useChunks(std::string const& chunk)
    {
        mEffect->flags |= effFlagsProgramChunks;
        dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), const_cast<char*>(chunk.data()));
        calls();
    }

    // The plug-in returns a pointer to its own memory. The copy uses the returned size, since a
    // chunk may contain zero bytes.
    std::string chunk()
    {
        void* data = nullptr;
        intptr_t const size = dispatch(effGetChunk, 0, 0, &data);
        return std::string(static_cast<char const*>(data), static_cast<size_t>(size));
    }

    SmartPtr<Vst2Plugin> mPlugin;
    AEffect* mEffect = nullptr;
    TestVst2Controls* mControls = nullptr;
    TestVst2JournalProc mJournal = nullptr;
    size_t mJournalSeen = 0;
};

// The explicit length of 7 covers five letters, a zero byte and 0xFF. Without it the string would
// end at the zero.
std::string const sChunk("chunk\0\xff", 7);

} // namespace

TEST_F(Vst2PresetFileTest, writtenFilesMatchTheGoldenBytes)
{
    setValues(0, {0.25f, 0.5f, 1.0f});
    EXPECT_EQ(writeProgram(), golden("values.fxp"));
    // 28 bytes of header, 28 of name and 3 values of 4 bytes make 68.
    EXPECT_EQ(writeProgram().size(), 68u);

    setValues(1, {0.0f, 0.75f, 0.125f});
    // A name goes to the selected program, hence the switch to program 0 and back. Ending on
    // program 1 makes it visible whether writing the bank restores the selection.
    dispatch(effSetProgramName, 0, 0, const_cast<char*>("Second"));
    dispatch(effSetProgram, 0, 0);
    dispatch(effSetProgramName, 0, 0, const_cast<char*>("Program 1"));
    dispatch(effSetProgram, 0, 1);
    calls();
    EXPECT_EQ(writeBank(), golden("values.fxb"));
    // Every program is visited and the current one restored.
    EXPECT_EQ(calls(), (std::vector<int32_t>{effGetProgram, effBeginSetProgram, effSetProgram, effGetProgramNameIndexed,
                                             effSetProgram, effGetProgramNameIndexed, effSetProgram, effEndSetProgram}));
    EXPECT_EQ(dispatch(effGetProgram), 1);

    useChunks(sChunk);
    Bytes program = golden("chunk.fxp");
    EXPECT_EQ(writeProgram(), program);
    dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(writeBank(), golden("chunk.fxb"));
}

TEST_F(Vst2PresetFileTest, goldenFilesReadBackInEitherByteOrder)
{
    for (bool little : {false, true}) {
        // Clears the values first, so the expected ones can only come from the file. The calls()
        // below drops the opcodes this causes.
        setValues(0, {0, 0, 0});
        calls();
        read(little ? swapped(golden("values.fxp")) : golden("values.fxp"));
        EXPECT_EQ(values(0), (std::vector<float>{0.25f, 0.5f, 1.0f})) << little;
        // The first two opcodes come from the reader, the last three from values(). A program file
        // thus goes into the selected program without selecting or renaming one.
        EXPECT_EQ(calls(), (std::vector<int32_t>{effBeginSetProgram, effEndSetProgram, effGetProgram, effSetProgram,
                                                 effSetProgram}));
    }

    // A little-endian bank (record codes swapped too: 'KncC', 'kCxF'), names blank.
    Bytes bank = golden("values.fxb");
    // Blanks the 28-byte name of both records, which starts 28 bytes into each: at 184 and at 252.
    // Swapping would otherwise scramble their text.
    std::fill_n(bank.begin() + 156 + 28, 28, 0);
    std::fill_n(bank.begin() + 156 + 68 + 28, 28, 0);
    read(swapped(bank));
    EXPECT_EQ(values(1), (std::vector<float>{0.0f, 0.75f, 0.125f}));

    read(golden("values.fxb"));
    EXPECT_EQ(values(0), (std::vector<float>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(values(1), (std::vector<float>{0.0f, 0.75f, 0.125f}));
    // The bank stores program 1 as the current one, so loading it selects that program.
    EXPECT_EQ(dispatch(effGetProgram), 1);
    char name[64] = {};
    dispatch(effGetProgramNameIndexed, 1, 0, name);
    EXPECT_STREQ(name, "Second");

    // Puts a different chunk in place first, since otherwise a read that did nothing could pass.
    useChunks("old");
    read(golden("chunk.fxb"));
    EXPECT_EQ(chunk(), sChunk);
    useChunks("old");
    read(golden("chunk.fxp"));
    EXPECT_EQ(chunk(), sChunk);
}

TEST_F(Vst2PresetFileTest, filesOfTheOtherKindLoadNothingSilently)
{
    useChunks("kept");
    read(golden("values.fxp"));
    read(golden("values.fxb"));
    // Has to come before chunk(), which sends an opcode of its own. Not even effBeginSetProgram
    // reaches the plug-in here.
    EXPECT_EQ(calls().size(), 0u);
    EXPECT_EQ(chunk(), "kept");
}

TEST_F(Vst2PresetFileTest, idsAndCountsAreCheckedAgainstThePlugin)
{
    // 'Usrp' and 'WPhu' stand for each other.
    Bytes bank = golden("values.fxb");
    // The effect now has one id while the bank header and first record carry the other and the
    // second record matches exactly, so both pairings occur in one file.
    mEffect->uniqueID = Vst2PresetFile::USER_ID_B;
    putInt32(bank, 16, Vst2PresetFile::USER_ID_A);
    putInt32(bank, 156 + 16, Vst2PresetFile::USER_ID_A);
    putInt32(bank, 156 + 68 + 16, Vst2PresetFile::USER_ID_B);
    read(bank);
    EXPECT_EQ(values(1), (std::vector<float>{0.0f, 0.75f, 0.125f}));
    // Puts back the plug-in's own id, 1414951730 in decimal, as the golden files used next are
    // checked against it.
    mEffect->uniqueID = 0x54567332;

    // A bank of version 1 selects no program; one with more programs than the plug-in
    // loads the plug-in's count.
    bank = golden("values.fxb");
    // Offset 12 is the version and 24 the number of programs. The file claims five but holds two
    // records, so reading past the plug-in's own count would run into the end of the file.
    putInt32(bank, 12, 1);
    putInt32(bank, 24, 5);
    dispatch(effSetProgram, 0, 0);
    calls();
    read(bank);
    // The plug-in is asked about the bank with effBeginLoadBank before the first program is
    // selected or renamed, so it can still refuse with nothing changed.
    std::vector<int32_t> const expected{effBeginSetProgram, effBeginLoadBank, effBeginSetProgram,
                                        effSetProgram,      effSetProgramName, effSetProgram,
                                        effSetProgramName,  effEndSetProgram};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(dispatch(effGetProgram), 1); // left on the last program written

    // A program with more values than the plug-in has sets only the plug-in's.
    Bytes program = golden("values.fxp");
    // Offset 24 of a program file counts its values. Lowering it from 3 to 2 and dropping the last
    // four bytes leaves a file with two values, and the third parameter keeps its 0.
    putInt32(program, 24, 2);
    program.erase(program.end() - 4, program.end());
    setValues(0, {0, 0, 0});
    read(program);
    EXPECT_EQ(values(0), (std::vector<float>{0.25f, 0.5f, 0.0f}));
}

TEST_F(Vst2PresetFileTest, brokenFilesFailWithTheirReasonAndStillEndTheLoad)
{
    Bytes const bank = golden("values.fxb");
    struct Case {
        char const* what;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases;
    Bytes bytes = bank;
    // The message prints the code it found as a decimal number: 0x11223344 is 287454020.
    putInt32(bytes, 0, 0x11223344);
    cases.push_back({"magic", bytes, "Invalid format id: 287454020"});
    bytes = bank;
    putInt32(bytes, 16, 1234);
    cases.push_back({"bank id", bytes, "Incorrect unique id"});
    bytes = golden("values.fxp");
    putInt32(bytes, 16, 1234);
    cases.push_back({"program id", bytes, "Incorrect device id in program"});
    bytes = bank;
    // The second record's id lies at 156 + 68 + 16 = 240. Programs are numbered from 0 in the
    // message, so this record is program 1.
    putInt32(bytes, 156 + 68 + 16, 1234);
    cases.push_back({"second record's id", bytes, "Incorrect unique id for program 1"});
    bytes = bank;
    // Mirrored codes are accepted only when the whole file is little-endian; here the version
    // field has already settled the order as big-endian.
    putInt32(bytes, 156, Vst2PresetFile::CHUNK_MAGIC_SWAPPED);
    cases.push_back({"swapped code in a big-endian file", bytes, "Incorrect program format id for progam 0"});
    bytes = bank;
    // Offset 8 of a record tells its kind, and a bank code is not valid inside a bank.
    putInt32(bytes, 156 + 8, Vst2PresetFile::BANK_VALUES);
    cases.push_back({"record kind", bytes, "Incorrect program format id for progam 0"});
    for (Case const& c : cases) {
        calls();
        // Messages are compared letter by letter, "progam" included.
        EXPECT_EQ(readError(c.bytes), c.message) << c.what;
        std::vector<int32_t> const received = calls();
        // A wrong leading code is refused before the plug-in hears of the load. In the other cases
        // the load has begun, so it must be closed with effEndSetProgram even though reading
        // failed.
        if (c.message.rfind("Invalid format", 0) == 0) {
            EXPECT_TRUE(received.empty()) << c.what;
        } else {
            ASSERT_FALSE(received.empty()) << c.what;
            EXPECT_EQ(received.back(), effEndSetProgram) << c.what;
        }
    }

    // The records before a failing one are applied.
    setValues(0, {0, 0, 0});
    bytes = bank;
    putInt32(bytes, 156 + 68 + 16, 1234);
    readError(bytes);
    EXPECT_EQ(values(0), (std::vector<float>{0.25f, 0.5f, 1.0f}));

    // An answer of -1 to effBeginLoadBank is a refusal, while the 0 used otherwise lets the load
    // go on.
    mControls->beginLoadBankAnswer = -1;
    EXPECT_EQ(readError(bank), "Vst-plugin refused to load bank");
    mControls->beginLoadBankAnswer = 0;
}

TEST_F(Vst2PresetFileTest, everyCutAndBadChunkSizeFails)
{
    // The value files must come first. Once useChunks has set the flag it stays set, and value
    // files would then be ignored without an error, so their cuts would not fail.
    for (char const* name : {"values.fxp", "values.fxb", "chunk.fxp", "chunk.fxb"}) {
        if (std::strncmp(name, "chunk", 5) == 0) {
            useChunks("old");
        }
        Bytes const whole = golden(name);
        for (size_t length = 0; length < whole.size(); ++length) {
            Bytes const cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
            EXPECT_NE(readError(cut), "(no exception)") << name << " cut at " << length;
            // With 16 bytes the first four fields are complete, and from there on the load must
            // have been begun and ended. Shorter cuts are only required to fail.
            if (length >= 16) {
                std::vector<int32_t> const received = calls();
                ASSERT_FALSE(received.empty()) << name << " cut at " << length;
                EXPECT_EQ(received.back(), effEndSetProgram) << name << " cut at " << length;
            }
        }
    }

    // Chunk sizes: negative, and larger than the file (no allocation of that size).
    Bytes bytes = golden("chunk.fxb");
    // In a chunk bank the size follows the 156-byte header; in a chunk program, tested below, it
    // is at 56, after header and name.
    putInt32(bytes, 156, -1);
    EXPECT_EQ(readError(bytes), "Data size is negative");
    putInt32(bytes, 156, INT32_MAX);
    EXPECT_NE(readError(bytes), "(no exception)");
    bytes = golden("chunk.fxp");
    putInt32(bytes, 56, -7);
    EXPECT_EQ(readError(bytes), "Data size is negative");
    // None of the rejected files may have reached the plug-in's state.
    EXPECT_EQ(chunk(), "old");
}

TEST_F(Vst2PresetFileTest, badChunkAnswersAreRefusedWhenWriting)
{
    useChunks(sChunk);
    struct Case {
        int32_t size;
        bool null;
        bool program;
        std::string message;
    };
    // The third field chooses between program and bank. Both refuse null data and negative sizes,
    // the bank with a prefix to the message, but a size of 0 is an error only for a program.
    for (Case const& c : {Case{0, false, true, "The plug-in returned a data size of 0"},
                          Case{7, true, true, "The plug-in returned null data"},
                          Case{-3, false, true, "The plug-in returned a negative data size"},
                          Case{7, true, false, "Error saving vst2 preset: The plug-in returned null data"},
                          Case{-3, false, false, "Error saving vst2 preset: The plug-in returned a negative data size"}}) {
        mControls->chunkAnswerSize = c.size;
        mControls->chunkAnswerNull = c.null;
        std::string const message = base::core::testing::ioErrorMessage([&] { c.program ? writeProgram() : writeBank(); });
        EXPECT_EQ(message, c.message) << c.size << " " << c.null;
    }
    // An empty bank chunk is stored as a size of 0.
    mControls->chunkAnswerSize = 0;
    mControls->chunkAnswerNull = true;
    Bytes const bank = writeBank();
    // 156 bytes of header and 4 of chunk size, with no data behind them. Null data is accepted
    // here because there is nothing to copy.
    ASSERT_EQ(bank.size(), 160u);
    EXPECT_EQ(Bytes(bank.end() - 4, bank.end()), Bytes(4, 0));
}

TEST_F(Vst2PresetFileTest, aFailedBankWriteRestoresTheProgram)
{
    // The bank is written starting with program 0, so program 1 has to be selected for a missing
    // restore to show.
    dispatch(effSetProgram, 0, 1);
    calls();
    // Leaves room for the header and 40 bytes of the first 68-byte record, so the write fails
    // after the selection has already been changed.
    FailingOutputStream out(156 + 40);
    EXPECT_EQ(base::core::testing::ioErrorMessage([&] { writer().writeBank(out); }),
              "Error saving vst2 preset: disk full");
    std::vector<int32_t> const received = calls();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2], effSetProgram);
    EXPECT_EQ(received.back(), effEndSetProgram);
    EXPECT_EQ(dispatch(effGetProgram), 1);
}

TEST_F(Vst2PresetFileTest, filesAreWrittenWholeOrNotAtAllAndReadBack)
{
    base::core::testing::TemporaryDirectory directory;
    setValues(0, {0.25f, 0.5f, 1.0f});
    std::string const program = directory.file("a.fxp");
    writer().writeFile(String(program.c_str()));
    std::string const written = base::core::testing::readWholeFile(program);
    EXPECT_EQ(Bytes(written.begin(), written.end()), golden("values.fxp"));
    // Only a lower-case ".fxp" makes a program file.
    std::string const bank = directory.file("a.FXP");
    writer().writeFile(String(bank.c_str()));
    // Bytes 8 to 11 hold the code for the kind of file.
    EXPECT_EQ(base::core::testing::readWholeFile(bank).substr(8, 4), "FxBk");

    setValues(0, {0, 0, 0});
    Vst2PresetReader(*mEffect).readFile(String(program.c_str()));
    EXPECT_EQ(values(0), (std::vector<float>{0.25f, 0.5f, 1.0f}));

    // A failed save leaves the old file and no temporary one.
    useChunks(sChunk);
    // The refused chunk makes the save fail. The file must still be the 68-byte one with values
    // from above, and the folder must show no extra name.
    mControls->chunkAnswerNull = true;
    EXPECT_THROW(writer().writeFile(String(program.c_str())), IOException);
    EXPECT_EQ(base::core::testing::readWholeFile(program).size(), 68u);
    EXPECT_EQ(base::core::testing::directoryNames(directory.path()), (std::vector<std::string>{"a.FXP", "a.fxp"}));

    // Reading failures name the file; folders are refused.
    std::string const broken = directory.file("broken.fxb");
    // Just the leading code, so reading runs into the end of the file right after it.
    std::ofstream(broken, std::ios::binary) << "CcnK";
    std::string const message = base::core::testing::ioErrorMessage(
        [&] { Vst2PresetReader(*mEffect).readFile(String(broken.c_str())); });
    EXPECT_EQ(message.rfind("Error loading vst2 bank/preset: " + broken + ": ", 0), 0u) << message;
    EXPECT_NE(base::core::testing::ioErrorMessage([&] { Vst2PresetReader(*mEffect).readFile(String(directory.path().c_str())); }),
              "(no exception)");
}

TEST_F(Vst2PresetFileTest, aSaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink)
{
    base::core::testing::TemporaryDirectory directory;
    std::string const target = directory.file("real.fxb");
    std::string const link = directory.file("link.fxb");
    base::core::testing::writeWholeFile(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    writer().writeFile(String(link.c_str()));
    struct stat status {};
    // lstat describes the link itself, where stat would follow it and could not tell whether a
    // plain file had taken its place.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    Bytes const bank = writeBank();
    EXPECT_EQ(base::core::testing::readWholeFile(target), std::string(bank.begin(), bank.end()));
    EXPECT_EQ(base::core::testing::directoryNames(directory.path()),
              (std::vector<std::string>{"link.fxb", "real.fxb"}));
}

TEST_F(Vst2PresetFileTest, aSaveKilledHalfWayLeavesTheOldFileAndNothingBesideIt)
{
    base::core::testing::TemporaryDirectory directory;
    std::string const bank = directory.file("state.fxb");
    writer().writeFile(String(bank.c_str()));
    std::string const old = base::core::testing::readWholeFile(bank);

    // A process of its own saves the bank and stops for good half-way: its new file is
    // made and the first program written when the second program's first value is asked.
    int halfWay[2];
    // The pipe lets the parent wait until the child has really reached the middle of its save,
    // without relying on timing.
    ASSERT_EQ(pipe(halfWay), 0);
    pid_t const saver = fork();
    if (saver == 0) {
        int32_t asked = 0;
        Vst2PresetWriter stopping(*mEffect, [&](int32_t) {
            // With three parameters the fourth request is the second program's first value, so one
            // complete record has been produced by then.
            if (++asked == mEffect->numParams + 1) {
                ssize_t const written = ::write(halfWay[1], "x", 1);
                (void)written;
                // pause returns after a handled signal, hence the loop. The child must not get
                // back into the writer, whose cleanup would spoil the picture of a sudden death.
                for (;;) {
                    pause();
                }
            }
            return 0.75f;
        });
        try {
            stopping.writeFile(String(bank.c_str()));
        } catch (...) {
        }
        // Reached only if the save ended without stopping. _exit keeps the child from running the
        // rest of the test program and its exit handlers.
        _exit(1);
    }
    // Without closing its own write end, the parent would wait forever if the child exited without
    // writing. With it closed, the read returns 0 and the assertion below reports the problem.
    close(halfWay[1]);
    char byte = 0;
    bool const stopped = ::read(halfWay[0], &byte, 1) == 1;
    close(halfWay[0]);
    kill(saver, SIGKILL);
    // Waiting makes sure the child is gone before the folder is inspected, and leaves no zombie.
    waitpid(saver, nullptr, 0);
    ASSERT_TRUE(stopped) << "the save did not get half-way";

    EXPECT_EQ(base::core::testing::readWholeFile(bank), old);
    // Where the file system makes unnamed files, the new file never had a name; elsewhere
    // the next save of the path removes it.
    int const unnamed = open(directory.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        close(unnamed);
        EXPECT_EQ(base::core::testing::directoryNames(directory.path()), std::vector<std::string>{"state.fxb"});
    }
    writer().writeFile(String(bank.c_str()));
    EXPECT_EQ(base::core::testing::directoryNames(directory.path()), std::vector<std::string>{"state.fxb"});
}

TEST_F(Vst2PresetFileTest, valuesOutsideTheRangeAreReportedAndStoredClamped)
{
    std::vector<std::string> reports;
    // Here the callback passes each value through normalized(), which clamps it and reports the
    // original, instead of handing it on raw as writer() does.
    Vst2PresetWriter checked(*mEffect, [&](int32_t index) {
        return Vst2ParameterValue::normalized(*mEffect, index, [&](String const& message) {
            reports.push_back(message.getStdString());
        });
    });
    mControls->parameterOverride = 1.5f;
    Bytes bytes;
    base::core::VectorOutputStream out(&bytes);
    checked.writeProgram(out);
    ASSERT_EQ(bytes.size(), 68u);
    // The first value starts at 56; 3F 80 00 00 is 1.0f, the clamped form of 1.5.
    EXPECT_EQ(Bytes(bytes.begin() + 56, bytes.begin() + 60), (Bytes{0x3F, 0x80, 0, 0})); // 1.0f
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "AudioEffect::getParameter(0) returned 1.5 which is not normalized (must be between 0 and 1)");

    struct Case {
        float value;
        float stored;
        char const* message;
    };
    // Values too low become 0 and values too high 1, while NaN, which compares false with both
    // bounds, is stored as 0. The messages add ".0" to text without a decimal point, giving
    // "1e+20.0" and "nan.0". A value in range reports nothing.
    for (Case const& c : {Case{-2.0f, 0.0f, "AudioEffect::getParameter(2) returned -2.0 which is not normalized (must be between 0 and 1)"},
                          Case{1e20f, 1.0f, "AudioEffect::getParameter(2) returned 1e+20.0 which is not normalized (must be between 0 and 1)"},
                          Case{NAN, 0.0f, "AudioEffect::getParameter(2) returned nan.0 which is not normalized (must be between 0 and 1)"},
                          Case{0.25f, 0.25f, ""}}) {
        mControls->parameterOverride = c.value;
        std::string reported;
        EXPECT_EQ(Vst2ParameterValue::normalized(*mEffect, 2, [&](String const& m) { reported = m.getStdString(); }),
                  c.stored);
        EXPECT_EQ(reported, c.message);
    }
    mControls->parameterOverride = 0.0f;
}

TEST_F(Vst2PresetFileTest, otherPresetFilesGoToThePluginThatLoadsThemOrAsAProgramChunk)
{
    base::core::testing::TemporaryDirectory directory;
    Vst2PresetReader reader(*mEffect);
    auto load = [&](std::string const& path) {
        return base::core::testing::ioErrorMessage([&] { reader.loadPresetFile(String(path.c_str())); });
    };

    // A container path and a preset name, for a plug-in that does not load containers.
    std::string const container = directory.file("bank.box") + "\nLead";
    EXPECT_EQ(load(container), "Preset container file loading not supported");
    EXPECT_EQ(load(directory.file("x.txt") + "\n"), "Preset file type not understood");

    mControls->presetLoading = TEST_VST2_LOADS_FILES | TEST_VST2_LOADS_CONTAINERS;
    mControls->presetLoadAnswer = 1;
    EXPECT_EQ(load(container), "(no exception)");
    EXPECT_EQ(mControls->presetLoadCode, Vst2PresetReader::LOAD_PRESET_FROM_CONTAINER);
    // The plug-in gets the full text with line break and name as the path, and the name once more
    // by itself.
    EXPECT_STREQ(mControls->presetLoadPath, container.c_str());
    EXPECT_STREQ(mControls->presetLoadName, "Lead");

    // A refusal carries the plug-in's message, cut at the host's 128 bytes.
    std::string const path = directory.file("x.h2p");
    // An answer of 0 means the plug-in refused. The file does not exist yet, so the message shows
    // that the path went straight to the plug-in.
    mControls->presetLoadAnswer = 0;
    std::snprintf(mControls->presetLoadMessage, sizeof mControls->presetLoadMessage, "%s", "No such preset");
    EXPECT_EQ(load(path), "No such preset");
    EXPECT_EQ(mControls->presetLoadCode, Vst2PresetReader::LOAD_PRESET_FILE);
    EXPECT_STREQ(mControls->presetLoadPath, path.c_str());
    std::string const longMessage(150, 'm');
    std::snprintf(mControls->presetLoadMessage, sizeof mControls->presetLoadMessage, "%s", longMessage.c_str());
    EXPECT_EQ(load(path), std::string(128, 'm'));

    // Without the capabilities an ".h2p" file becomes a program chunk, its first global
    // scale blanked.
    mControls->presetLoading = 0;
    std::ofstream(path, std::ios::binary) << "a=1\nGScale=0.5\nb=2\nGScale=3";
    // Drops the earlier opcodes and so moves mJournalSeen to where the raw journal text is cut
    // below.
    calls();
    EXPECT_EQ(load(path), "(no exception)");
    // The first "GScale=0.5" becomes ten spaces, so the chunk keeps its length of 27 bytes, and
    // the later "GScale=3" stays.
    EXPECT_EQ(chunk(), "a=1\n          \nb=2\nGScale=3");
    std::string const chunkCall = std::string(mJournal(mEffect)).substr(mJournalSeen);
    // The raw line is needed because calls() keeps only opcodes: 24 is effSetChunk, 1 selects the
    // program chunk and 27 is its size.
    EXPECT_NE(chunkCall.find("24 1 27 "), std::string::npos) << chunkCall;
    EXPECT_EQ(load(directory.file("x.aupreset")), "Preset file type not understood");
}

// CLAP state converters: a converter library of the tests loaded in this process, and
// real Hostrig processes that list converters, answer the metadata service's scan, and
// serve the converter protocol to a server of the test over Unix and loopback sockets.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "clap/stateconverter/ClapStateConverter.h"
#include "clap/stateconverter/PluginStateReaders.h"
#include "support/StreamTestSupport.h"
#include "support/TestMetadataService.h"
#include "support/TestSupport.h"
#include "support/clap/StateFileBytes.h"

using namespace tonvik::plugin_state_converter;
using base::core::SmartPtr;
using base::core::String;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

// The program under test is named by the environment variable HOSTRIG_PROGRAM. Without it the path
// is empty, and the tests that start a process have nothing to run.
std::string program()
{
    char const* path = getenv("HOSTRIG_PROGRAM");
    return path != nullptr ? path : "";
}

std::string converterLibrary()
{
    return testBinaryDirectory() + "/TestClapConverter.clap";
}

// The converter factory of this library is usable but lists nothing: init() succeeds and the list
// has a count of 0, unlike the library below, where init() fails.
std::string emptyConverterLibrary()
{
    return testBinaryDirectory() + "/TestClapConverterEmpty.clap";
}

// A library whose converter factory cannot list.
std::string unusableFactoryLibrary()
{
    return testBinaryDirectory() + "/TestClapPlugin.clap";
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// The id as the descriptor spells it. The scan's log line repeats it like this, while the
// converter list carries the same 32 digits without braces and dashes.
constexpr char const* VST3_ID = "{ABCDEF01-2345-6789-ABCD-EF0123456789}";

// What the list tells of one converter, apart from the id it is stored under. The defaulted
// comparison lets whole maps be compared at once.
struct ConverterRecord {
    std::string name;
    std::string description;
    std::string vendor;
    std::string source;      // "abi id"
    std::string destination; // "abi id"
    bool operator==(ConverterRecord const&) const = default;
};

// The converter list in the form the metadata reply carries it, by converter id.
template <class Read>
std::map<std::string, ConverterRecord> readConverterList(Read& in)
{
    std::map<std::string, ConverterRecord> records;
    int32_t const count = in.readInt32();
    // Nothing separates the records, so the reads must follow the order of the fields exactly; one
    // read too few or too many would shift the rest of the list.
    for (int32_t i = 0; i < count; ++i) {
        std::string const id = in.readText();
        ConverterRecord record;
        record.name = in.readText();
        record.description = in.readText();
        record.vendor = in.readText();
        record.source = in.readText();
        // ABI and id are read in two statements because the ABI comes first in the data, and the
        // operands of a single + may be evaluated in either order.
        record.source += " " + in.readText();
        record.destination = in.readText();
        record.destination += " " + in.readText();
        // emplace() keeps the first record of an id and reports false for a second one, so a
        // repeated id fails here instead of vanishing in the map.
        EXPECT_TRUE(records.emplace(id, record).second) << "twice: " << id;
    }
    return records;
}

// A base::core stream read as the test server reads the socket.
struct StreamReader {
    // Borrowed, so the stream has to outlive the reader.
    base::core::InputStream& in;
    int32_t readInt32() { return in.readInt32(); }
    std::string readText() { return in.readBinaryString().getStdString(); }
};

// The 17 converters the library is expected to keep: eight written out and nine copy converters,
// one for each pair of the three ABIs. Both the direct listing and the metadata reply are compared
// with this map.
std::map<std::string, ConverterRecord> expectedConverters()
{
    std::map<std::string, ConverterRecord> records = {
        {"tonvik.test.map", {"Map", "a test converter", "Tonvik Tests", "vst2 1234", "clap tonvik.test.effect"}},
        {"tonvik.test.fail",
         {"Fail", "a test converter", "Tonvik Tests", "vst3 ABCDEF0123456789ABCDEF0123456789", "clap tonvik.test.effect"}},
        {"tonvik.test.split", {"Split", "a test converter", "Tonvik Tests", "clap tonvik.test.old", "clap tonvik.test.new"}},
        // Texts that are not UTF-8, and absent ones, are empty.
        {"tonvik.test.badtext", {"", "", "", "clap tonvik.test.effect", "clap tonvik.test.effect"}},
        {"tonvik.test.badabi", {"Bad ABI", "a test converter", "Tonvik Tests", "au x", "clap tonvik.test.effect"}},
        {"tonvik.test.nullread",
         {"Null read", "a test converter", "Tonvik Tests", "clap tonvik.test.effect", "clap tonvik.test.effect"}},
        {"tonvik.test.nullwrite",
         {"Null write", "a test converter", "Tonvik Tests", "clap tonvik.test.effect", "clap tonvik.test.effect"}},
        // A "vst3" id that is no class id goes out as zeros.
        {"tonvik.test.badvst3",
         {"Bad VST3 id", "a test converter", "Tonvik Tests", "clap tonvik.test.effect",
          "vst3 00000000000000000000000000000000"}},
    };
    std::map<std::string, std::string> const ids = {{"clap", "clap tonvik.test.effect"},
                                                    {"vst2", "vst2 1234"},
                                                    {"vst3", "vst3 ABCDEF0123456789ABCDEF0123456789"}};
    for (auto const& [src, srcId] : ids) {
        for (auto const& [dst, dstId] : ids) {
            // Gives ids such as tonvik.test.copy.clap.vst2, source before destination; the round
            // trip test builds the same names from its steps.
            records["tonvik.test.copy." + src + "." + dst] = {"Copy", "a test converter", "Tonvik Tests", srcId, dstId};
        }
    }
    return records;
}

} // namespace

TEST(ClapStateConverterLibraryTest, initKeepsTheFirstOfEachIdAndDropsWhatCannotBeUsed)
{
    // Outside the lambda, because the bytes are read back after the library is gone.
    std::vector<uint8_t> bytes;
    std::string const out = captureFd(1, [&] {
        // Created inside the captured lambda, so that the lines written while it is destroyed are
        // captured too. `map` is declared later and therefore lets go of its converter first.
        SmartPtr<Library> library(new Library(ClapPlugin::load(String(converterLibrary()))));
        // ASSERT leaves the lambda only; the checks after the capture still run.
        ASSERT_TRUE(library->init());
        SmartPtr<Converter> map = library->findConverter(String("tonvik.test.map"));
        ASSERT_TRUE(map);
        // The factory offers two converters with this id, named Map and Duplicate. The name shows
        // that the first one was kept.
        EXPECT_STREQ(map->descriptor().name, "Map");
        // The lookup is exact as well: the empty id and one with a capital T find nothing.
        for (char const* absent : {"tonvik.test.old", "tonvik.test.nocreate", "tonvik.test.nodesc", "", "Tonvik.test.map"}) {
            EXPECT_FALSE(library->findConverter(String(absent))) << absent;
        }
        base::core::VectorOutputStream stream(&bytes);
        library->writeDescriptors(stream);
    });
    // The converters the factory made but the library cannot keep go at once, and all
    // of them before the library is closed.
    EXPECT_TRUE(contains(out, "No clap plugin state converter provided for index 0")) << out;
    EXPECT_TRUE(contains(out, "Skip incompatible clap plugin state converter")) << out;
    EXPECT_TRUE(contains(out, "Skip incomplete clap plugin state converter")) << out;
    // Both converters print the same id, so the name after it tells the refused one from the kept
    // one.
    size_t const duplicate = out.find("converter.destroy tonvik.test.map Duplicate\n");
    size_t const first = out.find("converter.destroy tonvik.test.map Map\n");
    size_t const deinit = out.find("entry.deinit\n");
    EXPECT_NE(out.find("converter.destroy tonvik.test.nodesc No descriptor\n"), std::string::npos) << out;
    // A missing line gives npos, the largest position, which could satisfy a comparison below;
    // both lines are therefore required first.
    ASSERT_NE(duplicate, std::string::npos) << out;
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_LT(duplicate, first);
    EXPECT_LT(first, deinit);

    base::core::VectorInputStream in(&bytes);
    StreamReader reader{in};
    EXPECT_EQ(readConverterList(reader), expectedConverters());
    // Nothing may follow the last record, as a reader has only the count to tell where the list
    // ends.
    EXPECT_EQ(in.numBytesAvailable(), 0u);
}

TEST(ClapStateConverterLibraryTest, librariesWithoutUsableFactoryDoNotInitialize)
{
    captureFd(1, [&] {
        SmartPtr<Library> empty(new Library(ClapPlugin::load(String(emptyConverterLibrary()))));
        EXPECT_TRUE(empty->init());
        std::vector<uint8_t> bytes;
        base::core::VectorOutputStream stream(&bytes);
        empty->writeDescriptors(stream);
        // An empty list is still written, as an int32 count of 0 and nothing after it.
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));

        SmartPtr<Library> unusable(new Library(ClapPlugin::load(String(unusableFactoryLibrary()))));
        EXPECT_FALSE(unusable->init());
        // A library made from a null plugin can be built and refuses in init(), so a caller needs
        // no check of its own before that.
        SmartPtr<Library> none(new Library(SmartPtr<ClapPlugin>()));
        EXPECT_FALSE(none->init());
    });
}

TEST(ClapStateConverterScanTest, listsEachConverterOnItsLogLine)
{
    ProcessResult const result = runProcess({program(), "clap-plugin-state-converter-scan", converterLibrary()});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The texts are matched to the letter, ClapPluginStateConveter included, so a change of the
    // program's wording has to be made here too.
    EXPECT_TRUE(contains(result.out, "Successfully loaded ClapPluginStateConveter library: " + converterLibrary() + "\n"));
    EXPECT_TRUE(contains(result.out, "Successfully initialized ClapPluginStateConveter library: " + converterLibrary() + "\n"));
    EXPECT_TRUE(contains(result.out, "CLAP Plugin State Converter id: tonvik.test.map, name: Map, description: a test "
                                     "converter, vendor: Tonvik Tests, src: {vst2, 1234}, dst: {clap, tonvik.test.effect}\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "CLAP Plugin State Converter id: tonvik.test.badtext, name: , description: , "
                                     "vendor: , src: {clap, tonvik.test.effect}, dst: {clap, tonvik.test.effect}\n"))
        << result.out;
    // The id stays as the descriptor gives it in the listing.
    EXPECT_TRUE(contains(result.out, std::string("src: {vst3, ") + VST3_ID + "}, dst: {clap, tonvik.test.effect}\n"));

    // A library with no converters is a success for the scan: status 0 and no converter line.
    ProcessResult const empty = runProcess({program(), "clap-plugin-state-converter-scan", emptyConverterLibrary()});
    EXPECT_EQ(empty.status, 0) << empty.out << empty.err;
    EXPECT_FALSE(contains(empty.out, "CLAP Plugin State Converter ")) << empty.out;

    // This library loads but doesn't initialise, which ends with 1; the file below that can't be
    // loaded at all ends with 255.
    ProcessResult const unusable = runProcess({program(), "clap-plugin-state-converter-scan", unusableFactoryLibrary()});
    EXPECT_EQ(unusable.status, 1) << unusable.out << unusable.err;
    EXPECT_TRUE(contains(unusable.out,
                         "Failed to initialize ClapPluginStateConveter library: " + unusableFactoryLibrary() + "\n"));

    // A file that is no library: its message and 255, not an abort.
    TemporaryDirectory directory;
    writeWholeFile(directory.file("text.clap"), "not a library");
    ProcessResult const broken = runProcess({program(), "clap-plugin-state-converter-scan", directory.file("text.clap")});
    EXPECT_EQ(broken.status, 255) << broken.out << broken.err;
    EXPECT_TRUE(contains(broken.err, "Failed to load CLAP plug-in " + directory.file("text.clap"))) << broken.err;
}

TEST(ClapStateConverterScanTest, metadataScanCarriesTheConverterSection)
{
    ensureDisplay();
    MetadataSession session(program());
    session.handshake();
    session.send(MetadataCommand().scan(2, converterLibrary()));
    // The reply has no field names, so the reads have to follow its order and widths exactly, up
    // to the converter section at its end.
    EXPECT_EQ(session.readByte(), 0);
    EXPECT_FALSE(session.readBool()); // no plug-in factory
    EXPECT_EQ(session.readByte(), 3);
    EXPECT_FALSE(session.readBool()); // preset discovery
    // True announces the converter section, and the list follows directly, in the form
    // writeDescriptors() gives it.
    EXPECT_TRUE(session.readBool());
    EXPECT_EQ(readConverterList(session), expectedConverters());

    // Sent on the same session, so the first reply must have been read to its last byte before
    // this one can be understood.
    session.send(MetadataCommand().scan(2, emptyConverterLibrary()));
    EXPECT_EQ(session.readByte(), 0);
    EXPECT_FALSE(session.readBool());
    EXPECT_EQ(session.readByte(), 3);
    EXPECT_FALSE(session.readBool());
    EXPECT_TRUE(session.readBool());
    // The flag before it is true and the count is 0: the section tells a factory with no
    // converters from a library with no factory.
    EXPECT_EQ(session.readInt32(), 0);

    // This command ends the session: the program closes the connection without a reply and exits
    // with 0.
    session.send(MetadataCommand().byte(4));
    EXPECT_TRUE(session.closesWithoutMoreBytes());
    ProcessResult const& result = session.finish();
    EXPECT_EQ(result.status, 0);
    // A factory without converters is still support.
    for (std::string const& library : {converterLibrary(), emptyConverterLibrary()}) {
        EXPECT_TRUE(contains(result.out, "Detected CLAP Plugin Converter support in " + library + "\n")) << result.out;
    }
}

namespace {

// A converter service of a real Hostrig process, connected to the test's server.
class ConverterService {
public:
    explicit ConverterService(MetadataSession::Listen where)
        : mSession(program(), {"clap-plugin-state-converter", "{connection}"}, where)
    {
        // Takes the connection of the process before the constructor returns, so that commands can
        // be sent as soon as the object exists.
        mSession.accept();
    }

    MetadataSession& session() { return mSession; }

    // Command 1 with the library path and the converter id. The reply is 1 alone on success, or 2
    // followed by a message.
    void load(std::string const& path, std::string const& id, uint8_t reply = 1, std::string const& message = "")
    {
        mSession.send(MetadataCommand().byte(1).text(path).text(id));
        expectReply(reply, message);
    }
    // Command 2 with the two file paths. The reply is 3 alone on success, or 4 followed by a
    // message.
    void convertState(std::string const& source, std::string const& destination, uint8_t reply = 3,
                      std::string const& message = "")
    {
        mSession.send(MetadataCommand().byte(2).text(source).text(destination));
        expectReply(reply, message);
    }
    void expectReply(uint8_t reply, std::string const& message)
    {
        uint8_t const code = mSession.readByte();
        // Returns from this helper only. The rest of an unexpected reply stays unread, so failures
        // reported after this one may just be its consequence.
        ASSERT_EQ(code, reply);
        // A failure carries a text, which must be read even if no message was expected, or it
        // would be taken for the start of the next reply. For load and convertState that means
        // codes 2 and 4; their successes 1 and 3 have nothing to read.
        if (!message.empty() || reply % 2 == 0 || reply == 7 || reply == 9) {
            EXPECT_EQ(mSession.readText(), message);
        }
    }
    // Command 3 or 4: the reply code, then the id and value or the message.
    struct Converted {
        uint8_t code = 0;
        int32_t id = 0;
        double value = 0;
        std::string message;
    };
    // Command 3 converts a value and answers 5 or 7, command 4 converts an amount and answers 8 or
    // 9. One round trip; the caller compares the code.
    Converted convert(uint8_t command, int32_t id, double value)
    {
        mSession.send(MetadataCommand().byte(command).int32(static_cast<uint32_t>(id)).float64(value));
        Converted result;
        result.code = mSession.readByte();
        // Only the two success codes are followed by an id and a value. What remains is a failure
        // with a text, such as the one for a missing converter.
        if (result.code == 5 || result.code == 8) {
            result.id = mSession.readInt32();
            result.value = mSession.readDouble();
        } else {
            result.message = mSession.readText();
        }
        return result;
    }
    // Closes the test's end of the connection and returns how the process ended. The result is a
    // reference, so the service object must outlive its use.
    ProcessResult const& closeAndFinish()
    {
        mSession.closePeer();
        return mSession.finish();
    }

private:
    MetadataSession mSession;
};

// Builds a VST2 bank file around one chunk, with the plug-in id that the reader compares with the
// converter's.
std::string vst2Bank(int32_t id, std::string const& chunk)
{
    auto big = [](int32_t value) {
        std::string bytes;
        // Writes the highest byte first, as the format wants: 1234 becomes 00 00 04 D2.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF);
        }
        return bytes;
    };
    int32_t const length = static_cast<int32_t>(chunk.size());
    // The size field leaves out the first 8 bytes, the magic and itself. Six fields of 4 bytes,
    // 124 zeros and the chunk length make 152, so "hello" gives 157 in a file of 165 bytes.
    return "CcnK" + big(length + 152) + "FBCh" + big(1) + big(id) + big(0) + big(0) + big(0) + std::string(124, '\0') +
           big(length) + chunk;
}

// The names in a directory, which has to exist, without its "." and ".." entries.
std::vector<std::string> filesIn(std::string const& directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    // readdir() gives no fixed order, so the names are sorted to compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ClapStateConverterServiceTest, answersEveryCommandOverAUnixSocket)
{
    TemporaryDirectory directory;
    ConverterService service(MetadataSession::Listen::Unix);

    // Nothing loaded yet.
    EXPECT_EQ(service.convert(3, 7, 0.5).message, "no converter loaded");
    EXPECT_EQ(service.convert(4, 7, 0.5).message, "no converter loaded");
    service.convertState(directory.file("a"), directory.file("b"), 4, "no converter loaded");

    // These loads fail one step later each time: opening the library, initialising its converters,
    // finding the id.
    service.load(directory.file("missing.clap"), "x", 2, "couldn't load the clap plugin: " + directory.file("missing.clap"));
    service.load(unusableFactoryLibrary(), "x", 2,
                 "couldn't intialize the converter library for the clap plugin: " + unusableFactoryLibrary());
    service.load(emptyConverterLibrary(), "tonvik.test.map", 2,
                 "couldn't find the converter `tonvik.test.map` with the clap plugin: " + emptyConverterLibrary());

    service.load(converterLibrary(), "tonvik.test.map");
    struct ValueCase {
        double value;
        uint8_t code = 0;
        double expected;
        std::string message;
    };
    // The converter adds 100 to the id, so 7 becomes 107, and maps v to 0.5 * v + 0.25, so 0
    // becomes 0.25 and 1 becomes 0.75. Both ends of 0 to 1 are accepted, and a value outside is
    // refused before it is converted.
    std::vector<ValueCase> const values = {
        {0.0, 5, 0.25, ""},
        {1.0, 5, 0.75, ""},
        {1.5, 7, 0, "requested to convert value that isn't normalized: 1.5"},
        {2.0, 7, 0, "requested to convert value that isn't normalized: 2.0"},
        {-0.25, 7, 0, "requested to convert value that isn't normalized: -0.25"},
    };
    for (ValueCase const& each : values) {
        ConverterService::Converted const converted = service.convert(3, 7, each.value);
        EXPECT_EQ(converted.code, each.code) << each.value;
        EXPECT_EQ(converted.message, each.message);
        if (each.code == 5) {
            EXPECT_EQ(converted.id, 107);
            EXPECT_EQ(converted.value, each.expected);
        }
    }
    // NaN compares false with both limits, so a check for "below 0 or above 1" would let it pass.
    // How it is printed is left open, so just the beginning of the message is compared.
    ConverterService::Converted const nan = service.convert(3, 7, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.code, 7);
    EXPECT_TRUE(contains(nan.message, "requested to convert value that isn't normalized: ")) << nan.message;

    // The slope over 0.5 .. 0.6, divided by the double difference of the two.
    double const low = 0.5 * 0.5 + 0.25;
    double const high = 0.5 * 0.6 + 0.25;
    ConverterService::Converted const amount = service.convert(4, 7, 0.2);
    EXPECT_EQ(amount.code, 8);
    EXPECT_EQ(amount.id, 107);
    // Compared exactly, so the operations must be those of the service in the same order. The
    // constant is 0.6 - 0.5 in double arithmetic; the result is 0.05 / 0.1 * 0.2, about 0.1.
    EXPECT_EQ(amount.value, ((high - low) / 0.09999999999999998) * 0.2);
    ConverterService::Converted const zero = service.convert(4, 7, 0.0);
    EXPECT_EQ(zero.code, 8);
    // An amount is scaled by the slope and gets no offset: 0 stays 0, while the value 0 above
    // became 0.25.
    EXPECT_EQ(zero.value, 0.0);

    writeWholeFile(directory.file("source.fxb"), vst2Bank(1234, "hello"));
    service.convertState(directory.file("source.fxb"), directory.file("out.clap-preset"));
    // The chunk went through the converter, which puts "mapped:" before it, and was then wrapped
    // for the destination's plug-in id.
    EXPECT_EQ(readWholeFile(directory.file("out.clap-preset")), stateFileBytes("tonvik.test.effect", "mapped:hello"));
    // A refused source is answered with the reader's message.
    writeWholeFile(directory.file("other.fxb"), vst2Bank(99, "hello"));
    // The message names the id the converter expects first and the one found in the file second.
    service.convertState(directory.file("other.fxb"), directory.file("out2"), 4, "Unexpected VST2 plugin ID: 1234 vs 99");

    // A second load destroys the first converter while its library is still loaded.
    service.load(converterLibrary(), "tonvik.test.split");
    // An amount needs the converter's answer at two points. This one names a different destination
    // id at each, so no slope can be given for a single parameter.
    ConverterService::Converted const split = service.convert(4, 7, 0.1);
    EXPECT_EQ(split.code, 9);
    EXPECT_EQ(split.message, "got two different dst parameter ids for the same src parameter id");

    // A failed conversion leaves the old destination and no file of its own.
    service.load(converterLibrary(), "tonvik.test.fail");
    // Three bytes that are no VST3 preset, so the first conversion fails in the reader, before the
    // converter has a state to work on.
    writeWholeFile(directory.file("vst3.vstpreset"), "old");
    writeWholeFile(directory.file("kept.clap-preset"), "old destination");
    service.convertState(directory.file("vst3.vstpreset"), directory.file("kept.clap-preset"), 4,
                         "failed to read vst3 chunk list from preset file");
    // Replaces the broken source with a well-formed preset for the right class id. The reader now
    // accepts it, and the next failure comes from the converter itself.
    createWriter("vst3", VST3_ID, String(directory.file("vst3.vstpreset")))->close();
    service.convertState(directory.file("vst3.vstpreset"), directory.file("kept.clap-preset"), 4, "the state is broken");
    EXPECT_EQ(service.convert(3, 7, 0.5).message, "value convertion failed");
    EXPECT_EQ(service.convert(4, 7, 0.5).message, "value convertion failed");

    service.load(converterLibrary(), "tonvik.test.copy.clap.vst3");
    // Loading succeeds with an unknown ABI; it is refused at the conversion. The source "a"
    // doesn't exist, so this message also shows that the ABI is checked before the file is read.
    service.load(converterLibrary(), "tonvik.test.badabi");
    service.convertState(directory.file("a"), directory.file("b"), 4, "unsupported plug-in ABI: au");
    writeWholeFile(directory.file("state.clap-preset"), stateFileBytes("tonvik.test.effect", "s"));
    service.load(converterLibrary(), "tonvik.test.nullread");
    service.convertState(directory.file("state.clap-preset"), directory.file("kept.clap-preset"), 4,
                         "error while reading input state");
    service.load(converterLibrary(), "tonvik.test.nullwrite");
    service.convertState(directory.file("state.clap-preset"), directory.file("kept.clap-preset"), 4,
                         "error while writting output state");
    // A writer that fails while closing is answered with its message.
    service.load(converterLibrary(), "tonvik.test.badvst3");
    service.convertState(directory.file("state.clap-preset"), directory.file("kept.clap-preset"), 4,
                         "failed to write the VST3 header");
    // Five failed conversions have named this file as their destination by now, stopped in the
    // reader, the converter and the writer. None may have replaced or shortened it.
    EXPECT_EQ(readWholeFile(directory.file("kept.clap-preset")), "old destination");

    // A failed load leaves no converter.
    service.load(directory.file("missing.clap"), "x", 2, "couldn't load the clap plugin: " + directory.file("missing.clap"));
    EXPECT_EQ(service.convert(3, 7, 0.5).message, "no converter loaded");

    // Any other command byte ends the service.
    service.session().send(MetadataCommand().byte(5));
    // An unknown command gets status 1, unlike a connection closed between two commands, which
    // gives 0.
    ProcessResult const& result = service.session().finish();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "unexpected command: 5")) << result.out;
    size_t const destroyed = result.out.find("converter.destroy tonvik.test.map Map\n");
    ASSERT_NE(destroyed, std::string::npos) << result.out;
    EXPECT_LT(destroyed, result.out.find("entry.deinit\n", destroyed)) << result.out;

    // The listing is exact, so a temporary file left by the service would show. "b" and "out2" are
    // absent because their conversions failed.
    std::vector<std::string> const left = filesIn(directory.path());
    EXPECT_EQ(left, (std::vector<std::string>{"kept.clap-preset", "other.fxb", "out.clap-preset", "source.fxb",
                                              "state.clap-preset", "vst3.vstpreset"}));
}

TEST(ClapStateConverterServiceTest, statesRoundTripThroughEveryAbiOverLoopback)
{
    TemporaryDirectory directory;
    ConverterService service(MetadataSession::Listen::Loopback);
    std::string state(20000, '\0');
    for (size_t i = 0; i < state.size(); ++i) {
        // The factor 13 is odd, so the pattern runs through all 256 byte values, zero included,
        // before it repeats. A step that treats the state as text or stops at a zero byte would
        // change it.
        state[i] = static_cast<char>(i * 13 + 1);
    }
    writeWholeFile(directory.file("0"), stateFileBytes("tonvik.test.effect", state));
    // clap -> vst2 -> vst3 -> vst3 -> clap, then clap -> clap in place.
    std::vector<std::pair<char const*, char const*>> const steps = {
        {"clap", "vst2"}, {"vst2", "vst3"}, {"vst3", "vst3"}, {"vst3", "clap"}};
    int file = 0;
    for (auto const& [src, dst] : steps) {
        service.load(converterLibrary(), std::string("tonvik.test.copy.") + src + "." + dst);
        service.convertState(directory.file(std::to_string(file)), directory.file(std::to_string(file + 1)));
        ++file;
    }
    // Compared as a whole: a difference in 20000 bytes prints nothing useful.
    EXPECT_TRUE(readWholeFile(directory.file("1")) == vst2Bank(1234, state));
    service.load(converterLibrary(), "tonvik.test.copy.clap.clap");
    // Source and destination are the same file, so the state must be read completely before the
    // file is replaced.
    service.convertState(directory.file("4"), directory.file("4"));
    EXPECT_TRUE(readWholeFile(directory.file("4")) == stateFileBytes("tonvik.test.effect", state));

    // The engine closing between commands is the normal end.
    ProcessResult const& result = service.closeAndFinish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

TEST(ClapStateConverterServiceTest, aConnectionLostOrNeverMadeIsAnError)
{
    ConverterService service(MetadataSession::Listen::Unix);
    // The connection ends inside a load command. Unlike an end between commands this is an error,
    // with status 1.
    service.session().send(MetadataCommand().byte(1).int32(10).text("partial"));
    ProcessResult const& cut = service.closeAndFinish();
    EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
    EXPECT_TRUE(contains(cut.out, "State converter service error")) << cut.out;

    // The directory of the socket doesn't exist, so connecting fails and no command is ever read;
    // the process reports it and exits instead of waiting.
    ProcessResult const refused =
        runProcess({program(), "clap-plugin-state-converter", "unix:/nonexistent-directory/converter.sock"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.out, "State converter service error")) << refused.out;
}

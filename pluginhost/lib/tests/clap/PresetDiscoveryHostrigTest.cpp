// Preset discovery through the real program: the metadata service's commands 2 and 3
// and the scan section of command 1, answered by a real metadata process to a test
// server of our own and compared byte for byte, and the two listing actions.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/StreamTestSupport.h"
#include "support/TestMetadataService.h"
#include "support/TestSupport.h"

namespace {

// An unset variable gives an empty path, because building a std::string from a null pointer is
// undefined behaviour.
std::string program()
{
    char const* path = getenv("HOSTRIG_PROGRAM");
    return path != nullptr ? path : "";
}

std::string discoveryLibrary()
{
    return testBinaryDirectory() + "/TestClapDiscovery.clap";
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// Collects the lines that start with the prefix, in file order. A file that cannot be opened gives
// an empty list, so a count of zero can also mean that no journal was written.
std::vector<std::string> journalLines(std::string const& path, std::string const& prefix)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can only match at the very start, so this is a starts-with test
        // that does not search the rest of the line.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Big-endian reply bytes as the service reads them.
class Reply : public MetadataCommand {
public:
    // The wrappers return Reply& so that a whole chain keeps the type Reply and can be stored as a
    // Case's reply further down.
    Reply& b(uint8_t value)
    {
        byte(value);
        return *this;
    }
    Reply& i32(int32_t value)
    {
        int32(static_cast<uint32_t>(value));
        return *this;
    }
    // Written as two 32-bit halves, the high one first. 1700000000 fits in 32 bits, so it goes out
    // as a zero word followed by a word holding 1700000000.
    Reply& i64(uint64_t value)
    {
        int32(static_cast<uint32_t>(value >> 32));
        int32(static_cast<uint32_t>(value));
        return *this;
    }
    Reply& t(std::string const& value)
    {
        text(value);
        return *this;
    }
};

// The full provider's indexer record with its file location at `directory`.
Reply& fullIndexer(Reply& r, std::string const& directory)
{
    // Appends to whatever the caller has already written, so the status byte and the provider
    // count have to be in place before. Tag 40 opens a provider with id, name and vendor; three
    // counted lists follow: locations (42), file types (41) and sound packs (43). A declaration
    // added to the test provider needs its count changed here too.
    r.b(40).t("tonvik.discovery.full").t("Full Provider").t("Tonvik Tests");
    r.i32(2);
    // The int32 is the kind of location: 1 is the plug-in itself, which has no path, and 0 is a
    // file location, which carries one. The closing 64-bit value holds the location's flags.
    r.b(42).t("Factory presets").i32(1).t("").i64(1);
    r.b(42).t("User presets").i32(0).t(directory).i64(2);
    r.i32(1).b(41).t("Test preset").t("Presets of the tests").t("tpreset");
    r.i32(1).b(43).t("pack1").t("Pack One").t("Tonvik Tests").t("The first pack").t("https://example.com/pack");
    r.t("/images/pack.png").i64(3).i64(1700000000);
    return r;
}

// Reads exactly as many bytes as are expected, so a reply that is too long still passes here. Its
// extra bytes show up as a mismatch in the next reply, or in finishNormally after the last one.
void expectBytes(MetadataSession& session, std::string const& expected, char const* what)
{
    std::string got(expected.size(), '\0');
    session.readExact(reinterpret_cast<uint8_t*>(got.data()), got.size());
    EXPECT_EQ(got, expected) << what;
}

// The test library is configured through environment variables. A child process gets its copy of
// the environment when it starts, so a test has to set them before it creates its MetadataSession
// or calls runAction.
class PresetDiscoveryHostrigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        mJournal = mDirectory.file("journal.txt");
        // The library reports its calls in this file, which is how a test sees what happened
        // inside another process.
        setenv("TONVIK_TEST_DISCOVERY_JOURNAL", mJournal.c_str(), 1);
        setenv("TONVIK_TEST_DISCOVERY_DIR", "/presets", 1);
        // Offers the factory under both of its ids. Tests that need a library without a factory
        // set "none" instead.
        setenv("TONVIK_TEST_DISCOVERY_IDS", "both", 1);
    }
    void TearDown() override
    {
        // TONVIK_TEST_DISCOVERY is set by the tests and not by SetUp, so without this a provider
        // list would leak into the next test run in the same process.
        for (char const* name : {"TONVIK_TEST_DISCOVERY", "TONVIK_TEST_DISCOVERY_IDS", "TONVIK_TEST_DISCOVERY_DIR",
                                 "TONVIK_TEST_DISCOVERY_JOURNAL"}) {
            unsetenv(name);
        }
    }

    ProcessResult runAction(char const* action, std::string const& path)
    {
        return runProcess({program(), action, path});
    }

    // googletest builds a new fixture object for each test. The journal counts depend on that, as
    // they expect the lines of one test only.
    base::core::testing::TemporaryDirectory mDirectory;
    std::string mJournal;
};

// The printed lines of every callback after the first preset's begin.
char const* const kEveryCallback = "add plugin: clap, tonvik.test.effect\n"
                                   "add plugin: vst3, {01234567-89ab-cdef-0123-456789abcdef}\n"
                                   "set soundpack id: pack1\n"
                                   "set flags: 3\n"
                                   "add creator: Ada\n"
                                   "set description: A test preset\n"
                                   "set timestamps: ctime: 1700000000, mtime: 1700000001\n"
                                   "add feature: bass\n"
                                   "add extra info: key: mood, value: dark\n";

// Ends the session with command 4 and makes sure that nothing is left unread, which catches the
// surplus bytes expectBytes cannot see. Callers fetch the session's result again afterwards to
// look at the log, so this has to come before any check of the output.
void finishNormally(MetadataSession& session)
{
    session.send(MetadataCommand().byte(4));
    EXPECT_TRUE(session.closesWithoutMoreBytes()) << "bytes after the last reply";
    ProcessResult const& result = session.finish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

} // namespace

TEST_F(PresetDiscoveryHostrigTest, providerListsAndPresetMetadataAreAnsweredByteForByte)
{
    // The factory offers three providers, but the one called noid does not get as far as the
    // reply, so the list below counts two.
    setenv("TONVIK_TEST_DISCOVERY", "full,noid,empty", 1);
    std::string const library = discoveryLibrary();
    MetadataSession session(program());
    session.handshake();

    session.send(MetadataCommand().byte(2).text(library));
    Reply list;
    // A reply opens with a status byte: 0 for success, here followed by the provider count, or 1
    // for an error, followed by an int32 and the message.
    list.b(0).i32(2);
    fullIndexer(list, "/presets");
    // A provider that declares nothing still sends its three counts, all zero: locations, file
    // types and sound packs.
    list.b(40).t("tonvik.discovery.empty").t("Empty Provider").t("Tonvik Tests").i32(0).i32(0).i32(0);
    expectBytes(session, list.bytes(), "command 2");

    struct Case {
        char const* preset;
        Reply reply;
    };
    std::vector<Case> cases;
    {
        Reply all;
        // The records of command 3 are not counted in advance: each begins with its tag, and a 3
        // in the place of a tag ends the list. The empty second text of record 44 is a null load
        // key, which the scan action prints as "null".
        all.b(0).b(44).t("a.tpreset").t("");
        all.b(46).t("clap").t("tonvik.test.effect");
        // The id travels as the provider gave it, 32 hex digits. The scan action prints the same
        // id in lower case, grouped and in braces.
        all.b(46).t("vst3").t("0123456789ABCDEF0123456789ABCDEF");
        all.b(47).t("pack1").b(48).i32(3).b(49).t("Ada").b(50).t("A test preset");
        all.b(51).i64(1700000000).i64(1700000001).b(52).t("bass").b(53).t("mood").t("dark").b(3);
        cases.push_back({"/p/a.tpreset", all});
    }
    // A provider that makes no callback gives a successful reply with an empty list: the status,
    // then the end tag.
    cases.push_back({"/p/nothing.tpreset", Reply().b(0).b(3)});
    // An error the provider reports about a preset is a record with tag 1 inside a successful
    // reply, not a failed command. The error number that the scan action prints is not sent.
    cases.push_back({"/p/error.tpreset", Reply().b(0).b(1).t("Cannot read the preset").b(3)});
    // A provider that returns failure without a callback gives the same bytes as one with nothing
    // to say. Only the scan action tells the two apart, by printing a line for the failure.
    cases.push_back({"/p/false.tpreset", Reply().b(0).b(3)});
    // Text that is not valid UTF-8 is sent as empty, but its record is kept, and so are the valid
    // texts beside it, here the load key "key".
    cases.push_back({"/p/badutf8.tpreset", Reply().b(0).b(44).t("").t("key").b(49).t("").b(3)});
    // Null texts are treated like undecodable ones: the record is sent with empty strings, so the
    // reader's position in the stream stays right.
    cases.push_back({"/p/null.tpreset", Reply()
                                            .b(0)
                                            .b(1)
                                            .t("")
                                            .b(44)
                                            .t("")
                                            .t("")
                                            .b(46)
                                            .t("")
                                            .t("")
                                            .b(47)
                                            .t("")
                                            .b(49)
                                            .t("")
                                            .b(50)
                                            .t("")
                                            .b(52)
                                            .t("")
                                            .b(53)
                                            .t("")
                                            .t("")
                                            .b(3)});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.preset);
        // The texts go in the order preset path, library path, provider id. The library is the one
        // command 2 has already opened, which the journal counts at the end depend on.
        session.send(MetadataCommand().byte(3).text(c.preset).text(library).text("tonvik.discovery.full"));
        expectBytes(session, c.reply.bytes(), "command 3");
    }

    // The library is known but the provider is not, so the command is refused with an error reply.
    // The service carries on after it and takes the closing command as usual.
    session.send(MetadataCommand().byte(3).text("/p/a.tpreset").text(library).text("tonvik.discovery.nope"));
    expectBytes(session,
                Reply().b(1).i32(0).t("No preset provider found with id tonvik.discovery.nope in " + library).bytes(),
                "unknown provider");
    finishNormally(session);

    std::string const& out = session.finish().out;
    // The reply only shows empty strings for the bad texts. The log is where the argument and the
    // preset concerned are named.
    EXPECT_TRUE(contains(out, "Invalid UTF-8 string for argument name: ")) << out;
    EXPECT_TRUE(contains(out, "Invalid UTF-8 string for argument creator: ")) << out;
    EXPECT_TRUE(contains(out, ", /p/badutf8.tpreset\n")) << out;
    EXPECT_TRUE(contains(out, "No preset provider found with id tonvik.discovery.nope in ")) << "error replies are logged";
    // Loaded once, on the main thread; the providers made once for all the commands.
    EXPECT_EQ(journalLines(mJournal, "entry.init"), std::vector<std::string>{"entry.init main"});
    EXPECT_EQ(journalLines(mJournal, "provider.init tonvik.discovery.full").size(), 1u);
    // Six cases give six calls. The request for the unknown provider is refused before any
    // provider is asked, so it adds none.
    EXPECT_EQ(journalLines(mJournal, "provider.get_metadata").size(), cases.size());
}

TEST_F(PresetDiscoveryHostrigTest, aScanOfADiscoveryLibraryCarriesItsProvidersAndLibrariesWithoutAFactoryAreRefused)
{
    setenv("TONVIK_TEST_DISCOVERY", "full", 1);
    std::string const library = discoveryLibrary();
    std::string const notAPlugin = testBinaryDirectory() + "/libhostrig_test_vst2.so";
    MetadataSession session(program());
    session.handshake();

    // No plug-in factory: not listed, no records; then the discovery section and no converters.
    session.send(MetadataCommand().scan(2, library));
    Reply scan;
    // The 3 closes the empty record list, as it does for command 3. The 1 after it announces the
    // discovery section, whose int32 then counts one provider.
    scan.b(0).b(0).b(3).b(1).i32(1);
    fullIndexer(scan, "/presets");
    // This byte stands where converters would be announced. The log is checked below for the same
    // answer.
    scan.b(0);
    expectBytes(session, scan.bytes(), "command 1");

    session.send(MetadataCommand().byte(2).text(notAPlugin));
    expectBytes(session,
                Reply().b(1).i32(0).t("Could not open Preset Discovery library " + notAPlugin + ": Not a plug-in file").bytes(),
                "not a plug-in");
    // The zam plug-ins are i386 libraries, which a 64-bit process cannot load, so this part runs
    // in 32-bit builds only. The provider id "any" is never looked up, since the library is
    // refused first.
    if (sizeof(void*) == 4) {
        std::string const zam = "/usr/lib/clap/ZamComp.clap";
        session.send(MetadataCommand().byte(3).text("/p/a.tpreset").text(zam).text("any"));
        expectBytes(session,
                    Reply().b(1).i32(0).t("Could not open Preset Discovery library " + zam + ": no preset discovery factory").bytes(),
                    "no factory");
    }
    finishNormally(session);
    std::string const& out = session.finish().out;
    EXPECT_TRUE(contains(out, "Detected Preset Discovery support in " + library + "\n")) << out;
    EXPECT_FALSE(contains(out, "Detected CLAP Plugin Converter support")) << out;
    // The scan's own library is gone with its reply; the command thread made none.
    EXPECT_EQ(journalLines(mJournal, "provider.destroy tonvik.discovery.full").size(), 1u);
}

TEST_F(PresetDiscoveryHostrigTest, aLibraryWithoutADiscoveryFactoryIsRefusedByTheCommandsAndTheActions)
{
    // Overrides the value from SetUp: the library still loads, but offers its discovery factory
    // under neither id.
    setenv("TONVIK_TEST_DISCOVERY_IDS", "none", 1);
    std::string const library = discoveryLibrary();
    MetadataSession session(program());
    session.handshake();
    session.send(MetadataCommand().byte(2).text(library));
    expectBytes(session,
                Reply().b(1).i32(0).t("Could not open Preset Discovery library " + library + ": no preset discovery factory").bytes(),
                "no factory");
    finishNormally(session);

    ProcessResult const result = runAction("preset-discovery-list", library);
    // Loading worked, so the success line is printed before the failure. Status 1 means that no
    // indexers could be made; a file that does not load at all ends with 255.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Successfully loaded PresetDiscovery library " + library + "\n");
    EXPECT_EQ(result.err, "Failed to initialize indexers\n");
}

TEST_F(PresetDiscoveryHostrigTest, theListActionPrintsTheProvidersWithoutAskingForMetadata)
{
    // Of these four, novendor and initfalse are dropped, which leaves the count of 2 and the two
    // provider blocks expected below.
    setenv("TONVIK_TEST_DISCOVERY", "novendor,full,initfalse,nulltexts", 1);
    std::string const library = discoveryLibrary();
    ProcessResult const result = runAction("preset-discovery-list", library);
    EXPECT_EQ(result.status, 0) << result.err;
    // Position 0 means that the output begins with this line, ahead of the discard message.
    EXPECT_EQ(result.out.rfind("Successfully loaded PresetDiscovery library " + library + "\n", 0), 0u) << result.out;
    // The vendor is the text that could not be decoded, so it is empty here, while the id and name
    // read before it are shown.
    EXPECT_TRUE(contains(result.out,
                         "Discard PresetDiscovery provider because it has invalid UTF-8 in its descriptor. What we got "
                         "so far, id: tonvik.discovery.novendor, name: No Vendor, vendor: \n"))
        << result.out;
    // The listing prints file types before locations, whereas the service's reply sends locations
    // first. Null texts print as nothing after their label.
    std::string const expected =
        "Successfully initialized indexers\n"
        "Providers count: 2\n"
        "### Provider: name: Full Provider, id: tonvik.discovery.full, vendor: Tonvik Tests, clap_version: 1.2.6\n"
        "\n"
        " - file type: name: Test preset, description: Presets of the tests, extension: tpreset\n"
        " - preset location: name: Factory presets, URI: , flags: 1\n"
        " - preset location: name: User presets, URI: /presets, flags: 2\n"
        " - preset collection: name: Pack One, id: pack1, description: The first pack, flags: 3, homepage: "
        "https://example.com/pack, image: /images/pack.png, vendor: Tonvik Tests, release timestamp: 1700000000\n"
        "### Provider: name: Null Texts, id: tonvik.discovery.nulltexts, vendor: Tonvik Tests, clap_version: 1.2.6\n"
        "\n"
        " - file type: name: Null, description: , extension: \n"
        " - file type: name: , description: ok, extension: x\n"
        " - preset location: name: , URI: /presets, flags: 0\n"
        " - preset collection: name: , id: , description: , flags: 0, homepage: , image: , vendor: , release "
        "timestamp: 0\n";
    // Searched for and not compared with the whole output, because the discard message is printed
    // as well.
    EXPECT_TRUE(contains(result.out, expected)) << result.out;
    // Listing stops at the declarations; only a scan asks a provider about presets.
    EXPECT_TRUE(journalLines(mJournal, "provider.get_metadata").empty());
}

TEST_F(PresetDiscoveryHostrigTest, theScanActionPrintsTheProvidersThenTheMetadataOfEveryLocation)
{
    // One declared file in capitals, one undeclared, and a link back up the tree that
    // the walk must not follow.
    std::string const presets = mDirectory.file("presets");
    mkdir(presets.c_str(), 0700);
    mkdir((presets + "/sub").c_str(), 0700);
    std::ofstream(presets + "/One.TPRESET") << "x";
    std::ofstream(presets + "/two.other") << "x";
    // The target is relative to the link's own folder, so it leads back to the presets folder. A
    // walk that followed it would meet One.TPRESET again and print further blocks. The assertion
    // stops the test if the link is missing, as it would then prove nothing.
    ASSERT_EQ(symlink("..", (presets + "/sub/loop").c_str()), 0);
    setenv("TONVIK_TEST_DISCOVERY_DIR", presets.c_str(), 1);
    setenv("TONVIK_TEST_DISCOVERY", "full", 1);
    std::string const library = discoveryLibrary();

    ProcessResult const result = runAction("preset-discovery-scan", library);
    EXPECT_EQ(result.status, 0) << result.err;
    // A line of 53 dashes ends the output of each location or file that was crawled.
    std::string const dashes(53, '-');
    std::string const common = kEveryCallback;
    // The plug-in location is crawled first and yields two presets in one block, Init with every
    // callback and Second with none. The file location then yields One.TPRESET, since extensions
    // are compared without regard to case, and nothing for two.other, whose extension is not
    // declared.
    std::string const expected =
        "Successfully loaded PresetDiscovery library " + library + "\n"
        "Successfully initialized indexers\n"
        "Providers count: 1\n"
        "### Provider: name: Full Provider, id: tonvik.discovery.full, vendor: Tonvik Tests, clap_version: 1.2.6\n"
        "\n"
        " - file type: name: Test preset, description: Presets of the tests, extension: tpreset\n"
        " - preset location: name: Factory presets, URI: , flags: 1\n"
        " - preset location: name: User presets, URI: " + presets + ", flags: 2\n"
        " - preset collection: name: Pack One, id: pack1, description: The first pack, flags: 3, homepage: "
        "https://example.com/pack, image: /images/pack.png, vendor: Tonvik Tests, release timestamp: 1700000000\n"
        "begin preset: Init, load_key: init\n" + common +
        "begin preset: Second, load_key: second\n" + dashes + "\n"
        "begin preset: One.TPRESET, load_key: null\n" + common + dashes + "\n";
    EXPECT_EQ(result.out, expected);
    // One call for the plug-in location and one for One.TPRESET. A third would mean that two.other
    // was crawled or the link was followed.
    EXPECT_EQ(journalLines(mJournal, "provider.get_metadata").size(), 2u);
}

TEST_F(PresetDiscoveryHostrigTest, scanLinesForFailuresEmptyExtensionsAndNullTexts)
{
    struct Case {
        char const* providers;
        std::vector<std::string> files;
        std::string printed; // after the provider listing; <dir> stands for the location
    };
    std::string const dashes(53, '-');
    // The noext case shows that an empty extension selects files without one: plain is crawled and
    // x.tpreset is not. The others use the full provider and differ only in the file name, which
    // decides how the test provider answers.
    std::vector<Case> const cases = {
        {"noext", {"plain", "x.tpreset"}, std::string("begin preset: plain, load_key: null\n") + kEveryCallback},
        {"full", {"false.tpreset"}, "Failed to get preset metadata for uri: <dir>/false.tpreset\n"},
        {"full", {"error.tpreset"}, "on error: Cannot read the preset, errno: 5\n"},
        {"full", {"null.tpreset"},
         "on error: , errno: -1\nbegin preset: , load_key: null\nadd plugin: , \nset soundpack id: \nadd creator: \n"
         "set description: \nadd feature: \nadd extra info: key: , value: \n"},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.providers + std::string(" ") + c.files[0]);
        // Each case gets a folder of its own, case0 to case3, so that files from an earlier case
        // are not crawled again.
        std::string const dir = mDirectory.file("case" + std::to_string(n++));
        mkdir(dir.c_str(), 0700);
        for (std::string const& file : c.files) {
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before the program starts.
            std::ofstream(dir + "/" + file) << "x";
        }
        setenv("TONVIK_TEST_DISCOVERY_DIR", dir.c_str(), 1);
        setenv("TONVIK_TEST_DISCOVERY", c.providers, 1);
        ProcessResult const result = runAction("preset-discovery-scan", discoveryLibrary());
        // A failing preset does not fail the scan: the status is 0 in all four cases.
        EXPECT_EQ(result.status, 0) << result.err;
        std::string printed = c.printed;
        if (size_t at = printed.find("<dir>"); at != std::string::npos) {
            // The 5 is the length of "<dir>". The work is done on a copy because the cases are
            // const.
            printed.replace(at, 5, dir);
        }
        // The file's block is the last one; the full provider's plug-in location comes first.
        std::string const line = dashes + "\n";
        ASSERT_GE(result.out.size(), line.size());
        // Where the closing line of dashes begins, which is also where the last block ends.
        size_t const last = result.out.size() - line.size();
        EXPECT_EQ(result.out.substr(last), line) << result.out;
        size_t const previous = result.out.rfind(line, last - 1);
        size_t const listing = result.out.rfind(" flags: 0\n", last);
        // With the full provider, the last block starts just behind the dashes that end the
        // plug-in location. The noext case has no earlier dashes, so its block starts behind the
        // last line of the listing, which ends in " flags: 0" and a newline, 10 characters.
        size_t const start = std::string(c.providers) == "full" ? previous + line.size() : listing + 10;
        // If the marker was not found, the start computed above is meaningless, so the test has to
        // stop before substr uses it.
        ASSERT_NE(std::string(c.providers) == "full" ? previous : listing, std::string::npos) << result.out;
        EXPECT_EQ(result.out.substr(start, last - start), printed) << result.out;
        if (std::string(c.providers) != "full") {
            EXPECT_EQ(previous, std::string::npos) << "one file crawled";
        }
    }
}

TEST_F(PresetDiscoveryHostrigTest, anEmptyFactoryListsNoProviderAndAFileThatDoesNotLoadEndsWith255)
{
    setenv("TONVIK_TEST_DISCOVERY", "", 1);
    ProcessResult const empty = runAction("preset-discovery-list", discoveryLibrary());
    // A factory without providers counts as success, unlike a library without a factory, which
    // ends with 1.
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(contains(empty.out, "Successfully initialized indexers\nProviders count: 0\n")) << empty.out;

    std::string const notAPlugin = testBinaryDirectory() + "/libhostrig_test_vst2.so";
    ProcessResult const failed = runAction("preset-discovery-scan", notAPlugin);
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(failed.err, "Error running plug-in host: Not a plug-in file\n");
    // The load itself fails here, so not even the first line of a normal run is printed.
    EXPECT_FALSE(contains(failed.out, "Successfully loaded"));
}

TEST_F(PresetDiscoveryHostrigTest, theServiceKeepsSixteenLibrariesAndDropsTheLeastRecentlyUsed)
{
    setenv("TONVIK_TEST_DISCOVERY", "empty", 1);
    // Copies are separate files, each its own library.
    std::vector<std::string> libraries;
    std::string const bytes = base::core::testing::readWholeFile(discoveryLibrary());
    // One more than the sixteen that are kept, so the last copy pushes out the first.
    for (int i = 0; i < 17; ++i) {
        libraries.push_back(mDirectory.file("Copy" + std::to_string(i) + ".clap"));
        std::ofstream(libraries.back(), std::ios::binary) << bytes;
    }
    MetadataSession session(program());
    session.handshake();
    // Waits for the whole reply, so the journal counts taken after a call include the provider
    // work done to answer it.
    auto list = [&](std::string const& library) {
        session.send(MetadataCommand().byte(2).text(library));
        expectBytes(session,
                    Reply().b(0).i32(1).b(40).t("tonvik.discovery.empty").t("Empty Provider").t("Tonvik Tests").i32(0).i32(0).i32(0).bytes(),
                    library.c_str());
    };
    for (std::string const& library : libraries) {
        list(library);
    }
    // Reads the journal again on every call. Each copy has a single provider, so one line stands
    // for one library opened or dropped.
    auto count = [&](char const* prefix) { return journalLines(mJournal, prefix).size(); };
    EXPECT_EQ(count("provider.init"), 17u);
    EXPECT_EQ(count("provider.destroy"), 1u) << "the first library's providers went with it";
    // Copy16 was the last one opened, so it is answered from the cache and adds no init line.
    list(libraries[16]);
    EXPECT_EQ(count("provider.init"), 17u) << "still cached";
    // Copy0 was dropped when Copy16 came in, so it has to be opened again. By then Copy1 is the
    // least recently used and makes room for it.
    list(libraries[0]);
    EXPECT_EQ(count("provider.init"), 18u) << "opened again";
    EXPECT_EQ(count("provider.destroy"), 2u) << "now the second one went";
    // Comes after the counts, which have to be taken while the service still holds its libraries.
    finishNormally(session);
}

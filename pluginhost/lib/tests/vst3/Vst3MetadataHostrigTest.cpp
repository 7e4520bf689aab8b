// VST3 bundles listed by a real Hostrig metadata process: the format is reachable
// from the metadata service, a bundle scans to one record per audio module class, and
// a bundle that cannot load answers with the loader's reason.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/StreamTestSupport.h"
#include "support/TestMetadataService.h"
#include "support/TestSupport.h"
#include "vst3/Vst3Plugin.h"

namespace {

// An unset variable gives an empty path, because building a std::string from a null pointer is
// undefined.
std::string program()
{
    char const* path = getenv("HOSTRIG_PROGRAM");
    return path != nullptr ? path : "";
}

class Vst3MetadataHostrigTest : public ::testing::Test {
protected:
    void SetUp() override { ensureDisplay(); }
};

} // namespace

TEST_F(Vst3MetadataHostrigTest, bundlesListTheirClassesAndAMissingModuleIsAnError)
{
    base::core::testing::TemporaryDirectory directory;
    std::string const bundle = directory.file("Test.vst3");
    // A bundle keeps its module in a folder named after the architecture, under the bundle's own
    // name: Test.vst3 needs Test.so there.
    std::string const folder = bundle + "/Contents/" + Vst3Plugin::ARCHITECTURE_FOLDER;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // A link is enough to give the built test module the name the bundle requires, without copying
    // it.
    ASSERT_EQ(symlink((testBinaryDirectory() + "/TestVst3Module.so").c_str(), (folder + "/Test.so").c_str()), 0);

    MetadataSession session(program());
    session.handshake();
    session.send(MetadataCommand().scan(1, bundle));
    ScanReply reply = readScanReply(session, false);
    ASSERT_FALSE(reply.failed) << reply.message;
    // The module holds more than audio classes may show; two records means one for the synth and
    // one for the delay, in the module's order.
    ASSERT_EQ(reply.records.size(), 2u);
    EXPECT_EQ(reply.records[0].vendor, "Tonvik Tests");
    EXPECT_EQ(reply.records[0].name, "Test Synth");
    EXPECT_EQ(reply.records[0].id, "0123456789ABCDEF0011223344556677");
    EXPECT_EQ(reply.records[0].subCategory, "Synth / Sampler");
    EXPECT_EQ(reply.records[0].categories, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(reply.records[1].name, "Test Delay");

    // Runs only in builds with 4-byte pointers and needs the plug-in installed at this system
    // path, or the scan fails.
    if (sizeof(void*) == 4) {
        session.send(MetadataCommand().scan(1, "/usr/lib/vst3/ZamComp.vst3"));
        ScanReply zam = readScanReply(session, false);
        ASSERT_FALSE(zam.failed) << zam.message;
        ASSERT_EQ(zam.records.size(), 1u);
        EXPECT_EQ(zam.records[0].id, "2046504473616C63504D435A00000000");
        EXPECT_EQ(zam.records[0].vendor, "Damien Zammit");
        EXPECT_EQ(zam.records[0].version, "4.1.0");
        EXPECT_EQ(zam.records[0].subCategory, "Dynamics / Mono");
        EXPECT_EQ(zam.records[0].categories, std::vector<int32_t>{0});
    }

    std::string const missing = directory.file("Missing.vst3");
    session.send(MetadataCommand().scan(1, missing));
    ScanReply failed = readScanReply(session, false);
    EXPECT_TRUE(failed.failed);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The loader's reason after the colon varies between systems and is not compared.
    EXPECT_EQ(failed.message.rfind("Failed to load VST 3 plug-in " + missing + ": ", 0), 0u) << failed.message;

    // After this byte the process must close the connection without sending more and exit with
    // status 0, even though a scan failed before.
    session.send(MetadataCommand().byte(4));
    EXPECT_TRUE(session.closesWithoutMoreBytes());
    ProcessResult const& result = session.finish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

/*
 * Checks how a plug-in path is matched to a format, how format ids are looked up and which bytes
 * plug-in metadata is written as. The first two tests register the test formats and then query
 * them; the metadata tests write a record into a byte vector and compare it with a layout worked
 * out by hand. Both byte orders are exercised, so the layout is checked apart from the stream's
 * endianness.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/core/VectorOutputStream.h"
#include "plugin/plugins/Plugin.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginMetadata.h"
#include "support/TestSupport.h"
#include "vst2/Vst2PluginMetadata.h"

using base::core::String;

TEST(PluginApiTest, fileNamesMapToFormats)
{
    TestPluginApi::registerAll();
    struct Case {
        char const* path;
        int32_t format; // -1: none
    };
    // The last path component decides, by a case-sensitive suffix with a name before it. So
    // "/a/b.vst3/Contents/x.so" is VST2 despite its bundle directory, while ".so", a hidden file,
    // "SYNTH.CLAP" and a path ending in a slash match nothing.
    Case const cases[] = {
        {"/a/b/synth.vst3", PluginApi::VST3},  {"/a/b/synth.vst", PluginApi::VST2}, {"x.clap", PluginApi::CLAP},
        {"lib/foo.so", PluginApi::VST2},       {"/a/.hidden.clap", -1},             {"/a/b/readme.txt", -1},
        {"/a/b/SYNTH.CLAP", -1},               {"/a/b/dir/", -1},                   {".so", -1},
        {"/a/b.vst3/Contents/x.so", PluginApi::VST2},
    };
    for (Case const& c : cases) {
        PluginApi* api = Plugin::getApiTypeForPath(String(c.path));
        if (c.format < 0) {
            EXPECT_EQ(api, nullptr) << c.path;
        } else {
            ASSERT_NE(api, nullptr) << c.path;
            EXPECT_EQ(api->getFormatId(), c.format) << c.path;
        }
    }
}

TEST(PluginApiTest, unknownFormatIdsThrow)
{
    TestPluginApi::registerAll();
    EXPECT_EQ(PluginApi::getPluginApi(2).getFormatId(), 2);
    for (int32_t id : {3, -1}) {
        try {
            PluginApi::getPluginApi(id);
            // Reached when the lookup returns instead of throwing; FAIL() leaves the test without
            // an exception, so the handler below can't swallow it.
            FAIL() << id;
        } catch (PluginException const& e) {
            EXPECT_EQ(e.getMessage().getStdString(), "Unknown plugin API type: " + std::to_string(id));
        }
    }
}

TEST(PluginMetadataTest, writesTheBinaryRecord)
{
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, base::core::EndianMode::BigEndian);
    PluginMetadata metadata(String("V"), String("N"), nullptr, String("id"), String("1.0"), String(), {});
    EXPECT_EQ(metadata.getCategories(), std::vector<int32_t>{0}) << "an empty list becomes category 0";
    metadata.write(out);
    // Five binary strings (int32 length and 8-bit characters), then 1, 0 and 0.
    std::vector<uint8_t> const expected = {
        0, 0, 0, 1, 'V', 0, 0, 0, 1, 'N', 0, 0, 0, 2, 'i', 'd', 0, 0, 0, 3, '1', '.', '0',
        0, 0, 0, 0,                 // empty sub-category
        0, 0, 0, 1, 0, 0, 0, 0,     // one category, 0
        0, 0, 0, 0,                 // no features
    };
    EXPECT_EQ(bytes, expected);

    std::vector<uint8_t> withFeatures;
    base::core::VectorOutputStream featureOut(&withFeatures, nullptr, base::core::EndianMode::BigEndian);
    PluginMetadata clap(String(), String(), nullptr, String(), String(), String(), {3, 7}, {String("fx")});
    clap.write(featureOut);
    std::vector<uint8_t> const expectedTail = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 'f', 'x'};
    // The tail is 22 bytes: the category count 2, then 3 and 7, the feature count 1 and the length
    // 2 take four bytes each, and "fx" takes two.
    EXPECT_EQ(std::vector<uint8_t>(withFeatures.end() - 22, withFeatures.end()), expectedTail);
}

TEST(PluginMetadataTest, vst2MetadataAppendsChannelCountsAndItsFlag)
{
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, base::core::EndianMode::LittleEndian);
    Vst2PluginMetadata metadata(String(), String(), nullptr, String("1234"), String(), String("Effect"), {5}, 2, 6, true);
    metadata.write(out);
    // Two int32 channel counts and a one-byte flag make 9 bytes, the low byte first in this
    // stream.
    std::vector<uint8_t> const tail(bytes.end() - 9, bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{2, 0, 0, 0, 6, 0, 0, 0, 1}));
    // The sum is 51 bytes; checking the total as well as the tail shows that nothing else is
    // written between the common record and the VST2 fields.
    EXPECT_EQ(bytes.size(), (4u + 0) + (4 + 0) + (4 + 4) + (4 + 0) + (4 + 6) + (4 + 4) + 4 + 9)
        << "five strings, one category, no features, the tail";
}

/*
 * Checks the number handling for CLAP parameters at its edges: mapping plain values to 0..1 and
 * back, converting doubles to integers, and choosing the values of a stepped parameter that get a
 * name. The last test covers decoding of plug-in texts. The tests are tables of cases, many with
 * NaN, infinite or reversed ranges, as a plug-in may report them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clap/ClapParameterValues.h"
#include "clap/ClapPlugin.h"

namespace {

clap_param_info range(double minimum, double maximum)
{
    clap_param_info info{};
    info.min_value = minimum;
    info.max_value = maximum;
    return info;
}

double const NaN = std::numeric_limits<double>::quiet_NaN();
double const Inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(ClapParameterValuesTest, normalizedValuesStayBetweenZeroAndOne)
{
    struct Case {
        double plain, minimum, maximum, expected;
    };
    // An empty range, or one with a NaN or infinite bound, gives 0 instead of a meaningless
    // quotient. A reversed range still works: 3 in 4..2 is (3 - 4) / (2 - 4) = 0.5.
    Case const cases[] = {
        {0, -12, 12, 0.5}, {12, -12, 12, 1}, {20, -12, 12, 1}, {-20, -12, 12, 0},
        {5, 5, 5, 0},      {7, 5, 5, 0},     {NaN, 0, 1, 0},   {Inf, 0, 1, 1},
        {0.5, 0, Inf, 0},  {1, NaN, 2, 0},   {3, 4, 2, 0.5},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(ClapParameterValues::normalize(c.plain, c.minimum, c.maximum), c.expected)
            << c.plain << " in " << c.minimum << ".." << c.maximum;
    }
    EXPECT_EQ(ClapParameterValues::denormalize(0.5, range(-12, 12)), 0.0);
    EXPECT_EQ(ClapParameterValues::denormalize(1, range(20, 20000)), 20000.0);
    EXPECT_EQ(ClapParameterValues::denormalize(0.25, range(7, 7)), 7.0);
}

TEST(ClapParameterValuesTest, int32ConversionsClampAndNaNIsZero)
{
    struct Case {
        double value;
        int32_t expected;
    };
    // Fractions are cut towards zero. Clamping has to come before the cast, which is undefined in
    // C++ for a double outside the integer's range.
    Case const cases[] = {{-3.5, -3}, {3.9, 3}, {NaN, 0}, {1e300, INT32_MAX}, {-Inf, INT32_MIN}, {2147483647.5, INT32_MAX}};
    for (Case const& c : cases) {
        EXPECT_EQ(ClapParameterValues::toInt32(c.value), c.expected) << c.value;
    }
}

TEST(ClapParameterValuesTest, steppedParametersNameAtMost51Values)
{
    struct Case {
        double minimum, maximum;
        size_t count;
        double first, last;
    };
    // From -3.5 the values run from -3 to 46, the last whole number not above -3.5 + 50, which
    // makes 50; 0 to 1000 gives the full 51.
    Case const cases[] = {
        {-3.5, 100, 50, -3, 46}, {0, 1, 2, 0, 1}, {0, 3, 4, 0, 3}, {0, 1000, 51, 0, 50},
        {5, 5, 1, 5, 5},         {2, 1, 0, 0, 0}, {1e300, 1e301, 51, INT32_MAX, INT32_MAX + 50.0},
        {-1e300, 0, 0, 0, 0},    {NaN, 10, 11, 0, 10},
    };
    for (Case const& c : cases) {
        std::vector<double> const points = ClapParameterValues::valueNamePoints(range(c.minimum, c.maximum));
        ASSERT_EQ(points.size(), c.count) << c.minimum << ".." << c.maximum;
        if (!points.empty()) {
            EXPECT_EQ(points.front(), c.first);
            EXPECT_EQ(points.back(), c.last);
        }
    }
}

TEST(ClapPluginTextTest, textsAreDecodedWithinTheirBuffers)
{
    char const full[4] = {'a', 'b', 'c', 'd'}; // no terminating zero
    EXPECT_EQ(ClapPlugin::decodeText(full, sizeof full).getStdString(), "abcd");
    EXPECT_EQ(ClapPlugin::decodeText("ab\0cd", 5).getStdString(), "ab");
    EXPECT_EQ(ClapPlugin::decodeText("caf\xC3\xA9", 5).getStdString(), "caf\xC3\xA9") << "UTF-8";
    EXPECT_EQ(ClapPlugin::decodeText("caf\xE9", 4).getStdString(), "caf\xC3\xA9") << "else Latin-1";
    // The lone 0xC3 is not valid UTF-8, so the whole text is read as Latin-1 and that byte becomes
    // the two bytes C3 83.
    EXPECT_EQ(ClapPlugin::decodeText("caf\xC3\xA9", 4).getStdString(), "caf\xC3\x83") << "a sequence cut by the buffer's end";
    EXPECT_TRUE(ClapPlugin::decodeText(nullptr, 8).isEmpty());
    EXPECT_TRUE(ClapPlugin::decodeText(full, 0).isEmpty());
    EXPECT_EQ(ClapPlugin::decodeText("zero-terminated").getStdString(), "zero-terminated");
}

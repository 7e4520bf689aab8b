/*
 * Covers the ordered list of names and values in Environment: replacing, removing, reading out of
 * range and filling it from the process's environ array. Positions matter, since a replaced name
 * keeps its place and a removal moves later entries down. Two tests read the global environ, and
 * one of them swaps it for a moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/core/Environment.h"
#include "base/core/String.h"

using namespace base::core;

extern char** environ;

TEST(EnvironmentTest, SetReplacesInPlaceAndAppendsNewNames)
{
    Environment environment;
    EXPECT_EQ(environment.size(), 0);
    environment.set("A", "1");
    environment.set("B", "2");
    environment.set("C", "3");
    environment.set("B", "two");
    EXPECT_EQ(environment.size(), 3);
    EXPECT_EQ(environment.getName(1), String("B"));
    EXPECT_EQ(environment.getValue(1), String("two"));
    environment.set("b", "lower"); // names keep their case
    EXPECT_EQ(environment.size(), 4);

    environment.remove("A");
    EXPECT_EQ(environment.size(), 3);
    EXPECT_EQ(environment.getName(0), String("B"));
    environment.remove("absent");
    EXPECT_EQ(environment.size(), 3);
    // Positions past either end give an empty string instead of a failure.
    EXPECT_TRUE(environment.getName(99).isEmpty());
    EXPECT_TRUE(environment.getValue(-1).isEmpty());
}

TEST(EnvironmentTest, ProcessEnvironmentTexts)
{
    char** const saved = environ;
    // Split at the first equals sign: the name is KEY and the value ONE=TWO.
    char keyValue[] = "KEY=ONE=TWO";
    char verbose[] = "VERBOSE";
    char emptyName[] = "=rest";
    char first[] = "KEY=first";
    char* texts[] = {first, keyValue, verbose, emptyName, nullptr};
    environ = texts;
    Environment environment;
    environment.addProcessEnvironment();
    // Put back before the first check, because a failing ASSERT_EQ returns from the test at once.
    environ = saved;

    ASSERT_EQ(environment.size(), 3);
    EXPECT_EQ(environment.getName(0), String("KEY"));
    EXPECT_EQ(environment.getValue(0), String("ONE=TWO")); // the later text wins, in the first place
    EXPECT_EQ(environment.getName(1), String("VERBOSE"));
    EXPECT_TRUE(environment.getValue(1).isEmpty());
    EXPECT_TRUE(environment.getName(2).isEmpty());
    EXPECT_EQ(environment.getValue(2), String("rest"));
}

TEST(EnvironmentTest, StartsFromTheWholeProcessEnvironment)
{
    // The counts agree as long as no name occurs twice, since a repeated name takes one place.
    int count = 0;
    for (char** entry = environ; *entry != nullptr; ++entry)
        ++count;
    Environment environment;
    environment.addProcessEnvironment();
    EXPECT_EQ(environment.size(), count);
}

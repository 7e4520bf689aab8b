/*
 * Checks path values as text: a table of spellings is compared with the normalised form, then
 * names, parents, extensions, children and components are derived from such values. The expected
 * texts carry no leading, trailing or doubled slash, and the root is the empty text, so it has
 * expectations of its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/core/FilePath.h"
#include "base/core/String.h"

using namespace base::core;

TEST(FilePathTest, Normalisation)
{
    struct Case {
        char const* text;
        char const* normalised;
    };
    // Only slashes are normalised here: "a/./b" keeps its dot component.
    Case const cases[] = {{"/a//b/", "a/b"}, {"a", "a"},       {"///", ""},  {"/", ""},
                          {"a/./b", "a/./b"}, {"", ""},        {"x/", "x"},  {"//x//y//z", "x/y/z"}};
    for (Case const& c : cases)
        EXPECT_EQ(FilePath(c.text).getString(), String(c.normalised)) << c.text;
    EXPECT_TRUE(FilePath("///").isRoot());

    FilePath path("a");
    path.assign("/b//c/");
    EXPECT_EQ(path.getString(), String("b/c"));
}

TEST(FilePathTest, NamesParentsAndExtensions)
{
    EXPECT_EQ(FilePath("a/b.txt").getName(), String("b.txt"));
    EXPECT_EQ(FilePath("a").getName(), String("a"));
    EXPECT_TRUE(FilePath::ROOT.getName().isEmpty());
    EXPECT_EQ(FilePath("a/b.txt").getExtension(), String("txt"));
    // The dot is looked for in the whole text, not just in the last name.
    EXPECT_EQ(FilePath("a.d/b").getExtension(), String("d/b"));
    EXPECT_TRUE(FilePath("a/b").getExtension().isEmpty());
    EXPECT_TRUE(FilePath("a").getParent().isRoot());
    // The root is its own parent, so a loop that climbs must stop at isRoot().
    EXPECT_TRUE(FilePath::ROOT.getParent().isRoot());
    EXPECT_EQ(FilePath("a/b/c").getParent().getString(), String("a/b"));
}

TEST(FilePathTest, ChildrenAndComponents)
{
    EXPECT_EQ(FilePath::ROOT.getChild("x").getString(), String("x"));
    EXPECT_EQ(FilePath("a").getChild("x").getString(), String("a/x"));
    FilePath path("a");
    path.appendChild("");
    EXPECT_EQ(path.getString(), String("a"));
    path.appendText(".bak");
    EXPECT_EQ(path.getString(), String("a.bak"));

    // The existing element shows that components are appended.
    std::vector<String> components = {"keep"};
    FilePath("usr/lib/x").getComponents(components);
    EXPECT_EQ(components, (std::vector<String>{"keep", "usr", "lib", "x"}));
    std::vector<String> none;
    FilePath::ROOT.getComponents(none);
    EXPECT_TRUE(none.empty());
}

/*
 * Checks the host's attribute list and message by calling them as a plug-in would, including the
 * arguments a careless plug-in might pass. Most tests share a fixture that owns one list and store
 * a value before reading it back through the typed getters. Result codes are compared exactly,
 * since a missing id, a wrong kind and a refused size each have their own. The last tests create
 * the objects directly and follow their reference counts down to 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Vst3TestSupport.h"
#include "vst3/Vst3AttributeList.h"
#include "vst3/Vst3Message.h"

using Steinberg::FUnknown;
using Steinberg::int64;
using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kOutOfMemory;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::Vst::IAttributeList;
using Steinberg::Vst::IMessage;
using Steinberg::Vst::TChar;

namespace {

// Vtable slots of IAttributeList, after queryInterface, addRef and release.
constexpr size_t GET_INT_SLOT = 4;
// Setters and getters alternate from slot 3 in the order int, float, string, binary, so getInt is
// slot 4 and getBinary slot 10.
constexpr size_t GET_BINARY_SLOT = 10;

std::u16string text(char16_t const* units)
{
    return std::u16string(units);
}

// The pointer is valid only as long as the string it came from. Calls such as units(text(u"abc"))
// pass a temporary that dies at the end of the statement, so the list has to copy the text during
// the call.
TChar const* units(std::u16string const& value)
{
    return reinterpret_cast<TChar const*>(value.c_str());
}

class Vst3AttributeListTest : public ::testing::Test {
protected:
    // The list starts with one reference, which belongs to the fixture. This release is what
    // destroys it.
    ~Vst3AttributeListTest() override { mList->release(); }

    // The buffer is filled with '#' first, so units that getString did not touch can be told from
    // those it wrote. The size is in bytes, two for each unit.
    std::u16string readString(char const* id, uint32 sizeInBytes, tresult& result)
    {
        std::u16string buffer(64, u'#');
        result = mList->getString(id, reinterpret_cast<TChar*>(buffer.data()), sizeInBytes);
        return buffer;
    }

    Vst3AttributeList* mList = new Vst3AttributeList();
};

TEST_F(Vst3AttributeListTest, ReadsOnlyTheKindStoredLastUnderAnId)
{
    ASSERT_EQ(kResultOk, mList->setInt("n", 5));
    double number = -1;
    EXPECT_EQ(kInvalidArgument, mList->getFloat("n", number));
    // A refused read leaves the out value alone, so the -1 set above survives.
    EXPECT_EQ(-1, number);
    int64 integer = 0;
    EXPECT_EQ(kResultOk, mList->getInt("n", integer));
    EXPECT_EQ(5, integer);

    ASSERT_EQ(kResultOk, mList->setFloat("x", 0.5));
    // The second store under "x" replaces both value and kind: the float is gone, not kept beside
    // the text.
    ASSERT_EQ(kResultOk, mList->setString("x", units(text(u"abc"))));
    EXPECT_EQ(kInvalidArgument, mList->getFloat("x", number));
    tresult result;
    EXPECT_EQ(u"abc", readString("x", 128, result).substr(0, 3));
    EXPECT_EQ(kResultOk, result);

    void const* bytes = nullptr;
    uint32 size = 0;
    // A value of another kind is kInvalidArgument, while an id that was never stored is
    // kResultFalse.
    EXPECT_EQ(kInvalidArgument, mList->getBinary("x", bytes, size));
    EXPECT_EQ(kResultFalse, mList->getInt("missing", integer));
    EXPECT_EQ(kResultFalse, mList->getBinary("missing", bytes, size));
}

TEST_F(Vst3AttributeListTest, GetStringCutsTheTextToTheBuffer)
{
    ASSERT_EQ(kResultOk, mList->setString("name", units(text(u"abcdefgh"))));
    ASSERT_EQ(kResultOk, mList->setInt("number", 7));
    struct Case {
        char const* id;
        uint32 size;
        tresult expected;
        std::u16string written; // the buffer's start afterwards
    };
    // 10 bytes hold five units: "abcd" and the terminator. 2 bytes hold just the terminator, and 1
    // byte holds no unit, so nothing is written although the call succeeds. The rows also fix the
    // order of the checks: a missing id comes first, then a size too small for one unit, then the
    // kind. That is why "number" succeeds with size 1 but fails with 10. Expected texts with an
    // inner null need an explicit length, or they would end there.
    Case const cases[] = {
        {"name", 10, kResultOk, std::u16string(u"abcd\0###", 8)},
        {"name", 18, kResultOk, std::u16string(u"abcdefgh\0#", 10)},
        {"name", 200, kResultOk, std::u16string(u"abcdefgh\0#", 10)},
        {"name", 2, kResultOk, std::u16string(u"\0##", 3)},
        {"name", 1, kResultOk, u"###"},
        {"number", 1, kResultOk, u"###"},
        {"number", 0, kResultOk, u"###"},
        {"number", 10, kInvalidArgument, u"###"},
        {"missing", 0, kResultFalse, u"###"},
        {"missing", 1, kResultFalse, u"###"},
        {"missing", 100, kResultFalse, u"###"},
    };
    for (Case const& c : cases) {
        tresult result;
        std::u16string const buffer = readString(c.id, c.size, result);
        EXPECT_EQ(c.expected, result) << c.id << " " << c.size;
        EXPECT_EQ(c.written, buffer.substr(0, c.written.size())) << c.id << " " << c.size;
    }

    // A null text is stored as an empty one and reads back as a lone terminator.
    ASSERT_EQ(kResultOk, mList->setString("empty", nullptr));
    tresult result;
    EXPECT_EQ(std::u16string(u"\0#", 2), readString("empty", 8, result).substr(0, 2));
    EXPECT_EQ(kInvalidArgument, mList->getString("name", nullptr, 8));
}

TEST_F(Vst3AttributeListTest, StoresCopiesOfByteBlocksAndRefusesImpossibleOnes)
{
    char bytes[] = "block";
    ASSERT_EQ(kResultOk, mList->setBinary("b", bytes, 5));
    // Changing the source after the call shows that the list kept its own copy.
    bytes[0] = 'X';
    void const* data = nullptr;
    uint32 size = 0;
    ASSERT_EQ(kResultOk, mList->getBinary("b", data, size));
    EXPECT_EQ(std::string("block"), std::string(static_cast<char const*>(data), size));

    EXPECT_EQ(kResultOk, mList->setBinary("empty", nullptr, 0));
    ASSERT_EQ(kResultOk, mList->getBinary("empty", data, size));
    EXPECT_EQ(0u, size);

    EXPECT_EQ(kInvalidArgument, mList->setBinary("b", nullptr, 4));
    // The array has only six bytes, so a size like this has to be refused before anything is
    // copied.
    EXPECT_EQ(kOutOfMemory, mList->setBinary("b", bytes, 0x80000000u));
    EXPECT_EQ(kOutOfMemory, mList->setBinary("b", bytes, 0xFFFFFFFFu));
    // Refusals leave the stored value as it was.
    ASSERT_EQ(kResultOk, mList->getBinary("b", data, size));
    EXPECT_EQ(5u, size);
}

TEST_F(Vst3AttributeListTest, RefusesIdsThatAreNotUtf8)
{
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so each setter and getter has to
    // refuse this id.
    char const* const bad = "bad\xff\xfe";
    int64 integer = 3;
    double number = 3;
    void const* data = nullptr;
    uint32 size = 0;
    tresult result;
    EXPECT_EQ(kInvalidArgument, mList->setInt(bad, 1));
    EXPECT_EQ(kInvalidArgument, mList->getInt(bad, integer));
    EXPECT_EQ(kInvalidArgument, mList->setFloat(bad, 1.0));
    EXPECT_EQ(kInvalidArgument, mList->getFloat(bad, number));
    EXPECT_EQ(kInvalidArgument, mList->setString(bad, units(text(u"x"))));
    readString(bad, 16, result);
    EXPECT_EQ(kInvalidArgument, result);
    EXPECT_EQ(kInvalidArgument, mList->setBinary(bad, "x", 1));
    EXPECT_EQ(kInvalidArgument, mList->getBinary(bad, data, size));
    EXPECT_EQ(3, integer);

    // A UTF-8 id beyond ASCII is an ordinary id.
    EXPECT_EQ(kResultOk, mList->setInt("gr\xc3\xbc\xc3\x9f", 9));
    EXPECT_EQ(kResultOk, mList->getInt("gr\xc3\xbc\xc3\x9f", integer));
    EXPECT_EQ(9, integer);
}

TEST_F(Vst3AttributeListTest, WritesThroughNoNullOutParameter)
{
    ASSERT_EQ(kResultOk, mList->setInt("n", 1));
    ASSERT_EQ(kResultOk, mList->setBinary("b", "x", 1));
    IAttributeList* list = mList;
    // A C++ reference cannot be null in a normal call, so the vtable slot is called directly with
    // a pointer in its place. This reproduces what a plug-in built elsewhere can pass.
    EXPECT_EQ(kInvalidArgument, (callSlot<tresult>(list, GET_INT_SLOT, "n", static_cast<int64*>(nullptr))));
    uint32 size = 0;
    void const* data = nullptr;
    EXPECT_EQ(kInvalidArgument,
              (callSlot<tresult>(list, GET_BINARY_SLOT, "b", static_cast<void const**>(nullptr), &size)));
    EXPECT_EQ(kInvalidArgument,
              (callSlot<tresult>(list, GET_BINARY_SLOT, "b", &data, static_cast<uint32*>(nullptr))));
    EXPECT_EQ(kInvalidArgument, mList->queryInterface(IAttributeList::iid, nullptr));
}

TEST_F(Vst3AttributeListTest, StoresTextWithItsLengthInUtf16Units)
{
    ASSERT_EQ(kResultOk, mList->setStringWithLength("channel name", "channel name length", "Bass"));
    int64 length = 0;
    ASSERT_EQ(kResultOk, mList->getInt("channel name length", length));
    EXPECT_EQ(4, length);
    tresult result;
    EXPECT_EQ(std::u16string(u"Bass\0", 5), readString("channel name", 64, result).substr(0, 5));

    // A character beyond the basic plane takes two units.
    ASSERT_EQ(kResultOk, mList->setStringWithLength("channel uid", "channel uid length", "a\xf0\x9f\x8e\xb8"));
    ASSERT_EQ(kResultOk, mList->getInt("channel uid length", length));
    // The id has five UTF-8 bytes, but "a" is one UTF-16 unit and the other character a pair,
    // which makes 3.
    EXPECT_EQ(3, length);
}

TEST(Vst3ObjectTest, AnswersOnlyItsOwnInterfaces)
{
    auto* message = new Vst3Message();
    auto* list = new Vst3AttributeList();
    struct Case {
        FUnknown* object;
        Steinberg::TUID const& iid;
        tresult expected;
    };
    Case const cases[] = {
        {message, FUnknown::iid, kResultOk},      {message, IMessage::iid, kResultOk},
        {message, IAttributeList::iid, kNoInterface}, {list, FUnknown::iid, kResultOk},
        {list, IAttributeList::iid, kResultOk},   {list, IMessage::iid, kNoInterface},
    };
    for (Case const& c : cases) {
        // Starting from a non-null pointer shows that a refusal really writes null.
        void* object = &message; // anything but null
        EXPECT_EQ(c.expected, c.object->queryInterface(c.iid, &object));
        if (c.expected == kResultOk) {
            EXPECT_NE(nullptr, object);
            // A count of 1 after this release proves that the query added exactly one reference.
            EXPECT_EQ(1u, static_cast<FUnknown*>(object)->release());
        } else {
            EXPECT_EQ(nullptr, object);
        }
    }
    void* object = &message;
    EXPECT_EQ(kNoInterface, message->queryInterface(nullptr, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(2u, message->addRef());
    EXPECT_EQ(1u, message->release());
    EXPECT_EQ(0u, message->release());
    EXPECT_EQ(0u, list->release());
}

TEST(Vst3MessageTest, KeepsAnIdAndOneAttributeList)
{
    auto* message = new Vst3Message();
    ASSERT_NE(nullptr, message->getMessageID());
    EXPECT_STREQ("", message->getMessageID());
    message->setMessageID("parameter-set");
    EXPECT_STREQ("parameter-set", message->getMessageID());
    message->setMessageID(nullptr);
    EXPECT_STREQ("", message->getMessageID());

    IAttributeList* attributes = message->getAttributes();
    ASSERT_NE(nullptr, attributes);
    // The same list comes back each time without a reference for the caller, which is why keeping
    // it takes the addRef below.
    EXPECT_EQ(attributes, message->getAttributes());
    ASSERT_EQ(kResultOk, attributes->setFloat("value", 0.25));

    // A plug-in that keeps the list keeps it past the message.
    attributes->addRef();
    message->release();
    double value = 0;
    EXPECT_EQ(kResultOk, attributes->getFloat("value", value));
    EXPECT_EQ(0.25, value);
    // Reaching 0 here shows that the message gave up its own reference when it was destroyed.
    EXPECT_EQ(0u, attributes->release());
}

} // namespace

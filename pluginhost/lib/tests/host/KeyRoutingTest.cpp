/*
 * Checks how key events are split between the plugin editor and the parent window, and which Caps
 * Lock state each event yields. The press and release helpers build the events, so a row or an
 * assertion states just what differs from a plain key press. Routing is checked through a table
 * whose rows are independent of each other, while the Caps Lock and letter rules are checked by
 * direct calls.
 */
#include <gtest/gtest.h>

#include "plugin/host/KeyRouting.h"

namespace {

using Route = KeyRouting::Route;

constexpr uint32_t A = 0x61;
constexpr uint32_t CAPITAL_A = 0x41;
constexpr uint32_t SPACE = 0x20;
constexpr uint32_t F1 = 0xFFBE;
constexpr uint32_t DIGIT_1 = 0x31;
// Each modifier is a single bit in the low byte of the X state, so values can be combined with a
// bitwise or.
constexpr uint16_t SHIFT = 0x01;
constexpr uint16_t LOCK = 0x02;
constexpr uint16_t CONTROL = 0x04;
constexpr uint16_t MOD1 = 0x08;
constexpr uint16_t MOD5 = 0x80;

struct Case {
    char const* name;
    KeyRouting::KeyEvent event;
    Route expected;
};

// An empty symbol stands for an event whose key could not be looked up, which is a separate case
// from any real symbol.
KeyRouting::KeyEvent press(std::optional<uint32_t> symbol, uint16_t state = 0, bool noteInput = false)
{
    KeyRouting::KeyEvent event;
    event.isPress = true;
    event.keySymbol = symbol;
    event.state = state;
    event.noteInputEnabled = noteInput;
    return event;
}

// Note input stays off here, so a forwarded release that still reaches the parent shows that the
// forwarded flag decides, not the current note input setting.
KeyRouting::KeyEvent release(std::optional<uint32_t> symbol, bool forwarded, uint16_t state = 0)
{
    KeyRouting::KeyEvent event = press(symbol, state);
    event.isPress = false;
    event.keyWasForwarded = forwarded;
    return event;
}

} // namespace

TEST(KeyRoutingTest, routesEveryKindOfKeyEvent)
{
    // Lock is ignored for space and letters, but Shift, Control, Mod1 or Mod5 keep a space with
    // the editor. State 0x100 has a low byte of 0, so that space counts as unmodified.
    Case const cases[] = {
        {"letter, note input off", press(A), Route::ToEditor},
        {"letter, note input on", press(A, 0, true), Route::ToParent},
        {"capital letter symbol, note input on", press(CAPITAL_A, 0, true), Route::ToParent},
        {"digit, note input on", press(DIGIT_1, 0, true), Route::ToEditor},
        {"function key, note input on", press(F1, 0, true), Route::ToEditor},
        {"space always goes to the workstation", press(SPACE), Route::ToParent},
        {"space with Lock", press(SPACE, LOCK), Route::ToParent},
        {"letter with Lock, note input on", press(A, LOCK, true), Route::ToParent},
        {"space with Shift", press(SPACE, SHIFT), Route::ToEditor},
        {"space with Control", press(SPACE, CONTROL), Route::ToEditor},
        {"space with Mod1", press(SPACE, MOD1), Route::ToEditor},
        {"space with Mod5", press(SPACE, MOD5), Route::ToEditor},
        {"letter with Control, note input on", press(A, CONTROL, true), Route::ToEditor},
        {"button bits above the low byte do not count", press(SPACE, 0x100), Route::ToParent},
        {"no key state, note input off: space to the editor", press(std::nullopt), Route::ToEditor},
        {"no key state, note input on: everything forwarded", press(std::nullopt, SHIFT, true), Route::ToParent},
        {"release of a forwarded key goes to the workstation even after note input went off",
         release(A, true), Route::ToParent},
        {"release of a key the editor had", release(A, false), Route::ToEditor},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(KeyRouting::route(c.event), c.expected) << c.name;
    }
}

TEST(KeyRoutingTest, reportsCapsLockState)
{
    constexpr uint32_t CAPS = KeyRouting::CAPS_LOCK_SYMBOL;
    // Pressing Caps Lock while Lock is clear turns it on; its release reports nothing.
    EXPECT_EQ(KeyRouting::capsLockState(press(CAPS)), std::optional<bool>(true));
    // The state field holds the modifiers from before the event, so a press with Lock already set
    // means Caps Lock is going off.
    EXPECT_EQ(KeyRouting::capsLockState(press(CAPS, LOCK)), std::optional<bool>(false));
    // An empty result means nothing to report, which differs from false, meaning Caps Lock is off.
    EXPECT_EQ(KeyRouting::capsLockState(release(CAPS, false)), std::nullopt);
    EXPECT_EQ(KeyRouting::capsLockState(release(CAPS, false, LOCK)), std::nullopt);
    // Other keys report the Lock bit.
    EXPECT_EQ(KeyRouting::capsLockState(press(A, LOCK)), std::optional<bool>(true));
    EXPECT_EQ(KeyRouting::capsLockState(release(A, false)), std::optional<bool>(false));
    // Without key symbols the Lock bit alone counts, for presses and releases.
    EXPECT_EQ(KeyRouting::capsLockState(press(std::nullopt, LOCK)), std::optional<bool>(true));
    EXPECT_EQ(KeyRouting::capsLockState(release(std::nullopt, false, LOCK)), std::optional<bool>(true));
}

TEST(KeyRoutingTest, lettersAreTheLatinLettersOnly)
{
    EXPECT_TRUE(KeyRouting::isLetter(0x41));
    EXPECT_TRUE(KeyRouting::isLetter(0x5A));
    EXPECT_TRUE(KeyRouting::isLetter(0x61));
    EXPECT_TRUE(KeyRouting::isLetter(0x7A));
    // The first four values sit just outside the two letter ranges, and 0xE1 and 0xC1 are accented
    // letters. 0x141 has the low byte 0x41, so cutting the symbol to eight bits would wrongly
    // accept it.
    for (uint32_t symbol : {0x40u, 0x5Bu, 0x60u, 0x7Bu, 0xE1u, 0xC1u, 0x20u, 0x141u}) {
        EXPECT_FALSE(KeyRouting::isLetter(symbol)) << std::hex << symbol;
    }
}

#pragma once

#include <cstdint>
#include <optional>

// Where a key event in a plug-in editor goes: to the plug-in, or on to the
// workstation's window (the editor's parent). A pure function of the event and the
// host's key state, so the X event dispatch and the tests share it.
class KeyRouting {
public:
    enum class Route : uint8_t {
        ToPlugin, // sent to the plug-in's own window
        ToParent, // forwarded to the editor's parent window; a press remembers its key
        Drop,     // nobody gets it
    };

    static constexpr uint32_t CAPS_LOCK_SYMBOL = 0xFFE5;
    static constexpr uint32_t SPACE_SYMBOL = 0x20;
    static constexpr uint16_t LOCK_MASK = 0x02;
    // Shift, Control and Mod1 to Mod5 stop forwarding; Lock does not.
    static constexpr uint16_t FORWARD_BLOCKING_MODIFIERS = 0xFD;

    struct KeyEvent {
        bool isPress = true;
        uint16_t state = 0;            // the X key event's modifier state
        bool sentByClient = false;     // send-event bit of the response type
        std::optional<uint32_t> keySymbol; // absent without an xkb key state
        bool noteInputEnabled = false; // the workstation takes letters as notes
        bool pluginMayReceiveKeys = true;
        bool keyWasForwarded = false;  // its press went to the parent window
    };

    static Route route(KeyEvent const& event);

    // The Caps Lock state to report for a key event, or none (the release of the
    // Caps Lock key itself reports nothing while key symbols are known).
    static std::optional<bool> capsLockState(KeyEvent const& event);

    static bool isLetter(uint32_t symbol) { return (symbol & ~0x20u) >= 0x41 && (symbol & ~0x20u) <= 0x5A && symbol <= 0x7A; }
};

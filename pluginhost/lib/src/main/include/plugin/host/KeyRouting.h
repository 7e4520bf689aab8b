#pragma once

#include <cstdint>
#include <optional>

// Where the X event dispatch sends a key event of a plug-in editor: on to the
// workstation's window (the editor's parent) itself, or to the editor window, which
// decides between the plug-in and the workstation. A pure function of the event and
// the host's key state, so the dispatch and the tests share it.
class KeyRouting {
public:
    enum class Route : uint8_t {
        ToEditor, // the editor window's key handler
        ToParent, // forwarded to the editor's parent window; a press remembers its key
    };

    static constexpr uint32_t CAPS_LOCK_SYMBOL = 0xFFE5;
    static constexpr uint32_t SPACE_SYMBOL = 0x20;
    static constexpr uint16_t LOCK_MASK = 0x02;
    // Shift, Control and Mod1 to Mod5 stop forwarding; Lock does not.
    static constexpr uint16_t FORWARD_BLOCKING_MODIFIERS = 0xFD;

    struct KeyEvent {
        bool isPress = true;
        uint16_t state = 0;            // the X key event's modifier state
        std::optional<uint32_t> keySymbol; // absent without an xkb key state
        bool noteInputEnabled = false; // the workstation takes letters as notes
        bool keyWasForwarded = false;  // its press went to the parent window
    };

    static Route route(KeyEvent const& event);

    // The Caps Lock state to report for a key event, or none (the release of the
    // Caps Lock key itself reports nothing while key symbols are known).
    static std::optional<bool> capsLockState(KeyEvent const& event);

    static bool isLetter(uint32_t symbol) { return (symbol & ~0x20u) >= 0x41 && (symbol & ~0x20u) <= 0x5A && symbol <= 0x7A; }
};

#include "plugin/host/KeyRouting.h"

KeyRouting::Route KeyRouting::route(KeyEvent const& event)
{
    if (!event.isPress) {
        // A key whose press went to the workstation sends its release there too, even
        // when the routing has changed in between.
        return event.keyWasForwarded ? Route::ToParent : Route::ToEditor;
    }
    if (event.keySymbol) {
        bool const noModifiers = (event.state & FORWARD_BLOCKING_MODIFIERS & 0xFF) == 0;
        uint32_t const symbol = *event.keySymbol;
        if (noModifiers && (symbol == SPACE_SYMBOL || (event.noteInputEnabled && isLetter(symbol)))) {
            return Route::ToParent;
        }
    } else if (event.noteInputEnabled) {
        return Route::ToParent;
    }
    return Route::ToEditor;
}

std::optional<bool> KeyRouting::capsLockState(KeyEvent const& event)
{
    bool const lockBit = (event.state & LOCK_MASK) != 0;
    if (!event.keySymbol || *event.keySymbol != CAPS_LOCK_SYMBOL) {
        return lockBit;
    }
    // The state of a Caps Lock press is the one before it: the press toggles it.
    if (event.isPress) {
        return !lockBit;
    }
    return std::nullopt;
}

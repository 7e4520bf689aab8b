/*
 * Runs the X11 window that holds a plug-in's editor. createWindows makes an outer window with a
 * tiny focus window inside; once the plug-in has added its own window, findPluginWindow adopts it
 * and starts XEMBED if the plug-in supports it. Sizes travel in a circle: setSize asks the server,
 * onConfigureNotify reports the outcome to the owner, and onIdle later enforces a size the owner
 * corrected. The last known position is kept so that a hidden window comes back where it was, and
 * mSizeHints gathers the hints that are rewritten as a whole at each change.
 */
#include "plugin/window/XcbPluginWindow.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/window/PluginWindowDisplay.h"
#include "plugin/window/PluginWindowOwner.h"

using base::core::String;
using base::core::StringBuilder;

namespace {

// The server sets this bit in the type of an event that a client made with SendEvent.
constexpr uint8_t SEND_EVENT_BIT = 0x80;
constexpr uint8_t FOCUS_DETAIL_ANCESTOR = 0;
constexpr uint8_t FOCUS_DETAIL_INFERIOR = 2;
constexpr uint8_t FOCUS_DETAIL_NONLINEAR = 3;
constexpr uint32_t MIN_MAX_SIZE_FLAGS = XCB_ICCCM_SIZE_HINT_P_MIN_SIZE | XCB_ICCCM_SIZE_HINT_P_MAX_SIZE;

// X carries positions as INT16 and sizes as CARD16 (a side of 0 is an error).
int16_t toCoordinate(int64_t value)
{
    // Clamped because a plain cast would wrap: 40000 becomes 32767 here instead of -25536.
    return static_cast<int16_t>(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

uint16_t toSide(int64_t value)
{
    // A side of 0 or less becomes 1, and 70000 becomes 65535.
    return static_cast<uint16_t>(std::clamp<int64_t>(value, 1, std::numeric_limits<uint16_t>::max()));
}

// A value slot of a configure request: INT16 positions travel sign-extended.
uint32_t coordinateValue(int64_t value)
{
    // The step through int32_t extends the sign: -5 is sent as 0xFFFFFFFB, not as 0x0000FFFB.
    return static_cast<uint32_t>(static_cast<int32_t>(toCoordinate(value)));
}

template <typename Reply>
struct FreeReply {
    // XCB allocates replies with malloc, so they must go back through free and not delete.
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

bool getGeometry(xcb_connection_t* connection, uint32_t window, XcbPluginWindow::ScreenRect& rect)
{
    // Waits for the server's answer. There is no reply if the request fails, for instance because
    // the window is gone, and rect then keeps its old value.
    ReplyPtr<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!reply) {
        return false;
    }
    rect = {reply->x, reply->y, reply->width, reply->height};
    return true;
}

} // namespace

std::unique_ptr<XcbPluginWindow> XcbPluginWindow::create(PluginWindowDisplay& display, PluginWindowOwner& owner,
                                                         uint32_t parentWindowId, int32_t x, int32_t y, int32_t width,
                                                         int32_t height, double scaleFactor)
{
    std::unique_ptr<XcbPluginWindow> window(
        new XcbPluginWindow(display, owner, parentWindowId, x, y, width, height, scaleFactor));
    if (!window->createWindows()) {
        // The destructor unmaps and destroys whatever part of the windows exists.
        window.reset();
        return nullptr;
    }
    return window;
}

// Sends nothing to the server. The last reported size starts as the initial size, so a first
// configure event that merely confirms it is not passed to the owner.
XcbPluginWindow::XcbPluginWindow(PluginWindowDisplay& display, PluginWindowOwner& owner, uint32_t parentWindowId,
                                 int32_t x, int32_t y, int32_t width, int32_t height, double scaleFactor)
    : PluginWindow(display, owner, parentWindowId, width, height)
    , mInitialX(x)
    , mInitialY(y)
    , mRequestedX(x)
    , mRequestedY(y)
    , mLastX(x)
    , mLastY(y)
    , mLastReportedWidth(width)
    , mLastReportedHeight(height)
    , mScaleFactor(static_cast<float>(scaleFactor))
{
}

XcbPluginWindow::~XcbPluginWindow()
{
    xcb_connection_t* const c = connection();
    // An id of 0 means createWindows had no connection, so there is nothing to take down.
    if (c == nullptr || mWindowId == 0) {
        return;
    }
    xcb_unmap_window(c, mWindowId);
    xcb_destroy_window(c, mWindowId); // and with it the focus window and the plug-in's
    // Without the flush the requests could stay in the client's buffer and the window on the
    // screen.
    xcb_flush(c);
}

xcb_connection_t* XcbPluginWindow::connection() const
{
    return mDisplay->getConnection();
}

void XcbPluginWindow::sync() const
{
    // The server handles a connection's requests in order, so once this reply is here all earlier
    // requests have been processed. The reply's content does not matter.
    xcb_connection_t* const c = connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void XcbPluginWindow::logError(char const* text, uint8_t errorCode, bool withCode) const
{
    StringBuilder message(text);
    if (withCode) {
        message.append(static_cast<int32_t>(errorCode));
    }
    base::core::log(mOwner->getDisplayName(), base::core::LogSeverity::Error, String(message));
}

bool XcbPluginWindow::createWindows()
{
    xcb_connection_t* const c = connection();
    if (c == nullptr) {
        return false;
    }
    xcb_screen_t* const screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    PluginWindowAtoms const& atoms = mDisplay->getWindowAtoms();

    mWindowId = xcb_generate_id(c);
    // The values must stand in the order of their mask bits: back pixel first, then event mask.
    uint32_t const attributes[] = {
        screen->black_pixel,
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_KEYMAP_STATE |
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE,
    };
    // The checked form lets the error be fetched right here instead of turning up later among the
    // events.
    xcb_void_cookie_t cookie = xcb_create_window_checked(
        c, XCB_COPY_FROM_PARENT, mWindowId, screen->root, toCoordinate(mInitialX), toCoordinate(mInitialY),
        toSide(mWidth), toSide(mHeight), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, attributes);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        logError("Could not create window: X11 Error code ", error->error_code, true);
        std::free(error);
        return false;
    }

    uint32_t const pid = static_cast<uint32_t>(getpid());
    // The process id means something only together with the host name set below; a window manager
    // needs both to end a client that has stopped responding.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, mWindowId, atoms.netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);

    // One byte more than gethostname may fill, so a cut-off name still ends in a zero for strlen.
    char hostName[65] = {};
    gethostname(hostName, sizeof(hostName) - 1);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, mWindowId, XCB_ATOM_WM_CLIENT_MACHINE, atoms.utf8String, 8,
                        static_cast<uint32_t>(std::strlen(hostName)), hostName);

    // With the delete protocol announced, a window manager asks for the window to be closed by
    // message instead of cutting the whole connection.
    uint32_t const protocols[] = {atoms.wmDeleteWindow, atoms.netWmPing};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, mWindowId, atoms.wmProtocols, XCB_ATOM_ATOM, 32, 2, protocols);

    // Transient makes the window manager keep this window with its parent. Such a window counts as
    // a dialog if it has no type, so the normal type is set explicitly.
    if (mParentWindowId != 0) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, mWindowId, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &mParentWindowId);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, mWindowId, atoms.netWmWindowType, XCB_ATOM_ATOM, 32, 1,
                            &atoms.netWmWindowTypeNormal);
    }

    xcb_icccm_wm_hints_t hints{};
    xcb_icccm_wm_hints_set_input(&hints, 1);
    xcb_icccm_set_wm_hints(c, mWindowId, &hints);

    // The 1 marks position and size as chosen by the user, which window managers tend to respect
    // instead of placing the window themselves.
    xcb_icccm_size_hints_set_position(&mSizeHints, 1, mInitialX, mInitialY);
    xcb_icccm_size_hints_set_size(&mSizeHints, 1, mWidth, mHeight);
    // With static gravity the position means the window's content and not its frame, which is also
    // the point onConfigureNotify measures.
    xcb_icccm_size_hints_set_win_gravity(&mSizeHints, XCB_GRAVITY_STATIC);

    // A user time of 0 asks the window manager not to give the window the focus when it is first
    // mapped.
    uint32_t const userTime = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, mWindowId, atoms.netWmUserTime, XCB_ATOM_CARDINAL, 32, 1,
                        &userTime);

    // Equal minimum and maximum sizes are how a window manager is told that a window cannot be
    // resized.
    if (!mOwner->isEditorResizable()) {
        xcb_icccm_size_hints_set_min_size(&mSizeHints, mWidth, mHeight);
        xcb_icccm_size_hints_set_max_size(&mSizeHints, mWidth, mHeight);
    }
    writeNormalHints();

    // An input-only window of one pixel at -1, -1 lies outside the visible area. It takes the
    // keyboard focus for the outer window, and its key events are then passed on by onKeyPress and
    // onKeyRelease.
    mFocusWindowId = xcb_generate_id(c);
    uint32_t const focusMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
    cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, mFocusWindowId, mWindowId, -1, -1, 1, 1, 0,
                                       XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                                       &focusMask);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        logError("Could not create window: X11 Error code ", error->error_code, true);
        std::free(error);
        return false;
    }
    // The server refuses the focus to a window that is not viewable. Mapping it now is enough: it
    // becomes viewable once show maps the outer window.
    cookie = xcb_map_window_checked(c, mFocusWindowId);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        logError("Could not map window: X11 Error code ", error->error_code, true);
        std::free(error);
        return false;
    }

    sync();
    // A lost connection answers every check with "no error": do not call that success.
    if (int error = xcb_connection_has_error(c)) {
        logError("Could not create window: X11 connection error ", static_cast<uint8_t>(error), true);
        return false;
    }
    return true;
}

bool XcbPluginWindow::ownsWindow(uint32_t windowId) const
{
    // 0 is ruled out because an id that is not set yet is 0 as well and would match. The plug-in's
    // own window does not count.
    return windowId != 0 && (windowId == mWindowId || windowId == mFocusWindowId);
}

bool XcbPluginWindow::findPluginWindow()
{
    xcb_connection_t* const c = connection();
    sync();
    ReplyPtr<xcb_query_tree_reply_t> tree;
    // Blocks the calling thread while it polls, with a pause after each unsuccessful query, and
    // gives up after FIND_QUERIES of them.
    for (int32_t query = 1;; ++query) {
        tree.reset(xcb_query_tree_reply(c, xcb_query_tree(c, mWindowId), nullptr));
        // Only the focus window, or nothing at all, means the plug-in has not made its
        // window yet.
        if (tree && xcb_query_tree_children_length(tree.get()) > 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
        if (query == FIND_QUERIES) {
            logError("Plugin did not create it's window inside the plugin window");
            return false;
        }
    }

    xcb_window_t const* children = xcb_query_tree_children(tree.get());
    // At least two children exist here and only one is the focus window, so one of the first two
    // is the plug-in's: both focus, P and P, focus give P.
    mPluginWindowId = children[0] != mFocusWindowId ? children[0] : children[1];

    xcb_map_window(c, mPluginWindowId);
    // Puts the plug-in's window in the top left corner of the outer one. A failure is only logged,
    // and the embedding goes on.
    uint32_t const origin[] = {0, 0};
    xcb_void_cookie_t const cookie =
        xcb_configure_window_checked(c, mPluginWindowId, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, origin);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        std::free(error);
        base::core::getError()->writeLine("xcb_configure_window() failed");
    }

    uint32_t const xEmbedInfo = mDisplay->getWindowAtoms().xEmbedInfo;
    // Asks for two 32-bit units, the XEMBED version and flags. A window without the property fails
    // the test below and is treated as a plain child window.
    ReplyPtr<xcb_get_property_reply_t> info(xcb_get_property_reply(
        c, xcb_get_property(c, 0, mPluginWindowId, xEmbedInfo, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr));
    if (info && info->format == 32 && xcb_get_property_value_length(info.get()) == 8) {
        // The second value, the XEMBED flags, is not used.
        mXEmbedVersion = static_cast<uint32_t const*>(xcb_get_property_value(info.get()))[0];
        mUsesXEmbed = true;
    }

    if (mUsesXEmbed) {
        // The plug-in must learn its embedder before it is given the focus, so this message goes
        // first. The flag below keeps the focus message from being sent twice and lets
        // isPluginKeyBlocked pass keys.
        sendXEmbedMessage(0, XEMBED_EMBEDDED_NOTIFY, 0, mWindowId, mXEmbedVersion);
        if (!mXEmbedFocusGiven) {
            mXEmbedFocusGiven = true;
            sendXEmbedMessage(0, XEMBED_FOCUS_IN, XEMBED_FOCUS_CURRENT, 0, 0);
        }
        xcb_flush(c);
    }
    sync();
    return true;
}

void XcbPluginWindow::sendXEmbedMessage(uint32_t time, uint32_t message, uint32_t detail, uint32_t data1,
                                        uint32_t data2)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = mPluginWindowId;
    event.type = mDisplay->getWindowAtoms().xEmbed;
    event.data.data32[0] = time;
    event.data.data32[1] = message;
    event.data.data32[2] = detail;
    event.data.data32[3] = data1;
    event.data.data32[4] = data2;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events that client selected. It is only queued here, so callers have to flush or sync.
    xcb_send_event(connection(), 0, mPluginWindowId, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&event));
}

void XcbPluginWindow::writeNormalHints()
{
    // Replaces the whole property, which is why changes are made in mSizeHints and not in a fresh
    // structure.
    xcb_icccm_set_wm_normal_hints(connection(), mWindowId, &mSizeHints);
}

void XcbPluginWindow::setUserPosition(int32_t x, int32_t y)
{
    uint32_t const position[] = {coordinateValue(x), coordinateValue(y)};
    xcb_configure_window(connection(), mWindowId, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    // The hints must follow the move, as a window manager may place the window by them when it is
    // mapped again.
    xcb_icccm_size_hints_set_position(&mSizeHints, 1, x, y);
    writeNormalHints();
}

// --- Showing and hiding ---------------------------------------------------------------

void XcbPluginWindow::show()
{
    xcb_map_window(connection(), mWindowId);
    sync();
    // mShown is what the host wants, while mMapped follows the server's events; the two may differ
    // for a while.
    mShown = true;
}

void XcbPluginWindow::hide()
{
    // Cleared even if the window is not mapped yet: when the late map event arrives, onMapNotify
    // sees the flag and unmaps the window again.
    mShown = false;
    if (mMapped) {
        unmapAtLastPosition();
    }
}

void XcbPluginWindow::unmapAtLastPosition()
{
    xcb_unmap_window(connection(), mWindowId);
    // Set after the unmap, so that the next show brings the window back to where it last was.
    setUserPosition(mLastX, mLastY);
    sync();
}

void XcbPluginWindow::onMapNotify(xcb_map_notify_event_t const&)
{
    mMapped = true;
    if (!mShown) {
        // A window manager mapped a window that should stay hidden.
        unmapAtLastPosition();
    }
}

void XcbPluginWindow::onUnmapNotify(xcb_unmap_notify_event_t const&)
{
    // From here on onConfigureNotify ignores events, so moves of a hidden window do not overwrite
    // the last position.
    mMapped = false;
}

void XcbPluginWindow::setTitle(String const& title)
{
    std::string const text = title.getStdString();
    uint32_t const utf8String = mDisplay->getWindowAtoms().utf8String;
    // The length counts bytes and not characters: an "é" adds 2.
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, mWindowId, XCB_ATOM_WM_NAME, utf8String, 8,
                        static_cast<uint32_t>(text.size()), text.data());
    sync();
}

// --- Size and shape -------------------------------------------------------------------

void XcbPluginWindow::setSize(int32_t width, int32_t height)
{
    // The hints go out before the resize, because a window manager could otherwise hold the window
    // to the old minimum and maximum.
    xcb_icccm_size_hints_set_size(&mSizeHints, 1, width, height);
    if (!mOwner->isEditorResizable()) {
        xcb_icccm_size_hints_set_min_size(&mSizeHints, width, height);
        xcb_icccm_size_hints_set_max_size(&mSizeHints, width, height);
    } else {
        mSizeHints.flags &= ~MIN_MAX_SIZE_FLAGS;
    }
    writeNormalHints();
    uint32_t const size[] = {toSide(width), toSide(height)};
    xcb_configure_window(connection(), mWindowId, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(connection());
    // Keeps the clamped size, as that is what a configure event will carry: a request for 0 by 300
    // comes back as 1 by 300.
    mAskedWidth = size[0];
    mAskedHeight = size[1];
}

void XcbPluginWindow::setResizable(bool resizable)
{
    if (!resizable) {
        // Locks the window at the size last put into the hints, by setSize or at creation.
        xcb_icccm_size_hints_set_min_size(&mSizeHints, mSizeHints.width, mSizeHints.height);
        xcb_icccm_size_hints_set_max_size(&mSizeHints, mSizeHints.width, mSizeHints.height);
    } else {
        mSizeHints.flags &= ~MIN_MAX_SIZE_FLAGS;
    }
    writeNormalHints();
    xcb_flush(connection());
}

void XcbPluginWindow::setAspectRatio(bool preserve, int32_t numerator, int32_t denominator)
{
    // A side of 0 or less is no ratio at all.
    if (preserve && numerator > 0 && denominator > 0) {
        // The same ratio as minimum and maximum leaves no play: 16 and 9 allow 16:9 only.
        xcb_icccm_size_hints_set_aspect(&mSizeHints, numerator, denominator, numerator, denominator);
    } else {
        mSizeHints.flags &= ~static_cast<uint32_t>(XCB_ICCCM_SIZE_HINT_P_ASPECT);
    }
    writeNormalHints();
    xcb_flush(connection());
}

// --- Placing --------------------------------------------------------------------------

void XcbPluginWindow::keepOnScreen(int32_t& x, int32_t& y, int32_t width, int32_t height,
                                   std::vector<ScreenRect> const& screens)
{
    // Without a known screen the position stays as it is.
    if (screens.empty()) {
        return;
    }
    auto overlaps = [&](ScreenRect const& s) {
        // Calculated in 64 bits, so that position plus size cannot overflow. Rectangles that
        // merely touch do not overlap.
        int64_t const left = std::max<int64_t>(x, s.x);
        int64_t const right = std::min<int64_t>(int64_t{x} + width, int64_t{s.x} + s.width);
        int64_t const top = std::max<int64_t>(y, s.y);
        int64_t const bottom = std::min<int64_t>(int64_t{y} + height, int64_t{s.y} + s.height);
        return right > left && bottom > top;
    };
    // The first screen is the fallback, and of several overlapping screens the last wins. With
    // screens at 0 and 1920, each 1920 wide, a window at 1900 with width 400 goes to the second
    // and is moved to 1920.
    ScreenRect target = screens[0];
    if (screens.size() >= 2) {
        for (ScreenRect const& screen : screens) {
            if (overlaps(screen)) {
                target = screen;
            }
        }
    }
    // The far edge is corrected first and the near edge last, so a window larger than the screen
    // still shows its top left corner: size 1200 at 100 on an extent of 1000 first gives -200,
    // then 0.
    auto keepInside = [](int32_t& position, int32_t size, int32_t start, int32_t extent) {
        int64_t value = position;
        if (value + size > int64_t{start} + extent) {
            value = int64_t{start} + extent - size;
        }
        if (value < start) {
            value = start;
        }
        position = static_cast<int32_t>(value);
    };
    keepInside(x, width, target.x, target.width);
    keepInside(y, height, target.y, target.height);
}

void XcbPluginWindow::setPosition(int32_t x, int32_t y)
{
    xcb_connection_t* const c = connection();
    std::vector<ScreenRect> screens;
    bool known = true;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); known && it.rem > 0;
         xcb_screen_next(&it)) {
        ScreenRect rect{};
        // One screen that cannot be measured ends the loop, and the position is then used without
        // adjustment.
        known = getGeometry(c, it.data->root, rect);
        screens.push_back(rect);
    }
    ScreenRect own{};
    // Takes the size from the server, because the user may have resized the window since mWidth
    // was set.
    if (known && getGeometry(c, mWindowId, own)) {
        keepOnScreen(x, y, own.width, own.height, screens);
    }

    // Lets onConfigureNotify recognise the echo of this move and not report it to the owner as a
    // move by the user.
    mPositionRequested = true;
    mRequestedX = x;
    mRequestedY = y;
    mLastX = x;
    mLastY = y;
    setUserPosition(x, y);
    sync();
}

void XcbPluginWindow::getPosition(int32_t& x, int32_t& y)
{
    x = mLastX;
    y = mLastY;
}

// --- Configure events and the deferred resize ----------------------------------------

void XcbPluginWindow::onConfigureNotify(xcb_configure_notify_event_t const& event)
{
    if (!mMapped) {
        return;
    }
    // None means that no sibling lies below this window, as when it sits alone in a window
    // manager's frame. For other events only the position request is cleared.
    if (event.above_sibling == XCB_NONE) {
        xcb_connection_t* const c = connection();
        xcb_window_t const root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // The event's own position is relative to the parent, which may be a window manager's
        // frame, so the window's origin is translated to the root window instead.
        ReplyPtr<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, event.window, root, 0, 0), nullptr));
        if (origin) {
            int32_t const x = origin->dst_x;
            int32_t const y = origin->dst_y;
            // After setPosition only a place other than the requested one is reported, as when the
            // window manager put the window elsewhere.
            if (!mPositionRequested || x != mRequestedX || y != mRequestedY) {
                mOwner->editorWindowMoved(x, y);
                mLastX = x;
                mLastY = y;
            }
        }

        int32_t const eventWidth = event.width;
        int32_t const eventHeight = event.height;
        // Moving a window also brings configure events, so the size is looked at only when it
        // differs from the last one seen.
        if (mOwner->isEditorResizable() &&
            (eventWidth != mLastConfiguredWidth || eventHeight != mLastConfiguredHeight)) {
            mLastConfiguredWidth = eventWidth;
            mLastConfiguredHeight = eventHeight;
            int32_t width = eventWidth;
            int32_t height = eventHeight;
            int32_t constrainedWidth = width;
            int32_t constrainedHeight = height;
            // The owner works on copies, and its values count only if it returns true.
            if (mOwner->constrainEditorSize(constrainedWidth, constrainedHeight)) {
                width = constrainedWidth;
                height = constrainedHeight;
            }
            if (width != mLastReportedWidth || height != mLastReportedHeight) {
                bool const ownResize = eventWidth == mAskedWidth && eventHeight == mAskedHeight;
                // True only during the callback, marking a size that setSize asked for as opposed
                // to one from the user or window manager.
                mReportingOwnResize = ownResize;
                mOwner->editorWindowResized(width, height);
                mReportingOwnResize = false;
                mLastReportedWidth = width;
                mLastReportedHeight = height;
            }
            if (width != eventWidth || height != eventHeight) {
                // The plug-in wants another size than the window manager gave.
                mResizePending = true;
                // Each further size that needs correcting restarts the delay, so the window is not
                // pulled back while the user is still dragging. If 805 by 600 arrives and the
                // owner wants 800 by 600, the latter is reported now and set later by onIdle.
                mResizePendingSince = base::core::getHighResolutionClockTimeNanos();
            }
        }
        if (eventWidth == mAskedWidth && eventHeight == mAskedHeight) {
            // Our own resize has arrived: from here on that size is the user's again.
            mAskedWidth = 0;
            mAskedHeight = 0;
        }
    }
    mPositionRequested = false;
}

void XcbPluginWindow::onIdle()
{
    // Has to be called repeatedly, as nothing else carries out the pending resize once the delay
    // is over.
    if (!mResizePending ||
        base::core::getHighResolutionClockTimeNanos() - mResizePendingSince < RESIZE_DELAY_NS) {
        return;
    }
    mResizePending = false;
    // A later event may already have brought the wanted size, and then nothing is sent. Otherwise
    // the event that answers setSize matches the reported size, so the owner is not told again.
    if (mLastConfiguredWidth != mLastReportedWidth || mLastConfiguredHeight != mLastReportedHeight) {
        mWidth = mLastReportedWidth;
        mHeight = mLastReportedHeight;
        setSize(mLastReportedWidth, mLastReportedHeight);
    }
}

// --- Focus, XEMBED and keys -----------------------------------------------------------

void XcbPluginWindow::onFocusIn(xcb_focus_in_event_t const& event)
{
    xcb_connection_t* const c = connection();
    // Passes the focus on when the outer window itself received it. The focus window's own event
    // has another window id, so this does not repeat itself.
    if (event.event == mWindowId && (event.detail == FOCUS_DETAIL_ANCESTOR || event.detail == FOCUS_DETAIL_INFERIOR ||
                                     event.detail == FOCUS_DETAIL_NONLINEAR)) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, mFocusWindowId, XCB_CURRENT_TIME);
    }
    // One change of focus can bring several events; the flag lets the plug-in and the owner hear
    // of it once.
    if (!mFocused) {
        mFocused = true;
        if (mUsesXEmbed) {
            sendXEmbedMessage(0, XEMBED_WINDOW_ACTIVATE, 0, 0, 0);
        }
        mOwner->editorWindowRaisedByUser();
    }
    xcb_flush(c);
}

void XcbPluginWindow::onFocusOut(xcb_focus_out_event_t const& event)
{
    // These events do not mean that the user left: handing the focus to the inner window gives the
    // outer one a focus-out with the inferior detail.
    if (event.event == mFocusWindowId || event.detail == FOCUS_DETAIL_INFERIOR || !mFocused) {
        return;
    }
    mFocused = false;
    if (mUsesXEmbed) {
        sendXEmbedMessage(0, XEMBED_WINDOW_DEACTIVATE, 0, 0, 0);
        xcb_flush(connection());
    }
}

void XcbPluginWindow::onXEmbedMessage(xcb_client_message_event_t const& event)
{
    // The slots are those sendXEmbedMessage fills: the time in 0 and the message code in 1.
    if (!mUsesXEmbed || event.format != 32 || event.data.data32[1] != XEMBED_REQUEST_FOCUS || mXEmbedFocusGiven) {
        return;
    }
    mXEmbedFocusGiven = true;
    sendXEmbedMessage(event.data.data32[0], XEMBED_FOCUS_IN, XEMBED_FOCUS_CURRENT, 0, 0);
    xcb_flush(connection());
}

bool XcbPluginWindow::isPluginKeyBlocked(uint8_t responseType) const
{
    // An XEMBED plug-in takes keys once it has the focus; a key sent by another client
    // could be forged and never reaches the plug-in.
    return (mUsesXEmbed && !mXEmbedFocusGiven) || (responseType & SEND_EVENT_BIT) != 0;
}

void XcbPluginWindow::onKeyPress(xcb_key_press_event_t const& event)
{
    // Keys that reach the host's windows have to be sent on by hand. A blocked key goes to the
    // parent window instead of being dropped.
    if (isPluginKeyBlocked(event.response_type)) {
        mDisplay->forwardKeyPress(mParentWindowId, event);
    } else {
        mDisplay->sendKeyEvent(mPluginWindowId, event);
    }
}

void XcbPluginWindow::onKeyRelease(xcb_key_release_event_t const& event)
{
    // Uses the same rule as the press, so that both halves of a keystroke go to the same receiver
    // while the XEMBED focus state stays the same.
    if (isPluginKeyBlocked(event.response_type)) {
        mDisplay->forwardKeyRelease(mParentWindowId, event);
    } else {
        mDisplay->sendKeyEvent(mPluginWindowId, event);
    }
}

// The Linux side of PluginHost: the X11 connection with a fixed "us" key map, the
// action queue with the eventfd that wakes the main thread, and the main loop.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "plugin/host/KeyRouting.h"
#include "plugin/host/PluginHost.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "plugin/window/XcbPluginWindow.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr uint8_t SEND_EVENT_BIT = 0x80;

void writeErrorText(String const& text)
{
    base::core::getError()->writeString(text);
}

String systemErrorText(char const* prefix)
{
    return String(StringBuilder(prefix).append(base::core::getSystemError()));
}

} // namespace

uint32_t PluginHost::internAtom(xcb_connection_t* connection, char const* name)
{
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        base::core::getError()->writeLine(String(StringBuilder("Could not find XAtom: ").append(name)));
        return 5;
    }
    uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

void PluginHost::platformInit()
{
    XInitThreads();

    mQueueEventFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Without the eventfd posted actions wait for other wake-ups; the host goes on.
    ASSERT(mQueueEventFd >= 0, systemErrorText("eventfd() failed: "));
    // Actions posted while the host was being made (a shutdown signal can come that
    // early) found no descriptor to wake the loop with: wake it for them now.
    uint64_t const one = 1;
    if (mQueueEventFd.load() >= 0 && write(mQueueEventFd.load(), &one, sizeof(one)) < 0) {
        writeErrorText(systemErrorText("write(queueEventFd) failed: "));
    }

    mConnection = xcb_connect(nullptr, nullptr);
    if (mConnection == nullptr) {
        base::core::logError("Could not open display");
        throw base::core::IOException("Could not open display");
    }
    if (int error = xcb_connection_has_error(mConnection)) {
        // The connection object exists even on failure and must be freed.
        xcb_disconnect(mConnection);
        mConnection = nullptr;
        String message(StringBuilder("Could not open display: ").append(error));
        base::core::logError(message);
        throw base::core::IOException(message);
    }

    xcb_setup_t const* setup = xcb_get_setup(mConnection);
    if (setup == nullptr) {
        base::core::logError("Error getting display setup");
        throw base::core::IOException("Error getting display setup");
    }
    mScreen = xcb_setup_roots_iterator(setup).data;

    mXkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (mXkbContext == nullptr) {
        base::core::log(String(), base::core::LogSeverity::Warning, String("Could not create xkb context"));
    } else {
        xkb_rule_names names{};
        names.layout = "us";
        mXkbKeymap = xkb_keymap_new_from_names(mXkbContext, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (mXkbKeymap != nullptr) {
            mXkbState = xkb_state_new(mXkbKeymap);
            if (mXkbState == nullptr) {
                base::core::log(String(), base::core::LogSeverity::Warning,
                                String("Could not create US keyboard layout state"));
            }
        }
    }

    mWindowAtoms.utf8String = internAtom(mConnection, "UTF8_STRING");
    mWindowAtoms.wmProtocols = internAtom(mConnection, "WM_PROTOCOLS");
    mWindowAtoms.wmDeleteWindow = internAtom(mConnection, "WM_DELETE_WINDOW");
    mWindowAtoms.netWmPing = internAtom(mConnection, "_NET_WM_PING");
    mShutdownEventAtom = internAtom(mConnection, "SHUTDOWN_EVENT");
    mWindowAtoms.xEmbed = internAtom(mConnection, "_XEMBED");
    mWindowAtoms.xEmbedInfo = internAtom(mConnection, "_XEMBED_INFO");
    mWindowAtoms.netWmPid = internAtom(mConnection, "_NET_WM_PID");
    mWindowAtoms.netWmUserTime = internAtom(mConnection, "_NET_WM_USER_TIME");
    mWindowAtoms.netWmWindowType = internAtom(mConnection, "_NET_WM_WINDOW_TYPE");
    mWindowAtoms.netWmWindowTypeNormal = internAtom(mConnection, "_NET_WM_WINDOW_TYPE_NORMAL");
}

void PluginHost::platformShutdown()
{
    if (mXkbState != nullptr) {
        xkb_state_unref(mXkbState);
        mXkbState = nullptr;
    }
    if (mXkbKeymap != nullptr) {
        xkb_keymap_unref(mXkbKeymap);
        mXkbKeymap = nullptr;
    }
    if (mXkbContext != nullptr) {
        xkb_context_unref(mXkbContext);
        mXkbContext = nullptr;
    }
    if (mConnection != nullptr) {
        xcb_flush(mConnection);
        xcb_disconnect(mConnection);
        mConnection = nullptr;
        mScreen = nullptr; // it lives in the connection's setup
    }
}

void PluginHost::postAction(SmartPtr<PluginHostAction> const& action)
{
    action->incrementRefCount(); // the queue's reference
    mActionQueue->pushPointer(action.get());
    mQueuePosters.fetch_add(1);
    // -1 before the host has its descriptor (platformInit wakes the loop for what was
    // posted then) and after the loop ended (nothing runs the action any more; the
    // destructor releases it).
    int32_t const queueFd = mQueueEventFd.load();
    uint64_t const one = 1;
    if (queueFd >= 0 && write(queueFd, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
        writeErrorText(systemErrorText("write(queueEventFd) failed: "));
    }
    mQueuePosters.fetch_sub(1);
}

void PluginHost::closeQueueEventFd()
{
    int32_t const queueFd = mQueueEventFd.exchange(-1);
    if (queueFd < 0) {
        return;
    }
    // A poster that read the number before the exchange writes within a few
    // instructions: wait for it rather than close the number under it.
    while (mQueuePosters.load() != 0) {
        sched_yield();
    }
    close(queueFd);
}

void PluginHost::onActionQueueReady(uint32_t)
{
    uint64_t count = 0;
    if (read(mQueueEventFd.load(), &count, sizeof(count)) < 0) {
        // EAGAIN: another wake-up already drained the count; the queue may still hold actions.
    }
    runPendingActions();
}

void PluginHost::runPendingActions()
{
    PluginHostAction* action = nullptr;
    while (mActionQueue->tryPopPointer(action)) {
        SmartPtr<PluginHostAction> owned(action);
        action->decrementRefCount(); // the queue's reference, now held by `owned`
        runAction(owned);
    }
}

void PluginHost::onTimerFdReady(uint32_t)
{
    char buffer[128];
    if (read(mTimerFd, buffer, sizeof(buffer)) < 0) {
        // Nothing to do: the tick runs whether or not the count could be read.
    }
    onTimer();
}

void PluginHost::platformRunLoop()
{
    int const xFd = xcb_get_file_descriptor(mConnection);
    mXFd = xFd;
    int const queueFd = mQueueEventFd.load();
    mEventLoop.addFd(xFd, EPOLLIN, [this](uint32_t events) { onXEvents(events); });
    mEventLoop.addFd(queueFd, EPOLLIN, [this](uint32_t events) { onActionQueueReady(events); });

    mTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (mTimerFd < 0) {
        writeErrorText(systemErrorText("timerfd_create() failed: "));
        mEventLoop.removeFd(xFd);
        mEventLoop.removeFd(queueFd);
        return;
    }
    itimerspec interval{};
    interval.it_value.tv_nsec = TIMER_INTERVAL_MS * 1000000L;
    interval.it_interval.tv_nsec = TIMER_INTERVAL_MS * 1000000L;
    timerfd_settime(mTimerFd, 0, &interval, nullptr);
    mEventLoop.addFd(mTimerFd, EPOLLIN, [this](uint32_t events) { onTimerFdReady(events); });

    struct Cleanup {
        PluginHost& host;
        int xFd;
        int queueFd;
        ~Cleanup()
        {
            host.mEventLoop.removeFd(host.mTimerFd);
            close(host.mTimerFd);
            host.mTimerFd = -1;
            host.mEventLoop.removeFd(queueFd);
            host.closeQueueEventFd();
            if (host.mXFd >= 0) {
                host.mEventLoop.removeFd(xFd);
                host.mXFd = -1;
            }
        }
    } cleanup{*this, xFd, queueFd};

    while (!mQuit.load()) {
        dispatchQueuedXEvents();
        // Requests still in xcb's buffer would wait for the next unrelated flush.
        if (mConnection != nullptr) {
            xcb_flush(mConnection);
        }
        mEventLoop.wait(-1);
    }
}

void PluginHost::run()
{
    platformRunLoop();
    base::core::log(String(), base::core::LogSeverity::Info, String("PluginHost: platform run loop finished"));
    PluginUndoHistory::stopUndoWriterThread();
    platformShutdown();
}

// --- X events ----------------------------------------------------------------------

PluginInstance* PluginHost::findPluginWindow(uint32_t window) const
{
    for (SmartPtr<PluginInstance> const& instance : mPluginInstances.getObjects()) {
        if (instance->ownsWindow(window)) {
            return instance.get();
        }
    }
    return nullptr;
}

XcbPluginWindow* PluginHost::findEditorWindow(uint32_t window) const
{
    PluginInstance* owner = findPluginWindow(window);
    return owner != nullptr ? owner->getWindow() : nullptr;
}

void PluginHost::onXEvents(uint32_t)
{
    dispatchXEvents(false);
}

void PluginHost::dispatchQueuedXEvents()
{
    // xcb reads every event that arrives while it waits for a reply into its own queue,
    // and the socket is then no longer readable for them: without this, an event that
    // came in during a request's round trip would wait for the next unrelated one.
    if (mConnection == nullptr) {
        return;
    }
    if (xcb_generic_event_t* first = xcb_poll_for_queued_event(mConnection)) {
        dispatchXEvents(true, first);
    }
}

void PluginHost::dispatchXEvents(bool queuedOnly, xcb_generic_event_t* first)
{
    beginEvent();
    xcb_generic_event_t* event = first;
    while (mConnection != nullptr) {
        if (event == nullptr) {
            event = queuedOnly ? xcb_poll_for_queued_event(mConnection) : xcb_poll_for_event(mConnection);
        }
        if (event == nullptr) {
            break;
        }
        try {
            dispatchXEvent(event);
        } catch (...) {
            std::free(event);
            --mEventDepth;
            throw;
        }
        std::free(event);
        event = nullptr;
    }
    // A broken connection stays readable forever: stop watching it instead of spinning.
    if (mConnection != nullptr && mXFd >= 0) {
        if (int error = xcb_connection_has_error(mConnection)) {
            base::core::logError(String(StringBuilder("PluginHost: Lost the connection to the X server: ").append(error)));
            mEventLoop.removeFd(mXFd);
            mXFd = -1;
        }
    }
    endEvent();
}

void PluginHost::dispatchXEvent(xcb_generic_event_t* event)
{
    uint8_t const kind = event->response_type & static_cast<uint8_t>(~SEND_EVENT_BIT);
    switch (kind) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        auto const& key = *reinterpret_cast<xcb_key_press_event_t const*>(event);
        if (PluginInstance* owner = findPluginWindow(key.event)) {
            handleKeyEvent(key, kind == XCB_KEY_PRESS, *owner);
        }
        break;
    }
    case XCB_FOCUS_IN:
        if (auto const& focus = *reinterpret_cast<xcb_focus_in_event_t const*>(event);
            XcbPluginWindow* window = findEditorWindow(focus.event)) {
            window->onFocusIn(focus);
        }
        break;
    case XCB_FOCUS_OUT:
        if (auto const& focus = *reinterpret_cast<xcb_focus_out_event_t const*>(event);
            XcbPluginWindow* window = findEditorWindow(focus.event)) {
            window->onFocusOut(focus);
        }
        break;
    case XCB_UNMAP_NOTIFY:
        if (auto const& unmap = *reinterpret_cast<xcb_unmap_notify_event_t const*>(event);
            XcbPluginWindow* window = findEditorWindow(unmap.event)) {
            window->onUnmapNotify(unmap);
        }
        break;
    case XCB_MAP_NOTIFY:
        if (auto const& map = *reinterpret_cast<xcb_map_notify_event_t const*>(event);
            XcbPluginWindow* window = findEditorWindow(map.event)) {
            window->onMapNotify(map);
        }
        break;
    case XCB_CONFIGURE_NOTIFY:
        if (auto const& configure = *reinterpret_cast<xcb_configure_notify_event_t const*>(event);
            XcbPluginWindow* window = findEditorWindow(configure.event)) {
            window->onConfigureNotify(configure);
        }
        break;
    case XCB_CLIENT_MESSAGE:
        handleClientMessage(*reinterpret_cast<xcb_client_message_event_t const*>(event));
        break;
    default:
        break;
    }
}

void PluginHost::handleKeyEvent(xcb_key_press_event_t const& event, bool isPress, PluginInstance& owner)
{
    KeyRouting::KeyEvent key;
    key.isPress = isPress;
    key.state = event.state;
    if (mXkbState != nullptr) {
        key.keySymbol = xkb_state_key_get_one_sym(mXkbState, event.detail);
    }
    key.noteInputEnabled = mComputerKeyboardNoteInputEnabled;
    key.keyWasForwarded = mPressedKeys.count(event.detail) != 0;

    if (std::optional<bool> capsLock = KeyRouting::capsLockState(key)) {
        owner.capsLockStateChanged(*capsLock);
    }
    // The Caps Lock report may have closed the editor.
    XcbPluginWindow* window = owner.getWindow();
    uint32_t const parent = window != nullptr ? window->getParentWindowId() : 0;
    switch (KeyRouting::route(key)) {
    case KeyRouting::Route::ToEditor:
        if (window != nullptr) {
            if (isPress) {
                window->onKeyPress(event);
            } else {
                window->onKeyRelease(event);
            }
        }
        break;
    case KeyRouting::Route::ToParent:
        if (isPress) {
            forwardKeyPress(parent, event);
        } else {
            forwardKeyRelease(parent, event);
        }
        break;
    }
}

void PluginHost::sendKeyEvent(uint32_t target, xcb_key_press_event_t const& event)
{
    // Window 0 would be the X server's PointerWindow: the key would land wherever the
    // pointer happens to be.
    if (target == XCB_NONE) {
        return;
    }
    xcb_key_press_event_t copy = event;
    copy.event = target;
    copy.child = XCB_NONE;
    xcb_send_event(mConnection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&copy));
    xcb_flush(mConnection);
}

void PluginHost::forwardKeyPress(uint32_t target, xcb_key_press_event_t const& event)
{
    // An editor without a parent (as the test action opens them) has nowhere to
    // forward to: the key is dropped, and its release is not waited for.
    if (target == XCB_NONE) {
        return;
    }
    mPressedKeys.insert(event.detail);
    sendKeyEvent(target, event);
}

void PluginHost::forwardKeyRelease(uint32_t target, xcb_key_release_event_t const& event)
{
    if (mPressedKeys.erase(event.detail) != 0) {
        sendKeyEvent(target, event);
    }
}

void PluginHost::handleClientMessage(xcb_client_message_event_t const& event)
{
    if (event.type == mWindowAtoms.wmProtocols) {
        uint32_t const protocol = event.data.data32[0];
        if (protocol == mWindowAtoms.netWmPing) {
            // EWMH: the pong goes back to the root window, owner or not.
            xcb_client_message_event_t reply = event;
            reply.response_type = XCB_CLIENT_MESSAGE;
            reply.window = mScreen->root;
            xcb_send_event(mConnection, 0, mScreen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<char const*>(&reply));
            xcb_flush(mConnection);
        } else if (protocol == mWindowAtoms.wmDeleteWindow) {
            if (PluginInstance* owner = findPluginWindow(event.window)) {
                owner->editorWindowClosed();
            }
        }
        return;
    }
    if (event.type == mWindowAtoms.xEmbed) {
        if (XcbPluginWindow* window = findEditorWindow(event.window)) {
            window->onXEmbedMessage(event);
        }
    }
}

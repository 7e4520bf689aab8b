// The editor behaviours of the VST2 test plug-in: a rect of any size (or none), an X
// child window inside the host's window with a connection of its own, the keys it is
// handed and the X key events its window receives, idle counts and the DPI-scaling
// capability. Kept per effect beside the plug-in's own state; the plug-in's dispatcher
// asks testVst2EditorDispatch first.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "support/vst2/TestVst2Editor.h"

namespace {

struct Editor {
    TestVst2EditorControls controls{};
    audioMasterCallback host = nullptr;
    xcb_connection_t* connection = nullptr;
};

std::mutex sMutex;
std::atomic<int32_t> sOpenWindows{0}; // of every effect in the process
std::map<AEffect*, Editor>& editors()
{
    static std::map<AEffect*, Editor> map;
    return map;
}

Editor& editorOf(AEffect* effect)
{
    std::lock_guard<std::mutex> lock(sMutex);
    auto [at, added] = editors().try_emplace(effect);
    if (added) {
        at->second.controls.rect = ERect{0, 0, 300, 400};
    }
    return at->second;
}

void append(char* lines, size_t size, std::string const& line)
{
    size_t const used = strnlen(lines, size);
    std::snprintf(lines + used, size - used, "%s\n", line.c_str());
}

void closeWindow(Editor& editor)
{
    if (editor.connection != nullptr) {
        xcb_destroy_window(editor.connection, editor.controls.editorWindow);
        xcb_flush(editor.connection);
        xcb_disconnect(editor.connection);
        editor.connection = nullptr;
        editor.controls.editorWindow = 0;
        --sOpenWindows;
    }
}

// A window of the rect's size (at least a pixel each way) inside the host's window.
void openWindow(Editor& editor, uint32_t parent)
{
    closeWindow(editor);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    ERect const& rect = editor.controls.rect;
    int32_t const width = int32_t{rect.right} - rect.left;
    int32_t const height = int32_t{rect.bottom} - rect.top;
    uint32_t const window = xcb_generate_id(connection);
    uint32_t const events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0,
                      static_cast<uint16_t>(width > 0 && width < 65536 ? width : 1),
                      static_cast<uint16_t>(height > 0 && height < 65536 ? height : 1), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(connection, window);
    // The host looks for this window as soon as effEditOpen returns.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    editor.connection = connection;
    editor.controls.editorWindow = window;
    ++sOpenWindows;
}

void readXKeys(Editor& editor)
{
    if (editor.connection == nullptr) {
        return;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(editor.connection)) {
        uint8_t const type = event->response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto const* key = reinterpret_cast<xcb_key_press_event_t const*>(event);
            append(editor.controls.xKeys, sizeof editor.controls.xKeys,
                   std::string(type == XCB_KEY_PRESS ? "press " : "release ") + std::to_string(key->detail));
        }
        free(event);
    }
}

} // namespace

bool testVst2EditorDispatch(AEffect* effect, audioMasterCallback host, int32_t opcode, int32_t index,
                            intptr_t value, void* ptr, float opt, intptr_t& answer)
{
    if (opcode == effClose) {
        std::lock_guard<std::mutex> lock(sMutex);
        auto at = editors().find(effect);
        if (at != editors().end()) {
            closeWindow(at->second);
            editors().erase(at);
        }
        return false; // the plug-in deletes itself
    }
    switch (opcode) {
    case effOpen: // the first call of every effect: the host is known from here on
    case effEditGetRect:
    case effEditOpen:
    case effEditClose:
    case effEditIdle:
    case effIdle:
    case effEditKeyDown:
    case effEditKeyUp:
    case effCanDo:
        break;
    default:
        // Not the editor's: the audio thread's calls take no lock here.
        return false;
    }
    Editor& editor = editorOf(effect);
    editor.host = host;
    TestVst2EditorControls& controls = editor.controls;
    answer = 0;
    switch (opcode) {
    case effEditGetRect:
        *static_cast<ERect**>(ptr) = controls.rectNull ? nullptr : &controls.rect;
        answer = controls.rectNull ? 0 : 1;
        return true;
    case effEditOpen:
        ++controls.opens;
        controls.parentWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
        openWindow(editor, controls.parentWindow);
        answer = 1;
        return true;
    case effEditClose:
        ++controls.closes;
        closeWindow(editor);
        return true;
    case effEditIdle:
        ++controls.editIdles;
        readXKeys(editor);
        return true;
    case effIdle:
        ++controls.idles;
        return true;
    case effEditKeyDown:
    case effEditKeyUp: {
        char opts[32];
        std::snprintf(opts, sizeof opts, "%g", static_cast<double>(opt));
        append(controls.keys, sizeof controls.keys,
               std::string(opcode == effEditKeyDown ? "down " : "up ") + std::to_string(index) + " " +
                   std::to_string(value) + " " + opts);
        answer = controls.keyAnswer;
        return true;
    }
    case effCanDo:
        if (ptr != nullptr && std::strcmp(static_cast<char const*>(ptr), "supportsViewDpiScaling") == 0) {
            answer = controls.dpiScalingAnswer;
            return true;
        }
        return false;
    default:
        return false;
    }
}

extern "C" {

__attribute__((visibility("default"))) TestVst2EditorControls* testVst2Editor(void* effect)
{
    return &editorOf(static_cast<AEffect*>(effect)).controls;
}

__attribute__((visibility("default"))) intptr_t testVst2CallHost(void* effect, int32_t opcode, int32_t index,
                                                                 intptr_t value, void* ptr, float opt)
{
    Editor& editor = editorOf(static_cast<AEffect*>(effect));
    return editor.host == nullptr ? 0 : editor.host(static_cast<AEffect*>(effect), opcode, index, value, ptr, opt);
}

__attribute__((visibility("default"))) int32_t testVst2OpenEditorWindows()
{
    return sOpenWindows.load();
}

} // extern "C"

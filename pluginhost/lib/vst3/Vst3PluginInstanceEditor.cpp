// The view and controller queries, the editor, note names, the main-thread idle pass
// and the run loop of a VST3 instance.
#include <cstdint>
#include <string>

#include "base/core/StringBuilder.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/window/PluginWindow.h"
#include "vst3/Vst3Host.h"
#include "vst3/Vst3PluginInstance.h"
#include "vst3/Vst3Result.h"
#include "vst3/Vst3RunLoop.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using Steinberg::IPtr;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::owned;
using Steinberg::tresult;
using Steinberg::ViewRect;

namespace {

// The platform type of an X11 window id handed to IPlugView::attached.
constexpr char const* X11_EMBED_WINDOW_ID = "X11EmbedWindowID";

// The modifier word of the editor window: bit 0 Shift, bit 1 the command key, bit 3 Alt.
constexpr uint16_t SHIFT_BIT = 1u << 0;
constexpr uint16_t COMMAND_BIT = 1u << 1;
// Bit 2 is not mapped, so a modifier word with only that bit set reaches the view as 0.
constexpr uint16_t ALT_BIT = 1u << 3;
// The VST3 modifier bits of key events (the installed interfaces do not name them).
constexpr Steinberg::int16 kShiftKey = 1;
constexpr Steinberg::int16 kAlternateKey = 2;
constexpr Steinberg::int16 kCommandKey = 4;

// Widths and heights in 64 bits: a plug-in's rectangle may hold any int32 values.
int64_t widthOf(ViewRect const& rect)
{
    // The left operand is widened before the subtraction: right 2147483647 and left -1 give
    // 2147483648, which an int32 could not hold.
    return static_cast<int64_t>(rect.right) - rect.left;
}

int64_t heightOf(ViewRect const& rect)
{
    return static_cast<int64_t>(rect.bottom) - rect.top;
}

bool isValidSide(int64_t side)
{
    // Both limits are themselves allowed. A rectangle with swapped edges gives a negative side and
    // fails here as long as the minimum is not negative.
    return side >= PluginWindow::MIN_SIZE && side <= PluginWindow::MAX_SIZE;
}

// The rectangle's size when both sides are sizes an editor may have.
bool takeValidSize(ViewRect const& rect, int32_t& width, int32_t& height)
{
    int64_t const w = widthOf(rect);
    int64_t const h = heightOf(rect);
    // Both sides are checked before either output is written, so a refused rectangle leaves the
    // caller's width and height untouched. Callers rely on this to keep their earlier values.
    if (!isValidSide(w) || !isValidSide(h)) {
        return false;
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

// The two words order their bits differently, so each is translated by itself: Shift with Alt
// comes in as 1 + 8 = 9 and leaves as 1 + 2 = 3, Shift with the command key comes in as 3 and
// leaves as 5.
Steinberg::int16 toVst3Modifiers(uint16_t modifiers)
{
    Steinberg::int16 result = 0;
    if ((modifiers & SHIFT_BIT) != 0) {
        result |= kShiftKey;
    }
    if ((modifiers & ALT_BIT) != 0) {
        result |= kAlternateKey;
    }
    if ((modifiers & COMMAND_BIT) != 0) {
        result |= kCommandKey;
    }
    return result;
}

} // namespace

// --- View creation and questions ---------------------------------------------------------------------

IPtr<Steinberg::IPlugView> Vst3PluginInstance::createView()
{
    IPtr<Steinberg::IPlugView> view;
    if (!mController) {
        return view;
    }
    // createView returns a reference that the caller owns; owned adopts it without adding another.
    // The attempts that follow run only while there is still no view: a null type name, then the
    // controller itself, then the component itself.
    view = owned(mController->createView(Steinberg::Vst::ViewType::kEditor));
    if (!view) {
        view = owned(mController->createView(nullptr));
    }
    if (!view) {
        queryInto(view, mController);
    }
    if (!view) {
        queryInto(view, mComponent);
    }
    if (view) {
        // The frame is set here, before attachEditor can run, so the view can already ask for a
        // resize while it is being attached.
        view->setFrame(mHost != nullptr ? static_cast<Steinberg::IPlugFrame*>(mHost) : nullptr);
        // A side effect that supportsEditorDpiScaling and setEditorContentScaleFactor depend on:
        // scaling support is known only once a view has been created.
        queryInto(mContentScaleSupport, view);
    }
    return view;
}

bool Vst3PluginInstance::hasEditor()
{
    if (!mController) {
        return false;
    }
    // Asking creates the view and keeps it, so a later createEditor reuses it. It stays until
    // closeEditor, even if no window is ever opened.
    if (!mView) {
        mView = createView();
    }
    return mView != nullptr;
}

bool Vst3PluginInstance::supportsEditorDpiScaling()
{
    // The answer comes from the view, so one is made first. Without a controller createView
    // returns null and the answer is no.
    if (!mView) {
        mView = createView();
    }
    return mContentScaleSupport != nullptr;
}

bool Vst3PluginInstance::isEditorResizable()
{
    return mView && mView->canResize() == kResultTrue;
}

bool Vst3PluginInstance::constrainEditorSize(int32_t& width, int32_t& height)
{
    if (!mView) {
        return false;
    }
    ViewRect rect(0, 0, width, height);
    if (mView->checkSizeConstraint(&rect) != kResultTrue) {
        return false;
    }
    // A constrained size no window can have leaves the size as it was.
    return takeValidSize(rect, width, height);
}

void Vst3PluginInstance::checkEditorSize(int32_t& width, int32_t& height)
{
    if (!mView) {
        return;
    }
    ViewRect rect(0, 0, width, height);
    tresult const constrained = mView->checkSizeConstraint(&rect);
    tresult const resizable = mView->canResize();
    // The constrained size counts only if the view confirmed it and did not say that it is fixed.
    // Only kResultFalse means fixed here; another code, such as kNotImplemented, lets the
    // constrained size stand.
    if (constrained != kResultTrue || resizable == kResultFalse) {
        // The constraint call may have altered the rectangle, so the view's own size is read into
        // a fresh one. If that fails too, the caller's size stays.
        rect = ViewRect();
        if (mView->getSize(&rect) != kResultOk) {
            return;
        }
    }
    takeValidSize(rect, width, height);
}

void Vst3PluginInstance::setEditorSize(int32_t width, int32_t height)
{
    if (mView) {
        ViewRect rect(0, 0, width, height);
        // The result is ignored here, while resizePlugin makes the same call, logs the result and
        // reports it to its caller.
        mView->onSize(&rect);
    }
}

// --- Editor events ------------------------------------------------------------------------------------

bool Vst3PluginInstance::onEditorWheel(float distance)
{
    return mView && mView->onWheel(distance) == kResultTrue;
}

bool Vst3PluginInstance::onEditorKeyDown(uint16_t key, int16_t keyCode, uint16_t modifiers)
{
    return mView && mView->onKeyDown(static_cast<Steinberg::char16>(key), keyCode, toVst3Modifiers(modifiers)) ==
                        kResultTrue;
}

bool Vst3PluginInstance::onEditorKeyUp(uint16_t key, int16_t keyCode, uint16_t modifiers)
{
    return mView &&
           mView->onKeyUp(static_cast<Steinberg::char16>(key), keyCode, toVst3Modifiers(modifiers)) == kResultTrue;
}

bool Vst3PluginInstance::onEditorFocus(bool focus)
{
    return mView && mView->onFocus(focus) == kResultTrue;
}

// VST3 editors get their idle time through the run loop.
bool Vst3PluginInstance::needsEditorIdle() { return false; }
void Vst3PluginInstance::onEditorIdle() {}

// --- Controller queries -------------------------------------------------------------------------------

double Vst3PluginInstance::getParameterValueFromText(PluginParameterInfo& parameter, String const& text)
{
    if (!mController) {
        throw PluginException(
            "VST 3 plug-in does not have an edit controller so cannot determine parameter value from text");
    }
    // The interface takes a pointer to non-const characters, so the plug-in is handed this local
    // copy and not the caller's string.
    std::u16string units = text.getUTF16LEString();
    units.push_back(u'\0');
    Steinberg::Vst::ParamValue value = 0.0;
    // A failure throws instead of returning a default, because every number from 0 to 1 is a valid
    // answer and 0.0 could not be told from an error.
    if (mController->getParamValueByString(parameter.mId, reinterpret_cast<Steinberg::Vst::TChar*>(units.data()),
                                           value) != kResultOk) {
        throw PluginException("Could not get parameter value from string");
    }
    // Written so that NaN fails too.
    if (!(value >= 0.0 && value <= 1.0)) {
        throw PluginException("Plug-in normalized value from text is not in the range 0...1");
    }
    return value;
}

// Walks the plug-in's list until an entry has the wanted type. The plug-in writes into info for
// each entry it is asked about, so after a false return info may hold some other type and must not
// be used.
bool Vst3PluginInstance::findNoteExpressionInfo(int32_t busIndex, int16_t channel, uint32_t typeId,
                                                Steinberg::Vst::NoteExpressionTypeInfo& info)
{
    if (!mNoteExpressionController) {
        return false;
    }
    // A count of zero or below simply skips the loop and gives false.
    Steinberg::int32 const count = mNoteExpressionController->getNoteExpressionCount(busIndex, channel);
    for (Steinberg::int32 i = 0; i < count; ++i) {
        if (mNoteExpressionController->getNoteExpressionInfo(busIndex, channel, i, info) == kResultOk &&
            info.typeId == typeId) {
            return true;
        }
    }
    return false;
}

bool Vst3PluginInstance::supportsNoteExpressionType(int32_t busIndex, int16_t channel, uint32_t typeId)
{
    Steinberg::Vst::NoteExpressionTypeInfo info{};
    return findNoteExpressionInfo(busIndex, channel, typeId, info);
}

bool Vst3PluginInstance::supportsNoteExpressions()
{
    // One supported type out of volume, pan, tuning and brightness is enough. Only bus 0, channel
    // 0 is asked, so support on another bus or channel alone does not count.
    for (uint32_t const type : {Steinberg::Vst::kVolumeTypeID, Steinberg::Vst::kPanTypeID,
                                Steinberg::Vst::kTuningTypeID, Steinberg::Vst::kBrightnessTypeID}) {
        if (supportsNoteExpressionType(0, 0, type)) {
            return true;
        }
    }
    return false;
}

// --- Main-thread idle ---------------------------------------------------------------------------------

void Vst3PluginInstance::onMainThreadIdle()
{
    PluginInstance::onMainThreadIdle();
    // The audio thread wrote channel and controller before it set the flag.
    if (mMidiLearn && mLiveMidiControllerPending.load(std::memory_order_acquire)) {
        // The slot is read before the flag is cleared. queueLiveMidiControllerInput drops input
        // while the flag is set, so the audio thread cannot overwrite channel and controller
        // during this call.
        mMidiLearn->onLiveMIDIControllerInput(0, mLiveMidiChannel, mLiveMidiController);
        mLiveMidiControllerPending.exchange(false, std::memory_order_acq_rel);
    }
    deliverProcessorToEditorUpdates();
}

// --- The editor ---------------------------------------------------------------------------------------

bool Vst3PluginInstance::prefersFloatingEditor() { return false; }
bool Vst3PluginInstance::openFloatingEditor(uint32_t) { return false; }
void Vst3PluginInstance::setFloatingEditorTitle(String const&) {}

bool Vst3PluginInstance::createEditor()
{
    // A view that hasEditor or a scaling query created earlier is used again.
    if (!mView) {
        mView = createView();
    }
    return mView != nullptr;
}

void Vst3PluginInstance::setEditorContentScaleFactor(double factor)
{
    if (mContentScaleSupport) {
        mContentScaleSupport->setContentScaleFactor(static_cast<float>(factor));
    }
}

bool Vst3PluginInstance::getPluginSize(int32_t& width, int32_t& height)
{
    // Both start at zero and takeValidSize writes only on success, so every failing path reports 0
    // by 0.
    width = 0;
    height = 0;
    if (!mView) {
        return false;
    }
    ViewRect rect(0, 0, 0, 0);
    if (logVst3Result(mView->getSize(&rect), "Vst3PluginInstance::getPluginSize") != kResultOk) {
        return false;
    }
    if (!takeValidSize(rect, width, height)) {
        // The message uses the 64-bit sides, so a size outside the int32 range is logged as it is.
        logError(String(StringBuilder("IPlugView::getSize returned invalid size: ")
                            .append(widthOf(rect))
                            .append(", ")
                            .append(heightOf(rect))));
        return false;
    }
    return true;
}

bool Vst3PluginInstance::attachEditor()
{
    PluginWindow* const window = getEditorWindow();
    if (!mView || window == nullptr) {
        return false;
    }
    // The X11 window id itself travels as the pointer value. It is widened through uintptr_t and
    // is not an address to dereference.
    void* const parent = reinterpret_cast<void*>(static_cast<uintptr_t>(window->getWindowId()));
    return mView->attached(parent, X11_EMBED_WINDOW_ID) == kResultOk;
}

bool Vst3PluginInstance::resizePlugin(int32_t width, int32_t height)
{
    if (!mView) {
        return false;
    }
    ViewRect rect(0, 0, width, height);
    return logVst3Result(mView->onSize(&rect), "Vst3PluginInstance::resizePlugin") == kResultOk;
}

void Vst3PluginInstance::closeEditor()
{
    if (mView) {
        // A view that was never attached (a question asked before any opening) is not
        // told it was removed.
        if (getEditorWindow() != nullptr) {
            mView->removed();
        }
        mView = nullptr;
    }
    // This interface was queried from the view just let go, so it is dropped along with it; the
    // next createView queries it again.
    mContentScaleSupport = nullptr;
    deleteEditorWindow();
    setFloatingEditorOpen(false);
}

void Vst3PluginInstance::requestWindowResize(int32_t width, int32_t height)
{
    if (isMainThread()) {
        resizeEditorWindow(width, height);
        return;
    }
    // The posted work holds a reference to the instance, and shutdown is checked only when it
    // runs, since it may begin while the request waits.
    SmartPtr<Vst3PluginInstance> const self(this);
    getPluginHost()->postToMainThread([self, width, height] {
        if (!self->isShuttingDown()) {
            self->resizeEditorWindow(width, height);
        }
    });
}

// --- Note names ---------------------------------------------------------------------------------------

String Vst3PluginInstance::getNoteName(int32_t, int32_t key)
{
    if (!mUnitInfo) {
        return String();
    }
    // Read on demand, because the last source below uses the root unit's program list.
    if (!mProgramListInfoRead) {
        readProgramListInfo();
    }
    struct Source {
        Steinberg::Vst::ProgramListID list;
        Steinberg::int32 program;
    };
    // Pairs of program list and program, tried in this order until one has a name for the key:
    // list 0, then no list, then the root unit's list with the current program.
    Source const sources[] = {{0, 0}, {Steinberg::Vst::kNoProgramListId, 0}, {mRootUnitInfo.programListId, mCurrentProgram}};
    for (Source const& source : sources) {
        Steinberg::Vst::String128 name = {};
        if (mUnitInfo->getProgramPitchName(source.list, source.program, static_cast<Steinberg::int16>(key), name) ==
            kResultOk) {
            name[127] = 0; // a name filling the buffer ends there
            return String(reinterpret_cast<unsigned short const*>(name));
        }
    }
    return String();
}

// --- The run loop ---------------------------------------------------------------------------------------

tresult Vst3PluginInstance::registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                 Steinberg::Linux::FileDescriptor fd)
{
    // The run loop object lasts only for this call; it works on the instance's own handler, timer
    // and fault members, so a later call meets the same state. The three methods below do the
    // same.
    return Vst3RunLoop(*this, mEventHandlers, mTimers, mRunLoopFaults).registerEventHandler(handler, fd);
}

tresult Vst3PluginInstance::unregisterEventHandler(Steinberg::Linux::IEventHandler* handler)
{
    return Vst3RunLoop(*this, mEventHandlers, mTimers, mRunLoopFaults).unregisterEventHandler(handler);
}

tresult Vst3PluginInstance::registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                          Steinberg::Linux::TimerInterval milliseconds)
{
    return Vst3RunLoop(*this, mEventHandlers, mTimers, mRunLoopFaults).registerTimer(handler, milliseconds);
}

tresult Vst3PluginInstance::unregisterTimer(Steinberg::Linux::ITimerHandler* handler)
{
    return Vst3RunLoop(*this, mEventHandlers, mTimers, mRunLoopFaults).unregisterTimer(handler);
}

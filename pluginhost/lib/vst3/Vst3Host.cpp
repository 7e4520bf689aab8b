/*
 * Answers the calls a VST3 plug-in makes on its host: parameter edits, restart requests, view
 * resizing, channel information, event handlers and timers. Calls that need the instance go
 * through withInstance, which locks mMutex, looks up mInstance and turns exceptions into a result
 * code; createContextMenu does this by hand. detach takes the same lock, so it waits for a call
 * running on another thread. Work for the main thread runs at once when already there and is
 * otherwise posted, with a reference that keeps its target alive.
 */
#include "vst3/Vst3Host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/SmartPtr.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "vst3/Vst3AttributeList.h"
#include "vst3/Vst3HostInstance.h"
#include "vst3/Vst3Message.h"

using base::core::String;
using base::core::StringBuilder;
using Steinberg::FIDString;
using Steinberg::int32;
using Steinberg::kInternalError;
using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kNotImplemented;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::tresult;
using Steinberg::Vst::ParamID;

namespace {

constexpr char const* HOST_NAME = "Tonvik Studio";
// The cube root of 2: the volume gain 2·v³ back to v.
constexpr double CUBE_ROOT_OF_TWO = 1.259921049894873;

// The position in this table is the index handed to PluginInstance for reading, setting and
// editing a channel value, so the two orders must agree. VOLUME and FIRST_SEND_LEVEL are positions
// too: sendlevel3 is 4 + 3 = 7. With a CHANNEL_VALUE_COUNT above these twelve names the rest would
// be null, which idEquals would hand to strcmp.
constexpr char const* CHANNEL_PARAMETER_IDS[PluginInstance::CHANNEL_VALUE_COUNT] = {
    "volume",     "pan",        "mute",       "solo",       "sendlevel0", "sendlevel1",
    "sendlevel2", "sendlevel3", "sendlevel4", "sendlevel5", "sendlevel6", "sendlevel7",
};
constexpr int32_t VOLUME = 0;
constexpr int32_t FIRST_SEND_LEVEL = 4;

// A null id from the plug-in matches no name, so the callers give their answer for an unknown id
// and strcmp is not reached.
bool idEquals(FIDString id, char const* name)
{
    return id != nullptr && std::strcmp(id, name) == 0;
}

// Null matches nothing, which makes queryInterface end in kNoInterface.
bool iidEquals(Steinberg::TUID const iid, Steinberg::FUID const& other)
{
    return iid != nullptr && Steinberg::FUnknownPrivate::iidEqual(iid, other.toTUID());
}

// A plug-in's missing id counts as sixteen zero bytes.
bool iidOrZeroEquals(Steinberg::TUID const iid, Steinberg::FUID const& other)
{
    static Steinberg::TUID const zero = {};
    return Steinberg::FUnknownPrivate::iidEqual(iid != nullptr ? iid : zero, other.toTUID());
}

// Out-references arrive as pointers, and a plug-in may pass null; the address is
// laundered so that the compiler cannot assume otherwise.
template <class T>
bool isNullReference(T& reference)
{
    T* address = &reference;
    asm("" : "+r"(address));
    return address == nullptr;
}

} // namespace

// Takes over the caller's reference to `attributes`: none is added here, and the destructor
// releases one. Without a list the host makes its own; when memory runs out the member stays null,
// which the destructor and queryInterface test for.
Vst3Host::Vst3Host(Vst3HostInstance* instance, Steinberg::Vst::IAttributeList* attributes)
    : mInstance(instance),
      mAttributes(attributes != nullptr ? attributes : new (std::nothrow) Vst3AttributeList())
{
}

Vst3Host::~Vst3Host()
{
    if (mAttributes != nullptr) {
        mAttributes->release();
    }
}

// Waits until a withInstance body on another thread has returned, so that the instance is not cut
// off halfway through a call. Calls that come later find null and give their detached answer.
void Vst3Host::detach()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mInstance.store(nullptr);
}

// The match is exact, case included. An unknown or null id gives -1, which the context calls
// answer with kNotImplemented.
int32_t Vst3Host::getChannelParameterIndex(FIDString id)
{
    for (int32_t index = 0; index < PluginInstance::CHANNEL_VALUE_COUNT; ++index) {
        if (idEquals(id, CHANNEL_PARAMETER_IDS[index])) {
            return index;
        }
    }
    return -1;
}

char const* Vst3Host::getChannelParameterId(int32_t index)
{
    return index >= 0 && index < PluginInstance::CHANNEL_VALUE_COUNT ? CHANNEL_PARAMETER_IDS[index] : nullptr;
}

String Vst3Host::formatValue(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    StringBuilder builder(text);
    // %g writes a whole number without a point: 2 prints as "2" and becomes "2.0", while 1.5 stays
    // as it is.
    if (std::strchr(text, '.') == nullptr) {
        builder.append(".0");
    }
    return String(builder);
}

// --- FUnknown ----------------------------------------------------------------------------------

tresult PLUGIN_API Vst3Host::queryInterface(Steinberg::TUID const iid, void** object)
{
    if (object == nullptr) {
        return kInvalidArgument;
    }
    // Each cast selects the base whose virtual table the plug-in expects. The void pointer carries
    // no type, so a plain `this` would lead it to the wrong table.
    void* face = nullptr;
    if (iidEquals(iid, Steinberg::Vst::IAttributeList::iid)) {
        // The host's own list, counted on its own.
        if (mAttributes != nullptr) {
            mAttributes->addRef();
            *object = mAttributes;
            return kResultOk;
        }
    } else if (iidEquals(iid, Steinberg::Vst::IPlugInterfaceSupport::iid)) {
        face = static_cast<Steinberg::Vst::IPlugInterfaceSupport*>(this);
    } else if (iidEquals(iid, Steinberg::Vst::IComponentHandler::iid)) {
        face = static_cast<Steinberg::Vst::IComponentHandler*>(this);
    } else if (iidEquals(iid, Steinberg::Vst::IComponentHandler2::iid)) {
        face = static_cast<Steinberg::Vst::IComponentHandler2*>(this);
    } else if (iidEquals(iid, Steinberg::Vst::IComponentHandler3::iid)) {
        face = static_cast<Steinberg::Vst::IComponentHandler3*>(this);
    } else if (iidEquals(iid, Steinberg::Vst::IHostApplication::iid)) {
        face = static_cast<Steinberg::Vst::IHostApplication*>(this);
    } else if (iidEquals(iid, Presonus::IContextInfoProvider::iid) ||
               iidEquals(iid, Presonus::IContextInfoProvider2::iid) ||
               iidEquals(iid, Presonus::IContextInfoProvider3::iid)) {
        // One pointer serves all three versions, because each later interface extends the one
        // before.
        face = static_cast<Presonus::IContextInfoProvider3*>(this);
    } else if (iidEquals(iid, Steinberg::FUnknown::iid)) {
        // Several bases derive from FUnknown, so the cast has to go through one of them. It must
        // stay the same one, since plug-ins may compare FUnknown pointers to tell objects apart.
        face = static_cast<Steinberg::Vst::IHostApplication*>(this);
    } else if (iidEquals(iid, Steinberg::IPlugFrame::iid)) {
        face = static_cast<Steinberg::IPlugFrame*>(this);
    } else if (iidEquals(iid, Steinberg::Linux::IRunLoop::iid)) {
        face = static_cast<Steinberg::Linux::IRunLoop*>(this);
    }
    // Reached with null for an unknown id, and also for IAttributeList when the host has no list.
    if (face == nullptr) {
        *object = nullptr;
        return kNoInterface;
    }
    addRef();
    *object = face;
    return kResultOk;
}

Steinberg::uint32 PLUGIN_API Vst3Host::addRef()
{
    return static_cast<Steinberg::uint32>(mRefCount.fetch_add(1) + 1);
}

Steinberg::uint32 PLUGIN_API Vst3Host::release()
{
    // The count is kept in a local because the members are gone after the delete. As the
    // subtraction is atomic, just one caller sees 0.
    int32_t const count = mRefCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return static_cast<Steinberg::uint32>(count);
}

// --- IHostApplication and IPlugInterfaceSupport -------------------------------------------------

tresult PLUGIN_API Vst3Host::getName(Steinberg::Vst::String128 name)
{
    if (name == nullptr) {
        return kInvalidArgument;
    }
    // The 128 counts UTF-16 units, the length of a String128, and not bytes.
    String(HOST_NAME).copyUTF16(reinterpret_cast<unsigned short*>(name), 128);
    return kResultOk;
}

// Makes a message or an attribute list, and only when the class id and the interface id name the
// same type. A failed allocation leaves null in *object, which the last line turns into
// kOutOfMemory; for other ids the answer is kResultFalse, also with null.
tresult PLUGIN_API Vst3Host::createInstance(Steinberg::TUID classId, Steinberg::TUID iid, void** object)
{
    if (object == nullptr) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (iidOrZeroEquals(classId, Steinberg::Vst::IMessage::iid) &&
        iidOrZeroEquals(iid, Steinberg::Vst::IMessage::iid)) {
        *object = static_cast<Steinberg::Vst::IMessage*>(new (std::nothrow) Vst3Message());
    } else if (iidOrZeroEquals(classId, Steinberg::Vst::IAttributeList::iid) &&
               iidOrZeroEquals(iid, Steinberg::Vst::IAttributeList::iid)) {
        *object = static_cast<Steinberg::Vst::IAttributeList*>(new (std::nothrow) Vst3AttributeList());
    } else {
        return kResultFalse;
    }
    return *object != nullptr ? kResultOk : Steinberg::kOutOfMemory;
}

// Asks queryInterface itself, so the answer cannot drift from what the host really hands out.
tresult PLUGIN_API Vst3Host::isPlugInterfaceSupported(Steinberg::TUID const iid)
{
    void* object = nullptr;
    if (queryInterface(iid, &object) != kResultOk) {
        return kResultFalse;
    }
    // The successful query added a reference, to the host or to its attribute list, and it has to
    // be given back through the same pointer. The cast from void relies on FUnknown being at the
    // start of each interface.
    static_cast<Steinberg::FUnknown*>(object)->release();
    return kResultTrue;
}

// --- Instance access ----------------------------------------------------------------------------

tresult Vst3Host::withInstance(tresult detached, std::function<tresult(Vst3HostInstance&)> const& body)
{
    // Held for the whole body and not just the lookup, so that detach cannot finish in between.
    // The lock has to be recursive: a body may call the plug-in, which may call the host again on
    // the same thread, as onSize in resizeView can. A body must not wait for the main thread,
    // which may itself be waiting for this lock.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    Vst3HostInstance* instance = mInstance.load();
    if (instance == nullptr) {
        return detached;
    }
    // An exception must not unwind into the plug-in's code, so it is logged and the plug-in gets
    // kInternalError.
    try {
        return body(*instance);
    } catch (base::core::Exception const& exception) {
        base::core::logError(String(StringBuilder("VST 3 host call failed: ").append(exception.getMessage())));
    } catch (std::exception const& exception) {
        base::core::logError(String(StringBuilder("VST 3 host call failed: ").append(exception.what())));
    }
    return kInternalError;
}

// On the main thread the work is done before this returns; from another thread it is only queued,
// so a caller cannot count on its effect yet.
void Vst3Host::onMainThread(PluginInstance& instance, std::function<void(PluginInstance&)> work)
{
    if (instance.isMainThread()) {
        work(instance);
        return;
    }
    // The reference keeps the object in memory until the work runs, but not in working order: an
    // instance that has been shut down by then is skipped.
    base::core::SmartPtr<PluginInstance> held(&instance);
    instance.getPluginHost()->postToMainThread([held, work = std::move(work)] {
        if (held->getState() != PluginInstance::STATE_SHUT_DOWN) {
            work(*held);
        }
    });
}

// `fault` selects the entry of mFaultReported that goes along with the message, so each kind is
// tracked on its own. No lock is taken here; the calls in the methods below are made inside
// withInstance. Once the host is detached the message is dropped.
void Vst3Host::reportFault(Fault fault, String const& message, bool force)
{
    Vst3HostInstance* instance = mInstance.load();
    if (instance != nullptr) {
        instance->getPluginInstance().pluginMisbehaving(mFaultReported[fault], message, force);
    }
}

// --- IComponentHandler ----------------------------------------------------------------------------

tresult PLUGIN_API Vst3Host::beginEdit(ParamID id)
{
    return editGesture(Gesture::BEGIN, id, 0.0);
}

tresult PLUGIN_API Vst3Host::performEdit(ParamID id, Steinberg::Vst::ParamValue value)
{
    return editGesture(Gesture::PERFORM, id, value);
}

tresult PLUGIN_API Vst3Host::endEdit(ParamID id)
{
    return editGesture(Gesture::END, id, 0.0);
}

// The common path of the three edit calls: check the value, report the audio thread, move to the
// main thread, then find the parameter and forward the gesture. Off the main thread it posts
// itself and answers kResultOk at once, so the checks for a loading preset and a bad id happen in
// the second pass, whose result does not reach the plug-in. If the host is detached by then, that
// pass does nothing.
tresult Vst3Host::editGesture(Gesture gesture, ParamID id, double value)
{
    return withInstance(kResultOk, [&](Vst3HostInstance& vst3Instance) -> tresult {
        PluginInstance& instance = vst3Instance.getPluginInstance();
        // The negated range also catches NaN, for which both comparisons are false. Otherwise 1.2
        // becomes 1.0 and -0.1 becomes 0.0. As this precedes the posting, the second pass gets a
        // value in range and does not report it again.
        if (gesture == Gesture::PERFORM && !(value >= 0.0 && value <= 1.0)) {
            reportFault(FAULT_PERFORM_EDIT_INVALID_VALUE,
                        String(StringBuilder("IComponentHandler::performEdit() was called with an invalid value: ")
                                   .append(formatValue(value))
                                   .append(" the value must be normalized, [0..1]")));
            // No value can stand for a NaN: the edit is dropped.
            if (std::isnan(value)) {
                return kInvalidArgument;
            }
            value = value < 0.0 ? 0.0 : 1.0;
        }
        // The wrong thread is only reported; the gesture is not refused and goes on to the thread
        // test below.
        if (instance.isAudioThread()) {
            switch (gesture) {
            case Gesture::BEGIN:
                reportFault(FAULT_BEGIN_EDIT_ON_AUDIO_THREAD,
                            "IComponentHandler::beginEdit() was called on the AudioThread while it should be called "
                            "on the MainThread! This is really bad and can cause audio drop outs.");
                break;
            case Gesture::PERFORM:
                reportFault(FAULT_PERFORM_EDIT_ON_AUDIO_THREAD,
                            String(StringBuilder("IComponentHandler::performEdit(")
                                       .append(static_cast<unsigned int>(id))
                                       .append(", ")
                                       .append(formatValue(value))
                                       .append(" was called on the AudioThread while it should be called on the "
                                               "MainThread! This is really bad and can cause audio drop outs.")));
                break;
            case Gesture::END:
                reportFault(FAULT_END_EDIT_ON_AUDIO_THREAD,
                            "IComponentHandler::endEdit() was called on the AudioThread while it should be called on "
                            "the MainThread! This is really bad and can cause audio drop outs.");
                break;
            }
        }
        if (!instance.isMainThread()) {
            // The posted call holds the host, which may be detached by the time it runs.
            addRef();
            // Owns the reference added above. The deleter gives it back when the last copy of the
            // posted function is destroyed, whether or not that function ran.
            std::shared_ptr<Vst3Host> const held(this, [](Vst3Host* host) { host->release(); });
            instance.getPluginHost()->postToMainThread(
                [held, gesture, id, value] { held->editGesture(gesture, id, value); });
            return kResultOk;
        }
        char const* const operation = gesture == Gesture::BEGIN     ? "beginEdit"
                                      : gesture == Gesture::PERFORM ? "performEdit"
                                                                    : "endEdit";
        // Gestures that arrive while a state is being restored are dropped, yet answered with
        // kResultOk. The test follows the thread switch, so for a posted gesture it is the state
        // at that later moment that counts.
        if (instance.isLoadingPreset() || instance.isRestoringFromUndo()) {
            Fault const fault = gesture == Gesture::BEGIN     ? FAULT_BEGIN_EDIT_DURING_SET_STATE
                                : gesture == Gesture::PERFORM ? FAULT_PERFORM_EDIT_DURING_SET_STATE
                                                              : FAULT_END_EDIT_DURING_SET_STATE;
            reportFault(fault, String(StringBuilder("IComponentHandler::")
                                          .append(operation)
                                          .append("() was called during IComponent::setState(), ignoring")));
            return kResultOk;
        }
        // Ids are the plug-in's own numbers and need not be positions, so the instance is given
        // both. An unknown id has a negative index; its report is the one here that passes true
        // for `force`.
        int32_t const index = vst3Instance.getParameterIndexById(id);
        if (index < 0) {
            Fault const fault = gesture == Gesture::BEGIN     ? FAULT_BEGIN_EDIT_INVALID_ID
                                : gesture == Gesture::PERFORM ? FAULT_PERFORM_EDIT_INVALID_ID
                                                              : FAULT_END_EDIT_INVALID_ID;
            reportFault(fault,
                        String(StringBuilder("IComponentHandler::")
                                   .append(operation)
                                   .append("() was called with an invalid parameter ID: ")
                                   .append(static_cast<unsigned int>(id))),
                        true);
            return kInvalidArgument;
        }
        switch (gesture) {
        case Gesture::BEGIN:
            instance.pluginBeginEditParameter(index, id);
            break;
        case Gesture::PERFORM:
            instance.pluginChangedNormalizedValue(index, id, value);
            break;
        case Gesture::END:
            instance.pluginEndEditParameter(index, id);
            break;
        }
        return kResultOk;
    });
}

// RELOAD_COMPONENT sets off every reaction below, on top of the flag each one has of its own. A
// call from the audio thread is reported but still handled. The latency change and the bus name
// mark are moved to the main thread, while the other notifications are made on the calling thread.
tresult PLUGIN_API Vst3Host::restartComponent(int32 flags)
{
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        PluginInstance& instance = vst3Instance.getPluginInstance();
        if (instance.isAudioThread()) {
            reportFault(FAULT_RESTART_ON_AUDIO_THREAD,
                        "IComponentHandler::restartComponent() cannot be called from the audio thread");
        }
        if ((flags & (RELOAD_COMPONENT | IO_CHANGED)) != 0) {
            instance.ioBusesChanged();
        }
        if ((flags & (RELOAD_COMPONENT | LATENCY_CHANGED)) != 0) {
            onMainThread(instance, [](PluginInstance& target) { target.latencyChanged(); });
        }
        if ((flags & (RELOAD_COMPONENT | IO_TITLES_CHANGED)) != 0) {
            if (instance.isMainThread()) {
                vst3Instance.markIoBusNamesChanged();
            } else {
                // The mark is main-thread state; the posted call finds the instance
                // through the host, as it may be detached by then.
                addRef();
                std::shared_ptr<Vst3Host> const held(this, [](Vst3Host* host) { host->release(); });
                instance.getPluginHost()->postToMainThread([held] {
                    held->withInstance(kResultOk, [](Vst3HostInstance& target) {
                        target.markIoBusNamesChanged();
                        return kResultOk;
                    });
                });
            }
        }
        // Changed titles have no notification of their own and share the one for values.
        // parameterListChanged is kept for a new MIDI assignment or a full reload.
        if ((flags & (RELOAD_COMPONENT | PARAM_VALUES_CHANGED | PARAM_TITLES_CHANGED)) != 0) {
            instance.parameterValuesChanged();
        }
        if ((flags & (RELOAD_COMPONENT | MIDI_CC_ASSIGNMENT_CHANGED)) != 0) {
            instance.parameterListChanged();
        }
        return kResultOk;
    });
}

// --- IComponentHandler2 and 3 -------------------------------------------------------------------------

tresult PLUGIN_API Vst3Host::setDirty(Steinberg::TBool state)
{
    return withInstance(kResultOk, [&](Vst3HostInstance& instance) {
        // Only true has an effect; false does not take the modified mark back.
        if (state) {
            instance.getPluginInstance().modified();
        }
        return kResultOk;
    });
}

tresult PLUGIN_API Vst3Host::requestOpenEditor(FIDString)
{
    return kResultFalse;
}

// Accepted without effect, as is finishGroupEdit: the gestures in between are forwarded one by
// one.
tresult PLUGIN_API Vst3Host::startGroupEdit()
{
    return kResultOk;
}

tresult PLUGIN_API Vst3Host::finishGroupEdit()
{
    return kResultOk;
}

// withInstance would keep the lock during the wait for the main thread, so its lookup and
// exception handling are repeated here, with null as the answer to a failure. A null id gets no
// menu.
Steinberg::Vst::IContextMenu* PLUGIN_API Vst3Host::createContextMenu(Steinberg::IPlugView* view, ParamID const* id)
{
    if (id == nullptr) {
        return nullptr;
    }
    // The instance is taken with a reference under the lock, so that a detach cannot
    // free it; the wait for the main thread then runs without the lock, as the main
    // thread may itself be waiting for it in a posted edit gesture.
    Vst3HostInstance* instance;
    // Declared outside the locked block so that the reference lasts until the menu has been
    // created.
    base::core::SmartPtr<PluginInstance> keep;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        instance = mInstance.load();
        if (instance == nullptr) {
            return nullptr;
        }
        keep = &instance->getPluginInstance();
    }
    try {
        return instance->createParameterContextMenu(view, *id);
    } catch (base::core::Exception const& exception) {
        base::core::logError(String(StringBuilder("VST 3 host call failed: ").append(exception.getMessage())));
    } catch (std::exception const& exception) {
        base::core::logError(String(StringBuilder("VST 3 host call failed: ").append(exception.what())));
    }
    return nullptr;
}

// --- IPlugFrame and ITransportControl ----------------------------------------------------------------

tresult PLUGIN_API Vst3Host::resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize)
{
    return withInstance(kResultOk, [&](Vst3HostInstance& instance) -> tresult {
        Steinberg::IPlugView* const ownView = instance.getView();
        // A null view never matches: without a view of our own there is nothing to size.
        if (view == nullptr || view != ownView) {
            reportFault(FAULT_RESIZE_VIEW_WRONG_VIEW,
                        String(StringBuilder("IPlugFrame::resizeView() was called with a view pointer different than "
                                             "expected: ")
                                   .append(static_cast<void const*>(view))
                                   .append(" != ")
                                   .append(static_cast<void const*>(ownView))));
            return kInvalidArgument;
        }
        if (newSize == nullptr) {
            return kInvalidArgument;
        }
        // Subtracted in 64 bits because a plug-in may send extreme edges: right 2147483647 with
        // left -1 overflows 32 bits, but here gives 2147483648, which can be compared and printed.
        int64_t const width = static_cast<int64_t>(newSize->right) - newSize->left;
        int64_t const height = static_cast<int64_t>(newSize->bottom) - newSize->top;
        if (width < MIN_VIEW_SIZE || width > MAX_VIEW_SIZE || height < MIN_VIEW_SIZE || height > MAX_VIEW_SIZE) {
            reportFault(FAULT_RESIZE_VIEW_INVALID_SIZE,
                        String(StringBuilder("IPlugFrame::resizeView() was called with invalid new size: ")
                                   .append(static_cast<long long>(width))
                                   .append("x")
                                   .append(static_cast<long long>(height))));
            return kInvalidArgument;
        }
        instance.requestWindowResize(static_cast<int32_t>(width), static_cast<int32_t>(height));
        // Only the size counts, not the position: a rectangle from 10 to 410 reaches the view as 0
        // to 400. The window is asked to resize first, then the view is told. onSize runs with the
        // lock held, so a nested host call from it depends on the recursive mutex.
        Steinberg::ViewRect size(0, 0, static_cast<int32>(width), static_cast<int32>(height));
        view->onSize(&size);
        return kResultOk;
    });
}

tresult PLUGIN_API Vst3Host::requestTransportStart()
{
    return withInstance(kResultOk, [](Vst3HostInstance& instance) {
        instance.getPluginInstance().requestTransportAction(TransportActionRequestType::StartPlayback);
        return kResultOk;
    });
}

// --- IContextInfoProvider3 ----------------------------------------------------------------------------

tresult PLUGIN_API Vst3Host::getContextInfoValue(int32& value, FIDString id)
{
    if (isNullReference(value)) {
        return kInvalidArgument;
    }
    // These answers do not depend on the channel and come before withInstance, so a detached host
    // still gives them.
    if (idEquals(id, "type") || idEquals(id, "indexMode")) {
        value = 0;
        return kResultOk;
    }
    if (idEquals(id, "visibility")) {
        value = 1;
        return kResultOk;
    }
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        PluginInstance const& instance = vst3Instance.getPluginInstance();
        if (idEquals(id, "index")) {
            value = instance.getChannelIndex();
        } else if (idEquals(id, "color")) {
            // Moves the low 24 bits up and sets the freed byte to 0xFF: 0x336699 becomes
            // 0x336699FF. The shift is done unsigned because the top bit may land in the sign
            // position of an int32.
            value = static_cast<int32>((static_cast<uint32_t>(instance.getChannelColor()) << 8) | 0xFFu);
        } else if (idEquals(id, "sendcount")) {
            value = instance.getChannelSendCount();
        } else if (idEquals(id, "selected")) {
            value = instance.isChannelSelected() ? 1 : 0;
        } else if (idEquals(id, "focused")) {
            value = instance.isCursorChannel() ? 1 : 0;
        } else if (int32_t const index = getChannelParameterIndex(id); index >= 0) {
            // Read as a switch: the fraction is cut off, so 1.0 gives 1 and 0.99 gives 0. The
            // level curve of the double overload is not applied.
            value = std::trunc(instance.getChannelParameterValue(index)) != 0.0 ? 1 : 0;
        } else {
            return kNotImplemented;
        }
        return kResultOk;
    });
}

tresult PLUGIN_API Vst3Host::getContextInfoString(Steinberg::Vst::TChar* string, int32 maxCharCount, FIDString id)
{
    if (string == nullptr || maxCharCount < 1) {
        return kInvalidArgument;
    }
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        PluginInstance const& instance = vst3Instance.getPluginInstance();
        String text;
        if (idEquals(id, "name")) {
            text = instance.getChannelName();
        } else if (idEquals(id, "id")) {
            text = instance.getChannelId();
        } else {
            return kNotImplemented;
        }
        // This size is in bytes, two for each character, unlike the unit count in getName.
        // Unsigned arithmetic holds even the largest count: 2 * 2147483647 = 4294967294.
        text.copyBytes(reinterpret_cast<unsigned char*>(string), 2u * static_cast<unsigned int>(maxCharCount),
                       base::core::TextEncoding::getUTF16());
        return kResultOk;
    });
}

tresult PLUGIN_API Vst3Host::getContextInfoValue(double& value, FIDString id)
{
    if (isNullReference(value)) {
        return kInvalidArgument;
    }
    // The two maxima are the upper ends of the curves below: a normalised 1.0 gives 2 * 1 = 2.0
    // for the volume and 1.0 for a send level. A changed curve needs a changed maximum.
    if (idEquals(id, "maxVolume")) {
        value = 2.0;
        return kResultOk;
    }
    if (idEquals(id, "maxSendlevel")) {
        value = 1.0;
        return kResultOk;
    }
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        int32_t const index = getChannelParameterIndex(id);
        if (index < 0) {
            return kNotImplemented;
        }
        double const normalized = vst3Instance.getPluginInstance().getChannelParameterValue(index);
        double const cube = normalized * normalized * normalized;
        // A normalised 0.5 reads as 2 * 0.125 = 0.25 for the volume and as 0.125 for a send level;
        // pan, mute and solo are passed on as they are. The double setter below inverts this, so
        // the two must change together.
        value = index == VOLUME ? 2.0 * cube : index >= FIRST_SEND_LEVEL ? cube : normalized;
        return kResultOk;
    });
}

// Takes a value on the scale the double getter reports and sends it on normalised. kResultOk means
// accepted: from another thread the update is only queued by then. An unknown id is answered
// before the value is looked at.
tresult PLUGIN_API Vst3Host::setContextInfoValue(FIDString id, double value)
{
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        int32_t const index = getChannelParameterIndex(id);
        if (index < 0) {
            return kNotImplemented;
        }
        // Needed ahead of the range tests: positive infinity would pass the lower bound of a level
        // and be cut to full scale.
        if (!std::isfinite(value)) {
            return kInvalidArgument;
        }
        double normalized;
        if (index == VOLUME || index >= FIRST_SEND_LEVEL) {
            if (!(value >= 0.0)) {
                return kInvalidArgument;
            }
            // A volume of 0.25 has the cube root 0.63, and 0.63 / 1.26 gives 0.5. Levels above the
            // maximum are cut, not refused: a volume of 16 gives 2.52 / 1.26 = 2 and is sent as
            // 1.0. The cut also absorbs a rounding just above 1.
            normalized = std::cbrt(value) / (index == VOLUME ? CUBE_ROOT_OF_TWO : 1.0);
            normalized = normalized > 1.0 ? 1.0 : normalized;
        } else {
            // Pan, mute and solo have no curve, and a value outside the range is refused here
            // instead of being cut.
            if (!(value >= 0.0 && value <= 1.0)) {
                return kInvalidArgument;
            }
            normalized = value;
        }
        onMainThread(vst3Instance.getPluginInstance(), [index, normalized](PluginInstance& instance) {
            instance.sendUpdateHostParameter(index, normalized);
        });
        return kResultOk;
    });
}

tresult PLUGIN_API Vst3Host::setContextInfoValue(FIDString id, int32 value)
{
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        PluginInstance& instance = vst3Instance.getPluginInstance();
        if (idEquals(id, "selected")) {
            // Works in one direction: any value but 1 leaves the selection alone and is still
            // answered with kResultOk.
            if (value == 1) {
                onMainThread(instance, [](PluginInstance& target) { target.selectMixerChannel(); });
            }
            return kResultOk;
        }
        int32_t const index = getChannelParameterIndex(id);
        if (index >= 0) {
            // An integer acts as a switch, even for a level: 5 is sent as 1.0, the full scale,
            // without the curve of the double overload.
            double const normalized = value != 0 ? 1.0 : 0.0;
            onMainThread(instance, [index, normalized](PluginInstance& target) {
                target.sendUpdateHostParameter(index, normalized);
            });
        }
        // Also after a sent value: plug-ins are meant to set channel values as doubles.
        return kNotImplemented;
    });
}

tresult PLUGIN_API Vst3Host::setContextInfoString(FIDString, Steinberg::Vst::TChar*)
{
    return kNotImplemented;
}

// Opens an edit of a channel value that endContextInfoValue closes. Both use onMainThread, as the
// setters do, so from another thread the order of begin, set and end rests on the order in which
// posted work runs.
tresult PLUGIN_API Vst3Host::beginContextInfoValue(FIDString id)
{
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        int32_t const index = getChannelParameterIndex(id);
        if (index < 0) {
            return kNotImplemented;
        }
        onMainThread(vst3Instance.getPluginInstance(),
                     [index](PluginInstance& instance) { instance.beginEditHostParameter(index); });
        return kResultOk;
    });
}

// Whether a begin came first is not checked here; the call is passed on for any known id.
tresult PLUGIN_API Vst3Host::endContextInfoValue(FIDString id)
{
    return withInstance(kResultFalse, [&](Vst3HostInstance& vst3Instance) -> tresult {
        int32_t const index = getChannelParameterIndex(id);
        if (index < 0) {
            return kNotImplemented;
        }
        onMainThread(vst3Instance.getPluginInstance(),
                     [index](PluginInstance& instance) { instance.endEditHostParameter(index); });
        return kResultOk;
    });
}

// --- IRunLoop -----------------------------------------------------------------------------------------

tresult PLUGIN_API Vst3Host::registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                  Steinberg::Linux::FileDescriptor fd)
{
    // The instance's own result goes back to the plug-in unchanged, and the handler is passed on
    // without a reference being added here.
    return withInstance(kResultOk,
                        [&](Vst3HostInstance& instance) { return instance.registerEventHandler(handler, fd); });
}

tresult PLUGIN_API Vst3Host::unregisterEventHandler(Steinberg::Linux::IEventHandler* handler)
{
    // After a detach the answer is kResultOk, so a plug-in that cleans up late does not see a
    // failure.
    return withInstance(kResultOk, [&](Vst3HostInstance& instance) { return instance.unregisterEventHandler(handler); });
}

tresult PLUGIN_API Vst3Host::registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                           Steinberg::Linux::TimerInterval milliseconds)
{
    return withInstance(kResultOk,
                        [&](Vst3HostInstance& instance) { return instance.registerTimer(handler, milliseconds); });
}

tresult PLUGIN_API Vst3Host::unregisterTimer(Steinberg::Linux::ITimerHandler* handler)
{
    // As with event handlers, removing a timer after a detach reports success.
    return withInstance(kResultOk, [&](Vst3HostInstance& instance) { return instance.unregisterTimer(handler); });
}

#include "plugin/undo/PluginUndoHistory.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "base/core/Assert.h"
#include "base/core/EOSException.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/FilePath.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Semaphore.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/messages/notifications/PluginCanceledUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginStartedMakingUndoableChangeNotification.h"
#include "plugin/FlagScope.h"
#include "plugin/PluginHost.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/CompositePluginUndoStateChange.h"
#include "plugin/undo/PluginDeltaChange.h"
#include "plugin/undo/PluginUndoTarget.h"
#include "plugin/undo/PluginUndoWriterThread.h"
#include "plugin/undo/SetParameterValueChange.h"

using base::core::Exception;
using base::core::IOException;
using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr uint32_t HISTORY_FILE_BUFFER_SIZE = 4096;

// The process's writer thread. Its creation is locked although only the main thread
// queues, so that a history released on another thread can hand over its file safely.
std::mutex sWriterThreadMutex;
SmartPtr<PluginUndoWriterThread> sWriterThread;
// Set once the process has begun to exit: no thread is started any more, tasks run
// where they are queued.
bool sWriterThreadsEnded = false;

// A thread left running at exit would block the release of its object for ever: the
// exit stops it, after it has run what was queued. Registered when the first thread
// starts, so that it runs before the library's statics (text encodings, standard
// streams) that the tasks' log lines use are destroyed.
void stopUndoWriterThreadAtExit()
{
    {
        std::lock_guard<std::mutex> lock(sWriterThreadMutex);
        sWriterThreadsEnded = true;
    }
    PluginUndoHistory::stopUndoWriterThread();
}

SmartPtr<PluginUndoWriterThread> currentWriterThread()
{
    std::lock_guard<std::mutex> lock(sWriterThreadMutex);
    return sWriterThread;
}

// One completion of a task run for a waiting caller. Owned by the caller and the
// queued item, so a completion after the caller gave up touches nothing of the caller.
struct WriterCompletion : base::core::Object {
    base::core::Semaphore done{0};
};

// Queues the task and waits until it has run, without limit while a debugger holds
// the process. IOException when the time is up; the task may still run later.
void runAndWait(PluginUndoWriterThread& thread, std::function<void()> task)
{
    SmartPtr<WriterCompletion> completion(new WriterCompletion());
    thread.enqueue([completion, task = std::move(task)] {
        struct SignalAtEnd {
            WriterCompletion& completion;
            ~SignalAtEnd() { completion.done.signal(); }
        } signalAtEnd{*completion};
        task();
    });
    if (base::core::isDebuggerAttached()) {
        completion->done.wait();
    } else if (!completion->done.tryWait(PluginUndoHistory::WRITER_WAIT_SECONDS)) {
        throw IOException("Timed out waiting for the plug-in undo writer thread");
    }
}

// False when the close failed (logged).
bool closeStreamLogged(SmartPtr<base::core::BufferedOutputStream> const& stream, String const& category)
{
    base::core::log(category, LogSeverity::Info, String("Closing plug-in undo history file"));
    try {
        stream->close();
        return true;
    } catch (IOException const& exception) {
        base::core::log(category, LogSeverity::Error, [&](StringBuilder& line) {
            line.append("Error closing undo history file: ").append(exception.getMessage());
        });
        return false;
    }
}

// The qualified name of an exception's type, for a failure that is no exception of ours.
String qualifiedTypeName(std::exception const& exception)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(exception).name(), nullptr, nullptr, &status);
    String result(status == 0 && name != nullptr ? name : typeid(exception).name());
    std::free(name);
    return result;
}

} // namespace

PluginUndoHistory::PluginUndoHistory(PluginUndoTarget* instance, String const& logCategory, String const& path)
    : mInstance(instance), mLogCategory(logCategory), mFilePath(path), mClock(&base::core::monotonicTimeMillis)
{
}

PluginUndoHistory::~PluginUndoHistory() = default;

void PluginUndoHistory::doDeleteObject()
{
    // No task of this history is queued any more (each holds it), so its file fields
    // can be read here; the close itself is left to the writer thread unless this is it.
    if (mOutputStream) {
        SmartPtr<base::core::BufferedOutputStream> stream(std::move(mOutputStream));
        String const category = mLogCategory;
        dispatchToUndoWriterThread([stream, category] { closeStreamLogged(stream, category); });
    }
    Object::doDeleteObject();
}

void PluginUndoHistory::log(LogSeverity severity, String const& message) const
{
    base::core::log(mLogCategory, severity, message);
}

SmartPtr<PluginUndoHistory> PluginUndoHistory::create(PluginUndoTarget* instance, String const& logCategory,
                                                      String const& path)
{
    SmartPtr<PluginUndoHistory> history(new PluginUndoHistory(instance, logCategory, path));
    try {
        // An earlier history of the same file (an instance made again) may still have
        // records queued: they belong before what is read now.
        waitForUndoWriterThread();
        base::core::LocalFileSystem& fileSystem = base::core::LocalFileSystem::getInstance();
        base::core::FilePath const filePath = base::core::LocalFileSystem::filePathFromNative(path);
        if (fileSystem.exists(filePath)) {
            if (!fileSystem.isFile(filePath)) {
                throw IOException("Plug-in undo history path is not a regular file");
            }
            history->loadHistoryFile();
        }
    } catch (Exception const& exception) {
        base::core::log(logCategory, LogSeverity::Error, [&](StringBuilder& line) {
            line.append("Error loading plug-in undo history: ").append(exception.getMessage());
        });
        return nullptr;
    }
    return history;
}

void PluginUndoHistory::loadHistoryFile()
{
    SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::create(mFilePath);
    PluginUndoStateData first;
    try {
        first.read(*in);
    } catch (base::core::EOSException const&) {
        // Empty, or cut inside the first record by a crash: nothing of it can be used,
        // and keeping the file would leave undo off for this path for ever.
        in->close();
        log(LogSeverity::Error,
            String("Plug-in undo history file ends before its first state so starting a new history"));
        truncateHistoryFile(0);
        return;
    }
    if (first.getStateId() != 1) {
        throw IOException("Initial plug-in state is not 1");
    }
    if (!first.getChange()->isCompleteState()) {
        throw IOException("Initial plug-in state in plug-in history file is not a complete state");
    }
    if (first.getPreviousStateId() != 0) {
        StringBuilder text;
        text.append("Initial plug-in state does not have previous state id of 0 but instead ")
            .append(first.getPreviousStateId());
        throw IOException(String(text));
    }
    std::unordered_map<uint32_t, PluginUndoState*> states;
    SmartPtr<PluginUndoState> root(new PluginUndoState(this, first, 0));
    mRootStates.push_back(root);
    states.emplace(1u, root.get());
    uint32_t fileLength = in->getPosition();
    uint32_t highestId = 2;
    for (;;) {
        try {
            PluginUndoStateData record;
            record.read(*in);
            uint32_t const id = record.getStateId();
            if (id == 0) {
                throw IOException("Plug-in state id 0 in plug-in undo history");
            }
            if (states.count(id) != 0) {
                throw IOException("Multiple plug-in states with the same id");
            }
            uint32_t const previousId = record.getPreviousStateId();
            PluginUndoState* parent = nullptr;
            if (previousId != 0) {
                auto found = states.find(previousId);
                if (found == states.end()) {
                    StringBuilder text;
                    text.append("Error loading plug-in undo history because previous state id not found: ")
                        .append(previousId);
                    throw IOException(String(text));
                }
                parent = found->second;
            } else if (!record.getChange()->isCompleteState()) {
                throw IOException("Root state is not a complete state");
            }
            SmartPtr<PluginUndoState> state(new PluginUndoState(this, record, fileLength));
            if (parent != nullptr) {
                parent->addChild(state);
            } else {
                mRootStates.push_back(state);
            }
            states.emplace(id, state.get());
            highestId = std::max(highestId, id);
            fileLength = in->getPosition();
        } catch (IOException const&) {
            break;
        }
    }
    uint32_t const failurePosition = in->getPosition();
    in->close();
    if (failurePosition != fileLength) {
        log(LogSeverity::Error,
            String("Plug-in undo history file is only partially complete so truncating to last successful state"));
        truncateHistoryFile(fileLength);
        log(LogSeverity::Info, String("Plug-in undo history file successfully truncated"));
    }
    mFileLength = fileLength;
    mAppend = true;
    mLoadedFromFile = true;
    mNextStateId = static_cast<uint64_t>(highestId) + 1;
}

void PluginUndoHistory::truncateHistoryFile(uint32_t length)
{
    try {
        base::core::LocalFileSystem::truncateNativeFilePath(mFilePath, length);
    } catch (IOException const& exception) {
        log(LogSeverity::Error, [&] {
            StringBuilder text;
            text.append("Error truncating plug-in undo state file to correct length: ").append(exception.getMessage());
            return String(text);
        }());
        throw;
    }
}

PluginUndoState* PluginUndoHistory::findState(uint32_t id) const
{
    for (SmartPtr<PluginUndoState> const& root : mRootStates) {
        if (root->getId() == id) {
            return root.get();
        }
        if (PluginUndoState* found = root->findState(id)) {
            return found;
        }
    }
    return nullptr;
}

PluginUndoState* PluginUndoHistory::addState(SmartPtr<PluginUndoStateChange> const& change)
{
    if (mNextStateId > UINT32_MAX) {
        log(LogSeverity::Error, String("Plug-in undo history has used every state id so no further undo states are recorded"));
        return nullptr;
    }
    // A file whose root is no complete state cannot be loaded past that record.
    if (mCurrentState == nullptr && !change->isCompleteState()) {
        ILLEGAL_STATE("A new root undo state must be a complete state");
    }
    uint32_t const id = static_cast<uint32_t>(mNextStateId++);
    SmartPtr<PluginUndoStateData> record(
        new PluginUndoStateData(id, mCurrentState != nullptr ? mCurrentState->getId() : 0, change));
    SmartPtr<PluginUndoState> state(new PluginUndoState(this, *record));
    if (mCurrentState != nullptr) {
        mCurrentState->addChild(state);
    } else {
        mRootStates.push_back(state);
    }
    mCurrentState = state.get();
    scheduleAppendUndoStateDataToHistoryFile(state, record);
    return state.get();
}

void PluginUndoHistory::onIdle()
{
    int64_t const time = now();
    int64_t const threshold = mEditDepth > 0 ? FINISH_CHANGE_WHEN_IDLE_IN_EDIT_MS : FINISH_CHANGE_WHEN_IDLE_MS;
    if (mChangeInProgress && mLastActivityTime != 0 && time - mLastActivityTime > threshold) {
        finishUndoableChange();
    }
    if (mLastAppendTime != 0 && time - mLastAppendTime >= CLOSE_FILE_WHEN_IDLE_MS) {
        runOnUndoWriterThread([this] { closeHistoryFile(); });
        mLastAppendTime = 0;
    }
}

// --- Recording ----------------------------------------------------------------------------

void PluginUndoHistory::addInitialState()
{
    SmartPtr<CompletePluginUndoStateChange> initial = saveCompleteState(true);
    if (!initial) {
        throw IOException("Initial plug-in state is too large for the undo history");
    }
    if (addState(initial) == nullptr) {
        throw IOException("No undo state id left for the initial plug-in state");
    }
}

void PluginUndoHistory::startUndoableChange()
{
    if (!mChangeInProgress) {
        mChangeInProgress = true;
        mInstance->sendNotification(new PluginStartedMakingUndoableChangeNotification());
    }
}

void PluginUndoHistory::beginEdit()
{
    if (mRestoring) {
        return;
    }
    ++mEditDepth;
    if (!mChangeInProgress) {
        mChangeStartTime = now();
        startUndoableChange();
    }
    mLastActivityTime = now();
}

void PluginUndoHistory::endEdit()
{
    if (mRestoring || mEditDepth == 0) {
        return;
    }
    --mEditDepth;
    int64_t const time = now();
    mLastActivityTime = time;
    if (mChangeInProgress && mEditDepth == 0 && time - mChangeStartTime >= FINISH_CHANGE_AT_END_OF_EDIT_MS) {
        finishUndoableChange();
    }
}

void PluginUndoHistory::addParameterChange(uint32_t parameterId, double newValue, double oldValue)
{
    if (newValue == oldValue || mRestoring || mNeedsCompleteState) {
        return;
    }
    startUndoableChange();
    mLastActivityTime = now();
    if (mCurrentState == nullptr) {
        return;
    }
    auto pending = mParameterChanges.find(parameterId);
    if (pending != mParameterChanges.end()) {
        pending->second->setNewValue(newValue);
        return;
    }
    SmartPtr<SetParameterValueChange> change(new SetParameterValueChange(parameterId, oldValue, newValue));
    mParameterChanges.emplace(parameterId, change);
    mPendingChanges.push_back(change);
}

bool PluginUndoHistory::hasPendingDelta() const
{
    return std::any_of(mPendingChanges.begin(), mPendingChanges.end(),
                       [](SmartPtr<PluginUndoStateChange> const& change) { return change->getTypeId() == PluginUndoStateChange::DELTA; });
}

void PluginUndoHistory::addDeltaChange(String const& name, uint8_t const* delta, uint32_t size, bool canUndo)
{
    if (mRestoring || mNeedsCompleteState) {
        return;
    }
    int32_t const formatVersion = mInstance->getUndoDeltaFormatVersion();
    startUndoableChange();
    mLastActivityTime = now();
    if (mCurrentState == nullptr) {
        return;
    }
    if (!hasPendingDelta()) {
        mChangeName = name;
    } else if (!(mChangeName == name)) {
        mChangeName = String();
    }
    mPendingChanges.push_back(new PluginDeltaChange(std::vector<uint8_t>(delta, delta + size), formatVersion, canUndo));
}

void PluginUndoHistory::dropPendingChanges()
{
    mPendingChanges.clear();
    mParameterChanges.clear();
}

void PluginUndoHistory::changeMadeWithoutDelta(String const& name)
{
    if (mRestoring) {
        return;
    }
    startUndoableChange();
    mLastActivityTime = now();
    dropPendingChanges();
    mNeedsCompleteState = true;
    mChangeName = name;
}

void PluginUndoHistory::markNeedsCompleteState()
{
    changeMadeWithoutDelta(String());
}

String PluginUndoHistory::composeChangeName() const
{
    if (!mChangeName.isEmpty() || mPendingChanges.empty() || mParameterChanges.size() != mPendingChanges.size()) {
        return mChangeName;
    }
    if (mParameterChanges.size() > 1) {
        return String("Change Parameters");
    }
    String parameterName;
    if (mInstance->getParameterNameForUndo(mParameterChanges.begin()->first, parameterName)) {
        return String(StringBuilder("Change ").append(parameterName));
    }
    return String("Change Parameter");
}

namespace {

// A delta the file could not hold: it cannot be read back, so such a change is kept
// as the plug-in's whole state instead.
bool holdsUnstorableDelta(PluginUndoStateChange const& change)
{
    if (auto const* delta = dynamic_cast<PluginDeltaChange const*>(&change)) {
        return delta->getDelta().size() > static_cast<size_t>(PluginUndoStateChange::MAX_STORED_BYTES);
    }
    if (auto const* composite = dynamic_cast<CompositePluginUndoStateChange const*>(&change)) {
        return std::any_of(composite->getChanges().begin(), composite->getChanges().end(),
                           [](SmartPtr<PluginUndoStateChange> const& nested) { return holdsUnstorableDelta(*nested); });
    }
    return false;
}

} // namespace

void PluginUndoHistory::finishUndoableChange()
{
    if (!mChangeInProgress) {
        return;
    }
    mChangeInProgress = false;
    mLastActivityTime = 0;
    mChangeStartTime = 0;
    if (mCurrentState == nullptr) {
        dropPendingChanges();
    }
    String const changeName = composeChangeName();
    SmartPtr<PluginUndoStateChange> change;
    if (mPendingChanges.size() == 1) {
        change = mPendingChanges.front();
    } else if (!mPendingChanges.empty()) {
        change = new CompositePluginUndoStateChange(mPendingChanges);
    }
    dropPendingChanges();
    bool const unstorable = change && holdsUnstorableDelta(*change);
    if (mCurrentState == nullptr || mNeedsCompleteState || unstorable ||
        (change && change->containsDelta() && !mInstance->areUndoDeltasPersistent())) {
        SmartPtr<CompletePluginUndoStateChange> complete = saveCompleteState(false);
        if (complete && !unstorable) {
            complete->setNestedChange(change);
        }
        change = complete;
    }
    PluginUndoState* const previous = mCurrentState;
    PluginUndoState* made = change ? addState(change) : nullptr;
    mChangeName = String();
    mNeedsCompleteState = false;
    if (mPendingRestoreStateId < 0) {
        if (made != nullptr) {
            mInstance->sendNotification(new PluginMadeUndoableChangeNotification(
                changeName, made->getId(), previous != nullptr ? previous->getId() : 0));
        } else {
            mInstance->sendNotification(new PluginCanceledUndoableChangeNotification());
        }
        return;
    }
    mInstance->sendNotification(new PluginCanceledUndoableChangeNotification());
    uint32_t const stateId = static_cast<uint32_t>(std::exchange(mPendingRestoreStateId, -1));
    String error;
    if (!restoreState(stateId, error)) {
        log(LogSeverity::Error, String(StringBuilder("Error restoring undo or redo state after finishing making change: ")
                                           .append(error)));
    }
}

SmartPtr<CompletePluginUndoStateChange> PluginUndoHistory::saveCompleteState(bool initial)
{
    std::vector<uint8_t> bytes;
    try {
        base::core::VectorOutputStream out(&bytes);
        mInstance->saveState(out);
    } catch (Exception const& exception) {
        if (!initial) {
            log(LogSeverity::Error, String(StringBuilder("Error saving state change of plug-in for undo history: ")
                                               .append(exception.getMessage())));
            return nullptr;
        }
        log(LogSeverity::Error, String(StringBuilder("Error saving initial state of plug-in for undo history: ")
                                           .append(exception.getMessage())));
        bytes.clear();
    }
    // A record the file could not hold would never be read back.
    if (bytes.size() > static_cast<size_t>(PluginUndoStateChange::MAX_STORED_BYTES)) {
        log(LogSeverity::Error, String("Plug-in state is too large to be stored in the undo history"));
        return nullptr;
    }
    if (bytes.empty()) {
        log(LogSeverity::Warning, String("Plug-in state bytes are empty when saving state to plug-in undo history"));
    }
    std::vector<CompletePluginUndoStateChange::ModulatedValue> modulated;
    for (uint32_t id : mInstance->getModulatedParameterIds()) {
        modulated.push_back({id, mInstance->getCachedParameterValue(id)});
    }
    return new CompletePluginUndoStateChange(std::move(bytes), std::move(modulated));
}

void PluginUndoHistory::leaveRestoringMode()
{
    mRestoring = false;
    mCurrentState = nullptr;
}

// --- Undo and redo ------------------------------------------------------------------------

bool PluginUndoHistory::requestRestoreState(uint32_t stateId, String& error)
{
    if (mChangeInProgress) {
        mPendingRestoreStateId = stateId;
        return true;
    }
    return restoreState(stateId, error);
}

bool PluginUndoHistory::restoreState(uint32_t stateId, String& error)
{
    PluginUndoState* const target = findState(stateId);
    if (target == nullptr) {
        error = String(StringBuilder("State not found with id ").append(stateId));
        return false;
    }
    if (target == mCurrentState) {
        return true;
    }
    // A preset load that was restoring already stays so.
    FlagScope restoring(mRestoring);
    bool const hadCurrentState = mCurrentState != nullptr;
    auto attempt = [&](char const* restoredText) {
        applyPathToState(*target);
        mInstance->processPluginStateChanges();
        log(LogSeverity::Info, String(StringBuilder(restoredText).append(stateId)));
    };
    try {
        log(LogSeverity::Info, String(StringBuilder("Restoring plug-in undo state with id ").append(stateId).append("...")));
        attempt("Successfull restored plug-in state with id ");
        return true;
    } catch (IOException const& exception) {
        log(LogSeverity::Error, String(StringBuilder("Error restoring plug-in undo state ")
                                           .append(stateId)
                                           .append(": ")
                                           .append(exception.getMessage())));
        mCurrentState = nullptr;
    }
    if (!hadCurrentState) {
        return false;
    }
    // Once more from no known state: a complete state is loaded first.
    try {
        attempt("Successfull restored plug-in state id ");
        return true;
    } catch (IOException const& exception) {
        log(LogSeverity::Error, String(StringBuilder("Error restoring plug-in undo state from unknown state: ")
                                           .append(exception.getMessage())));
        mCurrentState = nullptr;
        return false;
    }
}

bool PluginUndoHistory::mayStepOver(PluginUndoState const& state, bool undo) const
{
    if (!(undo ? state.canUndo() : state.canRedo())) {
        return false;
    }
    // Deltas that do not outlive the plug-in's process mean nothing to a plug-in
    // loaded anew from the file.
    return !(state.containsDelta() && mLoadedFromFile && !mInstance->areUndoDeltasPersistent());
}

void PluginUndoHistory::applyPathToState(PluginUndoState& target)
{
    PluginUndoState* const current = mCurrentState;
    if (current == nullptr) {
        loadCompleteStateAndRedoTo(target);
        return;
    }
    // Every state from `from` up to, not including, `to` may be stepped over.
    auto mayWalk = [this](PluginUndoState const* from, PluginUndoState const* to, bool undo) {
        for (; from != to; from = from->getParent()) {
            if (!mayStepOver(*from, undo)) {
                return false;
            }
        }
        return true;
    };
    if (target.isAncestorOf(*current)) {
        if (mayWalk(current, &target, true)) {
            current->undoTo(*mInstance, target);
            return;
        }
    } else if (current->isAncestorOf(target)) {
        if (mayWalk(&target, current, false)) {
            current->redoTo(*mInstance, target);
            return;
        }
    } else {
        std::set<PluginUndoState const*> targetAncestors;
        for (PluginUndoState const* state = target.getParent(); state != nullptr; state = state->getParent()) {
            targetAncestors.insert(state);
        }
        PluginUndoState* common = current->getParent();
        while (common != nullptr && targetAncestors.count(common) == 0) {
            common = common->getParent();
        }
        if (common != nullptr && mayWalk(current, common, true) && mayWalk(&target, common, false)) {
            current->undoTo(*mInstance, *common);
            common->redoTo(*mInstance, target);
            return;
        }
    }
    loadCompleteStateAndRedoTo(target);
}

void PluginUndoHistory::loadCompleteStateAndRedoTo(PluginUndoState& target)
{
    PluginUndoState* complete = &target;
    while (!complete->isCompleteState()) {
        complete = complete->getParent();
        if (complete == nullptr) {
            throw IOException("Plug-in undo state has no complete state to start from");
        }
    }
    SmartPtr<PluginUndoStateData> record = complete->loadStateData();
    auto const* change = dynamic_cast<CompletePluginUndoStateChange const*>(record->getChange());
    if (change == nullptr) {
        throw IOException("Plug-in undo state record does not hold a complete state");
    }
    restoreCompleteState(*change);
    mCurrentState = complete;
    if (complete != &target) {
        complete->redoTo(*mInstance, target);
    }
}

void PluginUndoHistory::restoreCompleteState(CompletePluginUndoStateChange const& change)
{
    std::vector<uint8_t> const& bytes = change.getStateBytes();
    log(LogSeverity::Info, String(StringBuilder("Restoring complete plug-in state with size ")
                                      .append(static_cast<uint32_t>(bytes.size()))
                                      .append(" and ")
                                      .append(static_cast<uint32_t>(change.getModulatedValues().size()))
                                      .append(" modulated parameter values...")));
    mInstance->suppressCompleteStateFor(SUPPRESS_COMPLETE_STATE_AFTER_LOAD_MS);
    // A plug-in that could not save its state has nothing to load: its parameter
    // changes still lead on from here.
    if (!bytes.empty()) {
        String failure;
        try {
            base::core::VectorInputStream in(&bytes);
            mInstance->loadState(in);
            log(LogSeverity::Info, String("Succesfully restored complete plug-in state"));
        } catch (Exception const& exception) {
            failure = String(StringBuilder("Error loading plug-in state stored in undo history: ").append(exception.getMessage()));
        } catch (std::exception const& exception) {
            failure = String(StringBuilder("Error loading plug-in state stored in undo history due to ")
                                 .append(qualifiedTypeName(exception))
                                 .append(": ")
                                 .append(exception.what()));
        } catch (...) {
            failure = String("Error loading plug-in state stored in undo history due to unknown exception");
        }
        if (!failure.isEmpty()) {
            log(LogSeverity::Error, failure);
            throw IOException(failure);
        }
    }
    mInstance->parameterValuesChanged();
    for (CompletePluginUndoStateChange::ModulatedValue const& value : change.getModulatedValues()) {
        mInstance->setCachedParameterValue(value.parameterId, value.value);
    }
}

// --- Writer thread ------------------------------------------------------------------

SmartPtr<PluginUndoWriterThread> PluginUndoHistory::getUndoWriterThread()
{
    std::lock_guard<std::mutex> lock(sWriterThreadMutex);
    if (!sWriterThread && !sWriterThreadsEnded) {
        static bool const stopAtExitRegistered = std::atexit(&stopUndoWriterThreadAtExit) == 0;
        (void)stopAtExitRegistered;
        sWriterThread = new PluginUndoWriterThread();
        sWriterThread->start();
        PluginHost::setUndoWriterShutdown(&PluginUndoHistory::stopUndoWriterThread);
    }
    return sWriterThread;
}

bool PluginUndoHistory::isUndoWriterThreadRunning()
{
    return static_cast<bool>(currentWriterThread());
}

void PluginUndoHistory::stopUndoWriterThread()
{
    SmartPtr<PluginUndoWriterThread> thread;
    {
        std::lock_guard<std::mutex> lock(sWriterThreadMutex);
        thread = std::move(sWriterThread);
    }
    if (!thread) {
        return;
    }
    thread->requestStop();
    if (PluginUndoWriterThread::isCurrentThread()) {
        // Its loop ends after the running batch; the last release joins nothing.
        thread->detach();
        thread.detach();
        return;
    }
    if (!thread->waitUntilFinished(base::core::isDebuggerAttached() ? -1.0 : WRITER_WAIT_SECONDS)) {
        // A disk that hangs must not hang the end of the process: the thread is left
        // to the exit, and its object with it.
        base::core::log(String(), LogSeverity::Error,
                        String("PluginUndoWriter did not finish its queued undo history tasks in time"));
        thread->detach();
        thread.detach();
        return;
    }
    thread->join();
}

void PluginUndoHistory::waitForUndoWriterThread()
{
    SmartPtr<PluginUndoWriterThread> thread = currentWriterThread();
    if (thread && !PluginUndoWriterThread::isCurrentThread()) {
        runAndWait(*thread, [] {});
    }
}

SmartPtr<PluginUndoWriterThread> PluginUndoHistory::getUndoWriterThreadForQueueing()
{
    // Null on the writer thread itself (a history released by its last task) and after
    // the exit has stopped the thread: the task then runs where it is, as waiting for it
    // would never end.
    return PluginUndoWriterThread::isCurrentThread() ? nullptr : getUndoWriterThread();
}

void PluginUndoHistory::dispatchToUndoWriterThread(std::function<void()> task)
{
    if (SmartPtr<PluginUndoWriterThread> thread = getUndoWriterThreadForQueueing()) {
        thread->enqueue(std::move(task));
    } else {
        task();
    }
}

void PluginUndoHistory::runOnUndoWriterThread(std::function<void()> task)
{
    SmartPtr<PluginUndoHistory> self(this);
    dispatchToUndoWriterThread([self, task = std::move(task)] { task(); });
}

void PluginUndoHistory::execOnUndoWriterThread(std::function<void()> task)
{
    if (SmartPtr<PluginUndoWriterThread> thread = getUndoWriterThreadForQueueing()) {
        SmartPtr<PluginUndoHistory> self(this);
        runAndWait(*thread, [self, task = std::move(task)] { task(); });
    } else {
        task();
    }
}

void PluginUndoHistory::scheduleAppendUndoStateDataToHistoryFile(SmartPtr<PluginUndoState> const& state,
                                                                 SmartPtr<PluginUndoStateData> const& record)
{
    mLastAppendTime = now();
    runOnUndoWriterThread([this, state, record] { appendUndoStateDataToHistoryFile(*state, *record); });
}

void PluginUndoHistory::openOutputStream()
{
    base::core::LocalFileSystem& fileSystem = base::core::LocalFileSystem::getInstance();
    base::core::FilePath const filePath = base::core::LocalFileSystem::filePathFromNative(mFilePath);
    if (!fileSystem.exists(filePath)) {
        base::core::FilePath directory = filePath;
        directory.removeLastComponent();
        if (!directory.isRoot()) {
            fileSystem.createDirectories(directory);
        }
    } else if (!fileSystem.isFile(filePath)) {
        // Opening a pipe or device for writing could block this thread for ever.
        throw IOException("Plug-in undo history path is not a regular file");
    }
    mOutputStream = base::core::FileOutputStream::createBuffered(mFilePath, mAppend, nullptr, HISTORY_FILE_BUFFER_SIZE);
}

void PluginUndoHistory::appendUndoStateDataToHistoryFile(PluginUndoState& state, PluginUndoStateData const& record)
{
    if (mWriteFailed) {
        return;
    }
    try {
        // The whole record first: its size decides whether it may be written at all.
        std::vector<uint8_t> bytes;
        base::core::VectorOutputStream recordStream(&bytes);
        record.write(recordStream);
        // Offsets and lengths of the file are 32-bit: a record that would reach past them
        // could never be read back.
        if (static_cast<uint64_t>(mFileLength) + bytes.size() > UINT32_MAX) {
            state.setRecordOffset(-1);
            mWriteFailed = true;
            log(LogSeverity::Error,
                String("Plug-in undo history file has reached its size limit so no further undo states are written"));
            return;
        }
        if (!mOutputStream) {
            openOutputStream();
        }
        mAppend = true;
        mOutputStream->writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Durable before the next task runs: a crash loses at most the record being written.
        mOutputStream->sync();
        state.setRecordOffset(mFileLength);
        mFileLength += static_cast<uint32_t>(bytes.size());
    } catch (Exception const& exception) {
        state.setRecordOffset(-1);
        mWriteFailed = true;
        // Bytes still buffered are dropped with the stream: the file is not written again.
        mOutputStream = nullptr;
        log(LogSeverity::Error, [&] {
            StringBuilder text;
            text.append("Error writing plug-in undo state to history file: ").append(exception.getMessage());
            return String(text);
        }());
    }
}

SmartPtr<PluginUndoStateData> PluginUndoHistory::readUndoStateData(PluginUndoState const& state,
                                                                    uint32_t previousStateId)
{
    int64_t const offset = state.getRecordOffset();
    if (offset < 0) {
        throw IOException("Could not load undo history state for plug-in as state offset is not known");
    }
    SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::create(mFilePath);
    in->seek(static_cast<uint32_t>(offset));
    SmartPtr<PluginUndoStateData> record(new PluginUndoStateData());
    record->read(*in);
    in->close();
    // The file was replaced or written by someone else: applying that record would
    // put the plug-in into a state it never had.
    if (record->getStateId() != state.getId() || record->getPreviousStateId() != previousStateId) {
        StringBuilder text;
        text.append("Plug-in undo history file holds state ")
            .append(record->getStateId())
            .append(" from state ")
            .append(record->getPreviousStateId())
            .append(" where state ")
            .append(state.getId())
            .append(" from state ")
            .append(previousStateId)
            .append(" was written");
        throw IOException(String(text));
    }
    return record;
}

void PluginUndoHistory::closeHistoryFile()
{
    if (!mOutputStream) {
        return;
    }
    SmartPtr<base::core::BufferedOutputStream> stream(std::move(mOutputStream));
    if (!closeStreamLogged(stream, mLogCategory)) {
        mWriteFailed = true;
    }
}

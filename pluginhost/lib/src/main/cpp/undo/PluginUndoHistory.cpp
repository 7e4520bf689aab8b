#include "plugin/undo/PluginUndoHistory.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <mutex>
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
#include "base/core/VectorOutputStream.h"
#include "plugin/PluginHost.h"
#include "plugin/undo/PluginUndoWriterThread.h"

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

void PluginUndoHistory::finishUndoableChange()
{
    if (!mChangeInProgress) {
        return;
    }
    mChangeInProgress = false;
    mLastActivityTime = 0;
    mChangeStartTime = 0;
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

// The history file of an undo history: loading and checking it when the history is
// made (main thread), then appending each new state's record, reading a record back and
// closing the file, which run on the undo writer thread in the order they were queued.
#include "plugin/undo/PluginUndoHistory.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/core/EOSException.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/FilePath.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/StringBuilder.h"
#include "base/core/VectorOutputStream.h"

using base::core::Exception;
using base::core::IOException;
using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr uint32_t HISTORY_FILE_BUFFER_SIZE = 4096;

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

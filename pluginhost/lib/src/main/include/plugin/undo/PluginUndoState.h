#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/undo/PluginUndoStateData.h"

class PluginUndoHistory;

// One node of an undo history's state tree. It keeps only what choosing a path needs
// (the flags of its change) and where its record lies in the history file; the
// change itself is read back when an undo or redo needs it.
// The tree is built and walked on the main thread; the record offset belongs to the
// undo writer thread.
class PluginUndoState : public base::core::Object {
public:
    // Not yet written: offset -1 until the writer thread has appended the record.
    PluginUndoState(PluginUndoHistory* history, PluginUndoStateData const& record);
    // Rebuilt from the record at `recordOffset` of the history file.
    PluginUndoState(PluginUndoHistory* history, PluginUndoStateData const& record, int64_t recordOffset);
    // Releases the subtree without recursing per level, so that a long chain of
    // states cannot exhaust the stack.
    ~PluginUndoState() override;

    uint32_t getId() const { return mId; }
    bool isCompleteState() const { return mIsCompleteState; }
    bool canUndo() const { return mCanUndo; }
    bool canRedo() const { return mCanRedo; }
    bool containsDelta() const { return mContainsDelta; }
    PluginUndoState* getParent() const { return mParent; }
    std::vector<base::core::SmartPtr<PluginUndoState>> const& getChildren() const { return mChildren; }
    // Attaches as the last child.
    void addChild(base::core::SmartPtr<PluginUndoState> const& child);

    // Set by the writer thread once the record is written; any thread may read it.
    int64_t getRecordOffset() const { return mRecordOffset.load(std::memory_order_acquire); }
    void setRecordOffset(int64_t offset) { mRecordOffset.store(offset, std::memory_order_release); }

    // Reads this state's record back through the writer thread and waits for it.
    // base::core::IOException when it cannot be read.
    base::core::SmartPtr<PluginUndoStateData> loadStateData() const;
    // The state with this id below this one (not this one itself): depth first,
    // children in order, each child before its own subtree; null when absent.
    PluginUndoState* findState(uint32_t id) const;

private:
    PluginUndoHistory* mHistory; // not counted: the history owns the tree
    uint32_t mId;
    bool mIsCompleteState;
    bool mCanUndo;
    bool mCanRedo;
    bool mContainsDelta;
    PluginUndoState* mParent = nullptr; // not counted; null for a root
    std::vector<base::core::SmartPtr<PluginUndoState>> mChildren; // in the order made or loaded
    std::atomic<int64_t> mRecordOffset;
};

#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {
class InputStream;
class OutputStream;
}

class ContextMenuItemInfoVisitor;

// One of the workstation's entries for a parameter's context menu. Items never
// change after they are read.
class ContextMenuItemInfo : public base::core::Object {
public:
    virtual int32_t getKind() const = 0;
    // The body only; the kind goes before it.
    virtual void writeTo(base::core::OutputStream& out) const = 0;
    virtual void accept(ContextMenuItemInfoVisitor& visitor) = 0;
};

class ActionContextMenuItemInfo : public ContextMenuItemInfo {
public:
    static constexpr int32_t KIND = 0;

    ActionContextMenuItemInfo(base::core::String const& label, bool isEnabled, int32_t actionId)
        : mLabel(label), mIsEnabled(isEnabled), mActionId(actionId)
    {
    }
    explicit ActionContextMenuItemInfo(base::core::InputStream& in);

    int32_t getKind() const override { return KIND; }
    void writeTo(base::core::OutputStream& out) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) override;

    base::core::String const& getLabel() const { return mLabel; }
    bool isEnabled() const { return mIsEnabled; }
    int32_t getActionId() const { return mActionId; }

private:
    base::core::String mLabel;
    bool mIsEnabled;
    int32_t mActionId;
};

class ToggleContextMenuItemInfo : public ActionContextMenuItemInfo {
public:
    static constexpr int32_t KIND = 1;

    ToggleContextMenuItemInfo(base::core::String const& label, bool isEnabled, int32_t actionId, bool isChecked)
        : ActionContextMenuItemInfo(label, isEnabled, actionId), mIsChecked(isChecked)
    {
    }
    explicit ToggleContextMenuItemInfo(base::core::InputStream& in);

    int32_t getKind() const override { return KIND; }
    void writeTo(base::core::OutputStream& out) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) override;

    bool isChecked() const { return mIsChecked; }

private:
    bool mIsChecked;
};

class SeparatorContextMenuItemInfo : public ContextMenuItemInfo {
public:
    static constexpr int32_t KIND = 2;

    int32_t getKind() const override { return KIND; }
    void writeTo(base::core::OutputStream&) const override {}
    void accept(ContextMenuItemInfoVisitor& visitor) override;
};

// The enabled flag stays on this side: a title read from a stream is disabled.
class TitleContextMenuItemInfo : public ContextMenuItemInfo {
public:
    static constexpr int32_t KIND = 3;

    TitleContextMenuItemInfo(base::core::String const& title, bool isEnabled) : mTitle(title), mIsEnabled(isEnabled) {}
    explicit TitleContextMenuItemInfo(base::core::InputStream& in);

    int32_t getKind() const override { return KIND; }
    void writeTo(base::core::OutputStream& out) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) override;

    base::core::String const& getTitle() const { return mTitle; }
    bool isEnabled() const { return mIsEnabled; }

private:
    base::core::String mTitle;
    bool mIsEnabled;
};

// The format adapters build the plug-in's own menu entries through this.
class ContextMenuItemInfoVisitor {
public:
    virtual ~ContextMenuItemInfoVisitor() = default;
    virtual void visitAction(ActionContextMenuItemInfo& item) = 0;
    virtual void visitToggle(ToggleContextMenuItemInfo& item) = 0;
    virtual void visitSeparator(SeparatorContextMenuItemInfo& item) = 0;
    virtual void visitTitle(TitleContextMenuItemInfo& item) = 0;
};

// Reads the kind and the body of that kind; any other kind throws
// base::core::IOException "Unknown context menu item info kind".
base::core::SmartPtr<ContextMenuItemInfo> readContextMenuItemInfo(base::core::InputStream& in);

// The workstation's entries of one menu, in menu order.
class ContextMenuInfo : public base::core::Object {
public:
    ContextMenuInfo() = default;
    explicit ContextMenuInfo(base::core::InputStream& in);

    // Item count, then kind and body of every item.
    void writeTo(base::core::OutputStream& out) const;
    void accept(ContextMenuItemInfoVisitor& visitor) const;
    void addItem(base::core::SmartPtr<ContextMenuItemInfo> const& item) { mItems.push_back(item); }

    std::vector<base::core::SmartPtr<ContextMenuItemInfo>> const& getItems() const { return mItems; }

private:
    std::vector<base::core::SmartPtr<ContextMenuItemInfo>> mItems;
};

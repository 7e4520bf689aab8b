/*
 * Carries a context menu over a binary stream as a count followed by the items, each led by its
 * kind. Reading turns the kind back into the matching item class, whose constructor takes the
 * remaining fields. Code that uses the menu goes through it with a visitor, so it needs no casts.
 */
#include "plugin/messages/ContextMenuInfo.h"

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

using base::core::SmartPtr;
using base::core::String;

// Members are initialised in the order of their declaration, not of this list. The class must
// therefore declare label, enabled flag and action id in the order in which writeTo() sends them.
ActionContextMenuItemInfo::ActionContextMenuItemInfo(base::core::InputStream& in)
    : mLabel(in.readBinaryString()), mIsEnabled(in.readBool()), mActionId(in.readInt32())
{
}

void ActionContextMenuItemInfo::writeTo(base::core::OutputStream& out) const
{
    out.writeBinaryString(mLabel);
    out.writeBool(mIsEnabled);
    out.writeInt32(mActionId);
}

void ActionContextMenuItemInfo::accept(ContextMenuItemInfoVisitor& visitor)
{
    visitor.visitAction(*this);
}

// The base class reads its three fields first and the checked flag follows, just as writeTo()
// sends them.
ToggleContextMenuItemInfo::ToggleContextMenuItemInfo(base::core::InputStream& in)
    : ActionContextMenuItemInfo(in), mIsChecked(in.readBool())
{
}

void ToggleContextMenuItemInfo::writeTo(base::core::OutputStream& out) const
{
    ActionContextMenuItemInfo::writeTo(out);
    out.writeBool(mIsChecked);
}

void ToggleContextMenuItemInfo::accept(ContextMenuItemInfoVisitor& visitor)
{
    visitor.visitToggle(*this);
}

void SeparatorContextMenuItemInfo::accept(ContextMenuItemInfoVisitor& visitor)
{
    visitor.visitSeparator(*this);
}

// A title is not enabled, and that flag is not sent: the title text is the whole content.
TitleContextMenuItemInfo::TitleContextMenuItemInfo(base::core::InputStream& in)
    : mTitle(in.readBinaryString()), mIsEnabled(false)
{
}

void TitleContextMenuItemInfo::writeTo(base::core::OutputStream& out) const
{
    out.writeBinaryString(mTitle);
}

void TitleContextMenuItemInfo::accept(ContextMenuItemInfoVisitor& visitor)
{
    visitor.visitTitle(*this);
}

// Takes the kind that ContextMenuInfo::writeTo() puts before each item; the items do not write it
// themselves. A separator has nothing more to read.
SmartPtr<ContextMenuItemInfo> readContextMenuItemInfo(base::core::InputStream& in)
{
    switch (in.readInt32()) {
    case ActionContextMenuItemInfo::KIND:
        return SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(in));
    case ToggleContextMenuItemInfo::KIND:
        return SmartPtr<ContextMenuItemInfo>(new ToggleContextMenuItemInfo(in));
    case SeparatorContextMenuItemInfo::KIND:
        return SmartPtr<ContextMenuItemInfo>(new SeparatorContextMenuItemInfo());
    case TitleContextMenuItemInfo::KIND:
        return SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(in));
    default:
        // The stream gives no item length, so an unknown kind cannot be skipped and reading has to
        // stop.
        throw base::core::IOException(String("Unknown context menu item info kind"));
    }
}

ContextMenuInfo::ContextMenuInfo(base::core::InputStream& in)
{
    // Nothing is reserved for the count: a huge one in a short batch ends in the
    // stream's read error, not in a huge allocation.
    int32_t const count = in.readInt32();
    // A count of zero or less gives an empty menu.
    for (int32_t i = 0; i < count; ++i) {
        mItems.push_back(readContextMenuItemInfo(in));
    }
}

void ContextMenuInfo::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(static_cast<int32_t>(mItems.size()));
    for (SmartPtr<ContextMenuItemInfo> const& item : mItems) {
        out.writeInt32(item->getKind());
        item->writeTo(out);
    }
}

// Visits the items in menu order, and each one picks the visitor method for its own class.
void ContextMenuInfo::accept(ContextMenuItemInfoVisitor& visitor) const
{
    for (SmartPtr<ContextMenuItemInfo> const& item : mItems) {
        item->accept(visitor);
    }
}

/*
 * Sends pages of remote controls, each with an id, a page name, a section name and a list of
 * parameter ids. The page list and the id list inside it are both a count followed by the
 * elements, so the reader and writeTo() must change together.
 */
#include "plugin/messages/notifications/DefineRemoteControlsNotification.h"

#include <utility>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/messages/WireCounts.h"

DefineRemoteControlsNotification::DefineRemoteControlsNotification(std::vector<RemoteControlsPage> pages)
    : mPages(std::move(pages))
{
}

DefineRemoteControlsNotification::DefineRemoteControlsNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // The callback reads one page. Its own readWireList() call takes all ids of that page before
    // the next page starts.
    readWireList(in, mPages, [&in] {
        RemoteControlsPage page;
        page.pageId = in.readInt32();
        page.pageName = in.readBinaryString();
        page.sectionName = in.readBinaryString();
        readWireList(in, page.parameterIds, [&in] { return in.readInt32(); });
        return page;
    });
}

void DefineRemoteControlsNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(static_cast<int32_t>(mPages.size()));
    for (RemoteControlsPage const& page : mPages) {
        out.writeInt32(page.pageId);
        out.writeBinaryString(page.pageName);
        out.writeBinaryString(page.sectionName);
        // A page with the ids 7 and 9 ends with 2, 7, 9 on the wire.
        out.writeInt32(static_cast<int32_t>(page.parameterIds.size()));
        for (int32_t id : page.parameterIds) {
            out.writeInt32(id);
        }
    }
}

void DefineRemoteControlsNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onDefineRemoteControls(*this);
}

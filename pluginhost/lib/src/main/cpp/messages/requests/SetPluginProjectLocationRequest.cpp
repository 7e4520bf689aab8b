/*
 * Sends an instance its place in the project as a list of elements, each with id, name, index,
 * kind and an optional color. The stream holds a 16-bit count and then the elements, so readFrom
 * and writeTo must keep the same field order.
 */
#include "plugin/messages/requests/SetPluginProjectLocationRequest.h"

#include <algorithm>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/instance/PluginInstance.h"

void SetPluginProjectLocationRequest::readFrom(base::core::InputStream& in)
{
    PluginInstanceRequest::readFrom(in);
    int16_t const count = in.readInt16();
    // Reading replaces the old list instead of adding to it.
    mElements.clear();
    // A count below 1 is an empty list; above, it is at most 32767 by its type.
    for (int16_t i = 0; i < count; ++i) {
        PluginProjectLocationElement element;
        element.id = in.readBinaryString();
        element.name = in.readBinaryString();
        element.index = in.readInt32();
        // Kind and color components are bytes sent as 16-bit values, so 200 arrives as 200 after
        // the cast.
        element.kind = static_cast<uint8_t>(in.readInt16());
        element.hasColor = in.readBool();
        for (uint8_t& component : element.color) {
            component = static_cast<uint8_t>(in.readInt16());
        }
        mElements.push_back(element);
    }
}

void SetPluginProjectLocationRequest::writeTo(base::core::OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    // The count must fit int16_t: of 40000 elements the first 32767 are written and the rest left
    // out. The loop uses the same limit, so the count matches what follows.
    std::size_t const count = std::min<std::size_t>(mElements.size(), INT16_MAX);
    out.writeInt16(static_cast<int16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        PluginProjectLocationElement const& element = mElements[i];
        out.writeBinaryString(element.id);
        out.writeBinaryString(element.name);
        out.writeInt32(element.index);
        out.writeInt16(element.kind);
        out.writeBool(element.hasColor);
        for (uint8_t component : element.color) {
            out.writeInt16(component);
        }
    }
}

void SetPluginProjectLocationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setPluginProjectLocation(mElements);
}

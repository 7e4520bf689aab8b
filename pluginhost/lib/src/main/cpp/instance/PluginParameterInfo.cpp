/*
 * Holds the description of one plug-in parameter and carries it over a binary stream. The stream
 * has no field tags, so read() and write() must handle the same fields in the same order and with
 * the same widths. A field added to one has to be added at the same place in the other.
 */
#include "plugin/instance/PluginParameterInfo.h"

#include <algorithm>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/messages/WireCounts.h"

PluginParameterInfo::PluginParameterInfo(PluginInstance& instance, int32_t pluginIndex, uint32_t id)
    : mPluginInstance(&instance), mPluginIndex(pluginIndex), mId(id)
{
}

PluginParameterInfo::~PluginParameterInfo() = default;

base::core::SmartPtr<PluginParameterInfo> PluginParameterInfo::read(base::core::InputStream& in)
{
    base::core::SmartPtr<PluginParameterInfo> info(new PluginParameterInfo());
    // The unsigned id travels as a signed int32 with its bits unchanged: 4294967295 is written as
    // -1 and comes back as 4294967295.
    info->mId = static_cast<uint32_t>(in.readInt32());
    info->mPluginIndex = in.readInt32();
    info->mName = in.readBinaryString();
    info->mShortName = in.readBinaryString();
    info->mGroup = in.readBinaryString();
    info->mUnits = in.readBinaryString();
    info->mIsReadOnly = in.readBool();
    info->mIsAutomatable = in.readBool();
    info->mIsModulatable = in.readBool();
    info->mIsPolyModulatable = in.readBool();
    info->mIsToggle = in.readBool();
    info->mIsStepped = in.readBool();
    info->mMinValue = in.readInt32();
    info->mMaxValue = in.readInt32();
    info->mDefaultValue = in.readDouble();
    int16_t const textCount = readWireCount16(in);
    // A count of zero or less leaves the list empty. At the largest count, 32767, the index stops
    // on that value and does not overflow.
    for (int16_t i = 0; i < textCount; ++i) {
        info->mValueTexts.push_back(in.readBinaryString());
    }
    return info;
}

void PluginParameterInfo::write(base::core::OutputStream& out) const
{
    out.writeInt32(static_cast<int32_t>(mId));
    out.writeInt32(mPluginIndex);
    out.writeBinaryString(mName);
    out.writeBinaryString(mShortName);
    out.writeBinaryString(mGroup);
    out.writeBinaryString(mUnits);
    out.writeBool(mIsReadOnly);
    out.writeBool(mIsAutomatable);
    out.writeBool(mIsModulatable);
    out.writeBool(mIsPolyModulatable);
    out.writeBool(mIsToggle);
    out.writeBool(mIsStepped);
    out.writeInt32(mMinValue);
    out.writeInt32(mMaxValue);
    out.writeDouble(mDefaultValue);
    // The count travels as int16: a longer list is cut rather than sent with a
    // count that would wrap and make the reader lose its place.
    std::size_t const textCount = std::min<std::size_t>(mValueTexts.size(), INT16_MAX);
    // With 40000 texts, 32767 is written here and the loop sends exactly that many, so count and
    // content agree.
    out.writeInt16(static_cast<int16_t>(textCount));
    for (std::size_t i = 0; i < textCount; ++i) {
        out.writeBinaryString(mValueTexts[i]);
    }
}

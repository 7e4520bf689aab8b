/*
 * Holds the description of a plug-in and writes it out as five strings followed by two lists, each
 * list led by its count. No tags go between the fields, so a reader must take them in exactly this
 * order. The format pointer stays out of the stream.
 */
#include "plugin/plugins/PluginMetadata.h"

#include "base/core/OutputStream.h"

// An empty category list becomes the single entry 0, so write() then puts out a count of 1
// followed by 0.
PluginMetadata::PluginMetadata(base::core::String const& vendor, base::core::String const& name, PluginApi* format,
                               base::core::String const& id, base::core::String const& version,
                               base::core::String const& subCategory, std::vector<int32_t> const& categories,
                               std::vector<base::core::String> const& features)
    : mVendor(vendor)
    , mName(name)
    , mFormat(format)
    , mId(id)
    , mVersion(version)
    , mSubCategory(subCategory)
    , mCategories(categories.empty() ? std::vector<int32_t>{0} : categories)
    , mFeatures(features)
{
}

void PluginMetadata::write(base::core::OutputStream& out) const
{
    out.writeBinaryString(mVendor);
    out.writeBinaryString(mName);
    out.writeBinaryString(mId);
    out.writeBinaryString(mVersion);
    out.writeBinaryString(mSubCategory);
    out.writeInt32(static_cast<int32_t>(mCategories.size()));
    for (int32_t category : mCategories) {
        out.writeInt32(category);
    }
    out.writeInt32(static_cast<int32_t>(mFeatures.size()));
    for (base::core::String const& feature : mFeatures) {
        out.writeBinaryString(feature);
    }
}

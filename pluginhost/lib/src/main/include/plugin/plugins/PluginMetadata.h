#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/String.h"

namespace base::core {
class OutputStream;
}

class PluginApi;

// The description of one plug-in inside a binary, as the metadata service sends it.
class PluginMetadata : public base::core::Object {
public:
    // An empty category list becomes the single category 0.
    PluginMetadata(base::core::String const& vendor, base::core::String const& name, PluginApi* format,
                   base::core::String const& id, base::core::String const& version,
                   base::core::String const& subCategory, std::vector<int32_t> const& categories,
                   std::vector<base::core::String> const& features = {});

    // The binary record: vendor, name, id, version, sub-category, the categories and
    // the features. The format is not written (the service's command names it).
    virtual void write(base::core::OutputStream& out) const;

    base::core::String const& getVendor() const { return mVendor; }
    base::core::String const& getName() const { return mName; }
    PluginApi* getFormat() const { return mFormat; }
    base::core::String const& getId() const { return mId; }
    base::core::String const& getVersion() const { return mVersion; }
    base::core::String const& getSubCategory() const { return mSubCategory; }
    std::vector<int32_t> const& getCategories() const { return mCategories; }
    std::vector<base::core::String> const& getFeatures() const { return mFeatures; }
    void addFeature(base::core::String const& feature) { mFeatures.push_back(feature); }

private:
    base::core::String mVendor;
    base::core::String mName;
    PluginApi* mFormat; // not owned: a format singleton
    base::core::String mId;
    base::core::String mVersion;
    base::core::String mSubCategory; // empty for CLAP
    std::vector<int32_t> mCategories;
    std::vector<base::core::String> mFeatures; // CLAP feature texts, in order
};

#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

class PluginInstance;

// The description of one parameter of an instance. The adapter makes one per
// parameter when it scans them, the instance fills it and puts it into its
// parameter list. Main thread only: the instance updates the descriptions in its
// list (edit gestures, re-read descriptions); a copy read from a stream has no
// instance and list index -1.
class PluginParameterInfo : public base::core::Object {
public:
    // List index -1, empty texts, min and max 0, default 0.0, no value texts, every flag false.
    PluginParameterInfo(PluginInstance& instance, int32_t pluginIndex, uint32_t id);
    ~PluginParameterInfo() override;

    // Reads the binary form. A negative value text count is refused with
    // base::core::IOException.
    static base::core::SmartPtr<PluginParameterInfo> read(base::core::InputStream& in);
    // Id before index, the four texts, the flags read-only, automatable, modulatable,
    // poly-modulatable, toggle, stepped, then min, max, default and the value texts
    // with an int16 count. The instance, the list index and the edit flag are not
    // written; at most 32767 value texts travel.
    void write(base::core::OutputStream& out) const;

    PluginInstance* mPluginInstance = nullptr; // not owned; null in a copy read from a stream
    int32_t mPluginIndex = 0;                  // the plug-in's own index of the parameter
    int32_t mListIndex = -1;                   // position in the instance's parameter list; -1 until listed
    uint32_t mId = 0;                          // the plug-in's parameter id
    base::core::String mName;                  // never empty once filled
    base::core::String mUnits;
    int32_t mMinValue = 0;                     // plain range of a stepped parameter
    int32_t mMaxValue = 0;
    base::core::String mGroup;
    base::core::String mShortName;
    double mDefaultValue = 0.0;                // normalized; -1.0 when the plug-in does not tell
    std::vector<base::core::String> mValueTexts; // one per step; never ends with a blank entry
    bool mIsToggle = false;
    bool mIsStepped = false;
    bool mIsBeingEdited = false;               // inside a plug-in edit gesture; not on the wire
    bool mIsReadOnly = false;
    bool mIsAutomatable = false;
    bool mIsModulatable = false;
    bool mIsPolyModulatable = false;

private:
    PluginParameterInfo() = default;
};

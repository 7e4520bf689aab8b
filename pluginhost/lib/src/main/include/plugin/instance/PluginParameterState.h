#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/instance/PluginParameterInfo.h"

// One parameter in an instance snapshot: its normalized value, the plug-in's text
// for that value and its description (shared with the instance in a snapshot taken
// from one, owned in a snapshot read from a stream).
class PluginParameterState : public base::core::Object {
public:
    PluginParameterState(double value, base::core::String const& valueText,
                         base::core::SmartPtr<PluginParameterInfo> const& parameterInfo)
        : mValue(value), mValueText(valueText), mParameterInfo(parameterInfo)
    {
    }

    double getValue() const { return mValue; }
    base::core::String const& getValueText() const { return mValueText; }
    PluginParameterInfo const& getParameterInfo() const { return *mParameterInfo; }

private:
    double mValue;
    base::core::String mValueText;
    base::core::SmartPtr<PluginParameterInfo> mParameterInfo; // never null
};

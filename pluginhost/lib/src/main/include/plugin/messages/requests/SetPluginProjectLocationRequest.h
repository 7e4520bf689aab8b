#pragma once

#include <vector>

#include "plugin/messages/PluginInstanceRequest.h"
#include "plugin/messages/requests/PluginProjectLocationElement.h"

// Tells an instance where it sits in the engine's project. The list is preceded by
// an int16 count; 8-bit values travel as int16, of which the low 8 bits are kept.
class SetPluginProjectLocationRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetPluginProjectLocationRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance& instance) override;

    std::vector<PluginProjectLocationElement> const& getElements() const { return mElements; }
    // At most 32767 elements travel.
    void setElements(std::vector<PluginProjectLocationElement> const& elements) { mElements = elements; }

private:
    std::vector<PluginProjectLocationElement> mElements; // in the engine's order
};

/*
 * Reports a newly created instance: its id, latency, whether it has an editor, and its parameter
 * and IO states. One side builds the reply from the live instance and writes it, the other
 * rebuilds it from the stream.
 */
#include "plugin/messages/replies/CreatePluginInstanceReply.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginInstanceState.h"

CreatePluginInstanceReply::CreatePluginInstanceReply(PluginInstance& instance)
    : _instanceId(instance.getInstanceId())
    , _hasGUI(instance.hasEditor())
    , _pluginLatency(instance.getLatency())
    , mInstanceState(new PluginInstanceState(instance))
    , mIOState(instance.getIOState())
{
}

CreatePluginInstanceReply::CreatePluginInstanceReply(base::core::InputStream& in)
{
    // Must follow the order of writeTo, where the latency comes before the GUI flag, unlike in
    // appendArguments.
    _instanceId = in.readInt32();
    _pluginLatency = in.readInt32();
    _hasGUI = in.readBool();
    mInstanceState = new PluginInstanceState(in);
    mIOState = PluginIOState::read(in);
}

// Defined here, where both state types are complete, so that the members can be released.
CreatePluginInstanceReply::~CreatePluginInstanceReply() = default;

void CreatePluginInstanceReply::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_instanceId", _instanceId);
    builder.appendArgument("_hasGUI", _hasGUI);
    builder.appendArgument("_pluginLatency", _pluginLatency);
}

void CreatePluginInstanceReply::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(_instanceId);
    out.writeInt32(_pluginLatency);
    out.writeBool(_hasGUI);
    // Both states are written without a presence flag, so neither may be null.
    mInstanceState->writeTo(out);
    mIOState->write(out);
}

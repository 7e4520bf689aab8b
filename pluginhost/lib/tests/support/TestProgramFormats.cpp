// The test copy of Hostrig's registration of formats: linked ahead of the host's
// library, it stands in for the real one, so that every format id creates instances
// of the test format.
#include "TestSupport.h"
#include "plugin/plugins/PluginFormats.h"

void registerPluginFormats()
{
    TestPluginApi::registerAll();
}

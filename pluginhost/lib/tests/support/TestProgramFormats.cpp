// The test copy of Hostrig's registration of formats: the copy links no format adapter,
// and this stands in for their registration, so that every format id creates instances
// of the test format.
#include "TestSupport.h"
#include "plugin/plugins/PluginFormats.h"

void registerPluginFormats()
{
    TestPluginApi::registerAll();
}

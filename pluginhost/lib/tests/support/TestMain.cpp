// The entry of the host's test programs. Linked ahead of GoogleTest's own main, it
// registers the formats as Hostrig's main does before any test runs; tests that need
// other formats register them over these.
#include <gtest/gtest.h>

#include "plugin/plugins/PluginFormats.h"

int main(int argc, char** argv)
{
    registerPluginFormats();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

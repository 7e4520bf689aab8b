// Linked into the test copy of Hostrig after the host's library: its static
// initialiser runs after the real formats registered and puts the test formats in
// their place, so that every format id creates instances of the test format.
#include "TestSupport.h"

namespace {

struct TestFormatsRegistration {
    TestFormatsRegistration() { TestPluginApi::registerAll(); }
} sRegistration;

} // namespace

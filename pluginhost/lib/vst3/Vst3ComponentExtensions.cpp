/*
 * Defines the iid of each extension interface, once for the whole program.
 */
#include "vst3/Vst3ComponentExtensions.h"

namespace Tonvik::Vst3 {
DEF_CLASS_IID(IPresetFileLoading)
DEF_CLASS_IID(IPresetContainerFileLoading)
DEF_CLASS_IID(ProcessStateExtension)
DEF_CLASS_IID(DeviceContextExtension)
} // namespace Tonvik::Vst3

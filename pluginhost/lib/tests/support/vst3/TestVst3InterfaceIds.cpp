// The interface ids that the VST3 test plug-in uses and no SDK source defines (the gui
// and run-loop ids, the extension headers beside the SDK). The plug-in is a library of
// its own, so it defines them itself, once, hidden inside it.
#include "pluginterfaces/base/funknown.h"
#include "pslextensions/ipslgainreduction.h"

namespace Presonus {
DEF_CLASS_IID(IGainReductionInfo)
} // namespace Presonus

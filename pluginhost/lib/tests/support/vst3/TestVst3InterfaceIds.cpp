// The interface ids that the VST3 test plug-in uses and no SDK source defines (the gui
// and run-loop ids, the extension headers beside the SDK). The plug-in is a library of
// its own, so it defines them itself, once, hidden inside it.
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pslextensions/ipslcontextinfo.h"
#include "pslextensions/ipslgainreduction.h"

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
DEF_CLASS_IID(IPlugViewContentScaleSupport)
namespace Linux {
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
} // namespace Linux
} // namespace Steinberg

namespace Presonus {
DEF_CLASS_IID(IGainReductionInfo)
DEF_CLASS_IID(IContextInfoProvider)
DEF_CLASS_IID(IContextInfoProvider2)
DEF_CLASS_IID(IContextInfoHandler)
DEF_CLASS_IID(IContextInfoHandler2)
} // namespace Presonus

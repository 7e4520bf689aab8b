// The interface ids that no compiled SDK source defines: the editor and run-loop
// interfaces and the channel-context, gain-reduction and view extensions. Defined here
// once for the whole process.
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pslextensions/ipslcontextinfo.h"
#include "pslextensions/ipslgainreduction.h"
#include "vst3/Vst3ContextInfo.h"

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
DEF_CLASS_IID(IPlugViewContentScaleSupport)
namespace Linux {
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IRunLoop)
} // namespace Linux
} // namespace Steinberg

namespace Presonus {
DEF_CLASS_IID(IContextInfoProvider)
DEF_CLASS_IID(IContextInfoProvider2)
DEF_CLASS_IID(IContextInfoProvider3)
DEF_CLASS_IID(IContextInfoHandler)
DEF_CLASS_IID(IContextInfoHandler2)
DEF_CLASS_IID(IGainReductionInfo)
} // namespace Presonus

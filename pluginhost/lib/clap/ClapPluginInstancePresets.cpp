#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/ThreadPool.h"
#include "clap/ClapAudioPorts.h"
#include "clap/ClapEventList.h"
#include "clap/ClapEventQueue.h"
#include "clap/ClapNativeAudioContext.h"
#include "clap/ClapParallelJob.h"
#include "clap/ClapParameterValues.h"
#include "clap/ClapPlugin.h"
#include "clap/ClapTimerSupport.h"
#include "plugin/PluginAudioBus.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginException.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginIOState.h"
#include "plugin/PluginParameterInfo.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"

using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// --- State and presets (not handled yet) ---------------------------------------------------------------------

ClapStateFile ClapPluginInstance::stateFile()
{
    queryPluginExtensions();
    return ClapStateFile(mPlugin, mState, mPresetLoad, String(mPluginId), &mLastPluginError);
}

void ClapPluginInstance::loadPresetFile(String const& path)
{
    stateFile().loadPreset(path);
}

void ClapPluginInstance::savePresetFile(String const& path)
{
    stateFile().save(path);
}

void ClapPluginInstance::saveState(base::core::OutputStream& out)
{
    stateFile().write(out);
}

void ClapPluginInstance::loadState(base::core::InputStream& in)
{
    stateFile().read(in);
}

// The plug-in's mini curve display, rendered into fixed buffers and sent to the engine
// while the engine looks at it, and whether the plug-in meters its gain adjustment.
#include <algorithm>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Takes a counted reference, reports a wrong thread and runs `body` on the main thread,
// at once when called there.
template <typename Body>
void onMainThread(clap_host const* host, char const* name, Body body)
{
    ClapPluginInstance* instance = host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
    if (instance == nullptr) {
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    // checkMainThread() both reports and answers, so a wrong thread delays the work but does not
    // lose it.
    if (instance->checkMainThread(name)) {
        body(*instance);
        return;
    }
    // Both captures are copies, since the lambda may run after this function has returned; a body
    // must therefore not refer to the caller's locals.
    instance->runOnMainThread([self, body] { body(*self); });
}

} // namespace

bool ClapPluginInstance::hasGainAdjustmentMetering()
{
    queryPluginExtensions();
    return mGainAdjustmentMetering != nullptr && mGainAdjustmentMetering->get != nullptr;
}

// Requires the four functions together, so code behind this test can call them without testing
// pointers.
bool ClapPluginInstance::hasMiniCurveDisplay()
{
    queryPluginExtensions();
    return mMiniCurveDisplay != nullptr && mMiniCurveDisplay->get_curve_count != nullptr &&
           mMiniCurveDisplay->render != nullptr && mMiniCurveDisplay->set_observed != nullptr &&
           mMiniCurveDisplay->get_axis_name != nullptr;
}

// Lends the plug-in one fixed-size buffer per curve, lets it draw, then trims the list to what was
// drawn.
std::vector<MiniCurveDisplayCurve> ClapPluginInstance::renderMiniCurve()
{
    std::vector<MiniCurveDisplayCurve> curves;
    if (!hasMiniCurveDisplay()) {
        return curves;
    }
    uint32_t count = mMiniCurveDisplay->get_curve_count(mPlugin);
    // The count is capped before anything is allocated, so a plug-in cannot make the host reserve
    // buffers beyond MAX_MINI_CURVES.
    if (count > MAX_MINI_CURVES) {
        pluginMisbehaving(mMiniCurveCountReported,
                          String("plugin's mini curve display has more curves than can be displayed"));
        count = MAX_MINI_CURVES;
    }
    curves.resize(count);
    std::vector<clap_mini_curve_display_curve_data> data(count);
    for (uint32_t i = 0; i < count; ++i) {
        curves[i].values.resize(MINI_CURVE_VALUES);
        data[i].curve_kind = 0;
        // Points into the result itself, so nothing is copied after drawing. The values must not
        // be resized before render() has returned, or this pointer would dangle.
        data[i].values = curves[i].values.data();
        data[i].values_count = MINI_CURVE_VALUES;
    }
    uint32_t const rendered = mMiniCurveDisplay->render(mPlugin, data.data(), count);
    if (rendered > count) {
        pluginMisbehaving(mMiniCurveOverrunReported,
                          String("plugin's mini curve display rendering overrun the rendenring buffer"));
    }
    for (uint32_t i = 0; i < count; ++i) {
        curves[i].kind = data[i].curve_kind;
    }
    // With a count of 3, a result of 2 drops the last curve; a result of 5 is reported above and
    // leaves the list at 3.
    if (rendered < count) {
        curves.resize(rendered);
    }
    return curves;
}

void ClapPluginInstance::fetchMiniCurveDisplayData()
{
    if (hasMiniCurveDisplay()) {
        sendNotification(new MiniCurveDisplayDataNotification(renderMiniCurve()));
    }
}

void ClapPluginInstance::setMiniCurveDisplayIsObserved(bool observed)
{
    // Stored even without a display, because onEditorIdle() reads it.
    mMiniCurveDisplayObserved = observed;
    if (!hasMiniCurveDisplay()) {
        return;
    }
    mMiniCurveDisplay->set_observed(mPlugin, observed);
    // The plug-in is told first, then a first picture is sent at once, so the viewer need not wait
    // for a change.
    if (observed) {
        fetchMiniCurveDisplayData();
    }
}

// Polls a dynamic display while it is observed; other curves are sent when the plug-in calls
// changed().
void ClapPluginInstance::onEditorIdle()
{
    if (mMiniCurveDisplayDynamic && mMiniCurveDisplayObserved) {
        fetchMiniCurveDisplayData();
    }
}

bool ClapPluginInstance::clapMiniCurveDisplayGetHints(clap_host const* host, uint32_t kind,
                                                      clap_mini_curve_display_curve_hints* hints)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    // A wrong thread is reported, but the question is still answered.
    instance->checkMainThread("clap_host_mini_curve_display.get_hints");
    // Only the frequency response has a known range.
    if (kind != 1 || hints == nullptr) {
        return false;
    }
    hints->x_min = 19.0;
    hints->x_max = 20000.0;
    hints->y_min = -30.0;
    hints->y_max = 30.0;
    return true;
}

void ClapPluginInstance::clapMiniCurveDisplaySetDynamic(clap_host const* host, bool isDynamic)
{
    onMainThread(host, "clap_host_mini_curve_display.set_dynamic", [isDynamic](ClapPluginInstance& instance) {
        // Set before the state is sent on, so that both happen in order on the main thread.
        instance.mMiniCurveDisplayDynamic = isDynamic;
        instance.sendMiniCurveDisplayIsDynamic();
    });
}

void ClapPluginInstance::clapMiniCurveDisplayChanged(clap_host const* host, uint32_t flags)
{
    // Axis names are not shown: only a curve change matters.
    if ((flags & CLAP_MINI_CURVE_DISPLAY_CURVE_CHANGED) == 0) {
        // Nothing to fetch, but the thread is still checked so that a wrong call gets reported.
        ClapPluginInstance* instance = fromHost(host);
        if (instance != nullptr) {
            instance->checkMainThread("clap_host_mini_curve_display.changed");
        }
        return;
    }
    onMainThread(host, "clap_host_mini_curve_display.changed",
                 [](ClapPluginInstance& instance) { instance.fetchMiniCurveDisplayData(); });
}

// What the test actions learn about each plug-in, and the summary they print.

#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "plugin/actions/PluginTests.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"

using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

PluginErrors& getOrAddPluginErrors(PluginTestEntry const& key, PluginErrorsList& list)
{
    for (SmartPtr<PluginErrors> const& errors : list) {
        if (errors->path == key.path && errors->pluginId == key.pluginId) {
            return *errors;
        }
    }
    SmartPtr<PluginErrors> errors(new PluginErrors());
    errors->path = key.path;
    errors->pluginId = key.pluginId;
    errors->pluginApi = key.pluginApi;
    list.push_back(errors);
    return *errors;
}

void addPluginError(PluginErrorsList& list, PluginTestEntry const& key, String const& text)
{
    getOrAddPluginErrors(key, list).errors.push_back(text);
}

void writePluginErrors(PluginErrors const& errors, OutputStream& out)
{
    out.writeLine(String(StringBuilder(errors.path).append(":").append(errors.pluginId).append(":")));
    for (String const& text : errors.errors) {
        out.writeLine(String(StringBuilder("        ").append(text)));
    }
}

namespace {

void writeErrorsSection(char const* heading, PluginErrorsList const& list, OutputStream& out)
{
    if (list.empty()) {
        return;
    }
    out.writeLine(String(StringBuilder("\n\n").append(heading).append("\n")));
    for (SmartPtr<PluginErrors> const& errors : list) {
        writePluginErrors(*errors, out);
    }
}

} // namespace

void writeTestSummary(TestResults const& results, OutputStream& out)
{
    out.writeLine("Passed plugins:\n");
    for (PluginTestEntry const& entry : results.passed) {
        out.writeLine(String(StringBuilder("    ").append(entry.path).append(":").append(entry.pluginId)));
    }
    writeErrorsSection("Failed plugins:", results.failed, out);
    writeErrorsSection("Misbehaving plugins:", results.misbehaving, out);
    out.writeLine(String(StringBuilder("\n\nPassed : ")
                             .append(static_cast<int32_t>(results.passed.size()))
                             .append(" Failed: ")
                             .append(static_cast<int32_t>(results.failed.size()))
                             .append(" Misbehaving: ")
                             .append(static_cast<int32_t>(results.misbehaving.size()))));
}

TestingNotificationListener::TestingNotificationListener(PluginTestEntry const& entry, TestResults* results)
    : mEntry(entry), mResults(results)
{
}

void TestingNotificationListener::handleNotification(PluginHostNotification& notification)
{
    base::core::getOut()->writeLine(notification.asString());
    PluginHostNotificationListener::handleNotification(notification);
}

void TestingNotificationListener::onPluginMisbehaving(PluginMisbehavingNotification& notification)
{
    addPluginError(mResults->misbehaving, mEntry, notification.getReason());
}

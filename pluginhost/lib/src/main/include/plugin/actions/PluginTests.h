#pragma once

#include <cstdint>
#include <vector>

#include "base/core/FilePath.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/client/LocalPluginHostProxy.h"
#include "plugin/client/PluginHostProxy.h"
#include "plugin/messages/PluginHostNotificationListener.h"

class PluginApi;

// The "test" and "test-local" actions: every plug-in under a path is created,
// rendered, saved, reprogrammed and destroyed through a PluginHostProxy, and what
// went wrong is collected and summarised.

// One plug-in to test.
struct PluginTestEntry {
    base::core::String path;     // native path of the file or bundle
    base::core::String pluginId; // empty when the library lists no ids
    PluginApi* pluginApi = nullptr;
};

// The texts recorded for one plug-in (path and id); at most one per list.
class PluginErrors : public base::core::Object {
public:
    base::core::String path;
    base::core::String pluginId;
    PluginApi* pluginApi = nullptr;
    std::vector<base::core::String> errors; // in the order they were added
};

using PluginErrorsList = std::vector<base::core::SmartPtr<PluginErrors>>;

struct TestResults {
    PluginErrorsList failed;
    PluginErrorsList misbehaving; // written only by the thread that delivers notifications
    std::vector<PluginTestEntry> passed;
};

// The record of the key's path and id, appended when there is none.
PluginErrors& getOrAddPluginErrors(PluginTestEntry const& key, PluginErrorsList& list);
void addPluginError(PluginErrorsList& list, PluginTestEntry const& key, base::core::String const& text);

void writePluginErrors(PluginErrors const& errors, base::core::OutputStream& out);
void writeTestSummary(TestResults const& results, base::core::OutputStream& out);

// Prints every notification of its instance and collects its misbehaviour reports.
class TestingNotificationListener : public base::core::Object, public PluginHostNotificationListener {
public:
    TestingNotificationListener(PluginTestEntry const& entry, TestResults* results);

    base::core::Object& asObject() override { return *this; }
    void handleNotification(PluginHostNotification& notification) override;
    void onPluginMisbehaving(PluginMisbehavingNotification& notification) override;

private:
    PluginTestEntry mEntry;
    TestResults* mResults;
};

class TestProxyProvider {
public:
    virtual ~TestProxyProvider() = default;
    // Called once for every tested plug-in.
    virtual base::core::SmartPtr<PluginHostProxy> createProxy() = 0;
};

// A child host of its own for every plug-in.
class SandboxedTestProxyProvider : public TestProxyProvider {
public:
    explicit SandboxedTestProxyProvider(base::core::String const& programPath) : mProgramPath(programPath) {}
    base::core::SmartPtr<PluginHostProxy> createProxy() override;

private:
    base::core::String mProgramPath;
};

// One in-process proxy shared by every plug-in.
class LocalTestProxyProvider : public TestProxyProvider {
public:
    base::core::SmartPtr<PluginHostProxy> createProxy() override;

private:
    base::core::SmartPtr<LocalPluginHostProxy> mProxy;
};

// Appends the plug-ins under the path; what cannot be loaded or listed is recorded as
// failed. Each directory is walked once, however many links lead to it.
void collectPluginFiles(base::core::FilePath const& path, std::vector<PluginTestEntry>& entries,
                        TestResults& results);

// The whole action on the main thread; returns the number of failed plug-ins, at
// most 255 so that the exit status never wraps to success, and at least 1 when the run
// was interrupted. In child hosts, a plug-in that takes longer than 10 seconds for a
// process block or 60 seconds for any other request fails as hung ("Plug-in did not
// answer within N seconds") and its child host is killed; the run goes on.
int32_t runPluginTests(TestProxyProvider& provider, base::core::FilePath const& path);

// Ends a running test action early, with its summary: the plug-in under test fails
// with "Test interrupted" (its child host killed), no further plug-in is tested.
// Also before the run begins. Any thread.
void interruptPluginTests();

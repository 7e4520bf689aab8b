#pragma once

class Plugin;

// What a loaded plug-in binary needs of the host that keeps it, when its last
// reference goes: whether that happens on the keeper's main thread, and a place to
// wait for its unload there. The host implements it and installs itself with
// Plugin::setKeeper; keeping it this narrow lets the binaries sit below the host.
class PluginKeeper {
public:
    // Any thread.
    virtual bool isMainThread() const = 0;
    // Main thread only: the binary, at no references and no instances, is unloaded
    // later by the keeper unless it is asked for again before.
    virtual void scheduleUnload(Plugin* plugin) = 0;

protected:
    ~PluginKeeper() = default;
};

#pragma once

#include <atomic>

#include "base/core/Mutex.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "qel/preferences/AudioHostApi.h"

namespace qel::preferences {

// "ALSA device monitor": one per process. Blocks on a udev monitor of the "sound"
// subsystem and tells the engine, on its event thread, that devices changed.
//
// Lifetime: started by the first plug-in object that initialises, stopped and joined when
// the last initialised plug-in object goes or the library is unloaded. It notifies the
// model of the oldest live plug-in object and holds a reference to it.
class AlsaDeviceMonitorThread : public base::core::Thread {
public:
    explicit AlsaDeviceMonitorThread(AudioHostApi* target);
    ~AlsaDeviceMonitorThread() override;

    // Engine thread: make sure the process's monitor runs; `target` is notified when the
    // monitor is new.
    static void startForProcess(AudioHostApi* target);
    // Engine thread: the model to notify from now on; null stops and joins the monitor.
    static void retargetForProcess(AudioHostApi* target);
    // The running monitor, or null.
    static base::core::SmartPtr<AlsaDeviceMonitorThread> getForProcess();

    // Sets the stop flag and wakes the thread; does not wait.
    void requestStop();

    void setTarget(AudioHostApi* target);
    base::core::SmartPtr<AudioHostApi> getTarget() const;

protected:
    void run() override;

private:
    mutable base::core::Mutex mTargetLock;        // guards mTarget
    base::core::SmartPtr<AudioHostApi> mTarget;   // the model to notify
    std::atomic<bool> mStop;
    int mWakeFd;                                  // eventfd that ends the wait
};

} // namespace qel::preferences

#pragma once

#include <alsa/asoundlib.h>

#include <atomic>

#include "base/core/Mutex.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"

namespace qel::preferences {

class AlsaIoDevice;

// "AlsaPcm": drives the engine from one started AlsaIoDevice, one block per period.
// Audio thread; allocates nothing per block. stopAndJoin is for the engine's thread.
class AlsaThread : public base::core::Thread {
public:
    explicit AlsaThread(AlsaIoDevice* device);
    ~AlsaThread() override;

    bool isStopping() const { return mStop.load(std::memory_order_relaxed); }

    // Sets the stop flag, wakes the thread out of any blocking alsa-lib call and joins it.
    void stopAndJoin();

protected:
    void run() override;

private:
    enum class Method {
        ReadWrite,   // snd_pcm_readi/readn and writei/writen through the staging buffers
        Mmap,        // the engine converts straight into the mapped areas
    };

    Method chooseMethod() const;
    void runReadWriteBlock();
    // Read/write method: one block through the direction's staging buffer; false when a
    // stop ended it before the whole block was moved.
    bool transferBlock(int direction);
    // Prepares, starts or recovers the stream as its state asks; true when it was started.
    bool startOrRecover(int direction, snd_pcm_t* pcm);
    snd_pcm_sframes_t transferStaging(int direction, snd_pcm_t* pcm, snd_pcm_uframes_t offset, snd_pcm_uframes_t frames);
    void runMmapBlock();
    bool waitForPcm(snd_pcm_t* pcm, bool& needsStart);
    void silencePlaybackBlock(snd_pcm_t* pcm);
    void commitBlock(snd_pcm_t* pcm);
    void processBlock();
    snd_pcm_t* pcm(int direction) const;

    AlsaIoDevice* mDevice;
    base::core::SmartPtr<AlsaIoDevice> mDeviceReference;   // keeps the device while the thread runs
    std::atomic<bool> mStop;
    std::atomic<bool> mSignalHandlerInstalled;             // SIGALRM may be sent from now on
    base::core::Semaphore mFinished;                       // signalled when run has ended
    base::core::Mutex mPcmCloseLock;                       // stop's abort against the failure path's close
};

} // namespace qel::preferences

/*
 * Runs the audio loop of one started device: each turn waits for a period of frames, lets the
 * engine process a block and hands the result to ALSA. The access types chosen for the streams
 * decide once, at the start of run, between copying through staging buffers and working in the
 * mapped ring. Stream errors are recovered in place where alsa-lib can do so; otherwise an
 * exception ends the loop, closes the PCMs and reports the failure to the device. The stop flag is
 * checked around the blocking calls, because a stop makes those calls fail on purpose and such
 * failures must not be recovered.
 */
#include "AlsaThread.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "AlsaDeviceScanner.h"
#include "AlsaIoDevice.h"
#include "AlsaLog.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"

namespace qel::preferences {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr base::core::Thread::ThreadPriority kAudioThreadPriority = 1;
// One per channel: a device has no more channels than the scan reports at most.
constexpr int kMaxChannelPointers = static_cast<int>(AlsaDeviceScanner::kMaxChannels);
constexpr double kStopSignalInterval = 0.005;
constexpr int kThreadDiedReason = 6;

// Does nothing on purpose: the signal only has to interrupt a blocking system call, and without a
// handler SIGALRM would end the process.
void ignoreSignal(int)
{
}

bool isReadWriteAccess(int access)
{
    return access == SND_PCM_ACCESS_RW_INTERLEAVED || access == SND_PCM_ACCESS_RW_NONINTERLEAVED;
}

bool isMmapAccess(int access)
{
    return access == SND_PCM_ACCESS_MMAP_INTERLEAVED || access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
}

String stateMessage(char const* prefix, snd_pcm_state_t state)
{
    return String(StringBuilder().append(prefix).append(snd_pcm_state_name(state)));
}

} // namespace

AlsaThread::AlsaThread(AlsaIoDevice* device)
    : Thread(String("AlsaPcm"), kAudioThreadPriority),
      mDevice(device),
      mDeviceReference(device),
      mStop(false),
      mSignalHandlerInstalled(false),
      mFinished(0)
{
}

AlsaThread::~AlsaThread() = default;

snd_pcm_t* AlsaThread::pcm(int direction) const
{
    // Checked at each use, since a null handle must end the loop through the exception rather than
    // reach alsa-lib.
    snd_pcm_t* handle = mDevice->mPcm[direction];
    if (handle == nullptr) {
        throw IOException(String("ALSA PCM is closed"));
    }
    return handle;
}

// The caller must keep the device alive itself: after a failure run may already have dropped its
// reference, and the handles are still read from the device here.
void AlsaThread::stopAndJoin()
{
    // Set before the abort and the signals, so that a call they interrupt finds isStopping true
    // and skips its recovery.
    mStop.store(true);
    {
        // alsa-lib's own plug-ins retry a wait that a signal interrupted unless the PCM is in
        // abort mode; the kernel's PCMs return at once. A failing thread closes the PCMs
        // meanwhile, so the handles are read and used under the lock that close takes.
        base::core::LockGuard guard(mPcmCloseLock);
        for (snd_pcm_t* handle : mDevice->mPcm) {
            if (handle != nullptr) {
                snd_pcm_abort(handle);
            }
        }
    }
    // The thread may be about to block when the first signal arrives: repeat until it ends.
    while (!mFinished.tryWait(kStopSignalInterval)) {
        // The handle stays valid for pthread_kill even if the thread has just ended, because the
        // join comes only after this loop. A signal sent before the handler is installed would
        // kill the process, hence the flag.
        pthread_t handle = getThreadId().getHandle();
        if (mSignalHandlerInstalled.load() && handle != 0) {
            pthread_kill(handle, SIGALRM);
        }
    }
    // Puts back the count that tryWait took, so a further wait on the semaphore ends as well.
    mFinished.signal();
    join();
}

AlsaThread::Method AlsaThread::chooseMethod() const
{
    // Both start true and each stream in use can only clear them, so one survives only if capture
    // and playback agree. Read/write capture with mmap playback clears both and ends in the
    // exception, which run reports like any other failure.
    bool readWrite = true;
    bool mmap = true;
    for (int direction : {AlsaIoDevice::kInput, AlsaIoDevice::kOutput}) {
        if (mDevice->mChannels[direction] == 0) {
            continue;
        }
        readWrite = readWrite && isReadWriteAccess(mDevice->mAccess[direction]);
        mmap = mmap && isMmapAccess(mDevice->mAccess[direction]);
    }
    if (readWrite) {
        return Method::ReadWrite;
    }
    if (mmap) {
        return Method::Mmap;
    }
    throw IOException(String("No I/O method selected for ALSA"));
}

void AlsaThread::run()
{
    // Holds the thread object until run returns, even if the device lets go of it while handling
    // audioThreadDied.
    SmartPtr<AlsaThread> self(this);
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART the kernel does not resume an interrupted blocking call, which is what
    // lets the stop signal get through.
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    mSignalHandlerInstalled.store(true);

    try {
        Method method = chooseMethod();
        while (!isStopping()) {
            if (method == Method::ReadWrite) {
                runReadWriteBlock();
            } else {
                runMmapBlock();
            }
        }
    } catch (base::core::Exception const& e) {
        logAlsaError(e.getMessage());
        {
            // Keeps stopAndJoin from aborting a handle while it is being closed.
            base::core::LockGuard guard(mPcmCloseLock);
            mDevice->closePcms();
        }
        mDevice->mHardwareControls = nullptr;
        mDevice->audioThreadDied(e.getMessage(), false, kThreadDiedReason);
    }
    // Reached after a normal stop and after a caught failure alike; stopAndJoin keeps signalling
    // until this count arrives.
    mFinished.signal();
    mDeviceReference = nullptr;
}

void AlsaThread::runReadWriteBlock()
{
    AlsaIoDevice& device = *mDevice;
    // A stop inside the read leaves part of the staging buffer holding the block before:
    // the engine would take that for this period's input.
    if (device.mChannels[AlsaIoDevice::kInput] > 0 && !transferBlock(AlsaIoDevice::kInput)) {
        return;
    }
    if (device.mChannels[AlsaIoDevice::kOutput] > 0) {
        auto& staging = device.mStaging[AlsaIoDevice::kOutput];
        // The staging buffer still holds the previous block, and channels the engine does not
        // write would repeat it. The length counts samples, not frames: 2 channels of 256 frames
        // make 512.
        snd_pcm_format_set_silence(static_cast<snd_pcm_format_t>(device.mFormat[AlsaIoDevice::kOutput]), staging.data(),
                                   static_cast<unsigned>(device.mChannels[AlsaIoDevice::kOutput] * device.mBlockSize));
    }
    processBlock();
    if (device.mChannels[AlsaIoDevice::kOutput] > 0) {
        transferBlock(AlsaIoDevice::kOutput);
    }
}

// Moves up to frames frames, starting offset frames into the staging block, and returns alsa-lib's
// result: the number moved, possibly fewer than asked, or a negative error.
snd_pcm_sframes_t AlsaThread::transferStaging(int direction, snd_pcm_t* handle, snd_pcm_uframes_t offset,
                                              snd_pcm_uframes_t frames)
{
    AlsaIoDevice& device = *mDevice;
    bool const output = direction == AlsaIoDevice::kOutput;
    std::size_t const bytes = static_cast<std::size_t>(device.mBytesPerSample[direction]);
    if (device.mAccess[direction] == SND_PCM_ACCESS_RW_INTERLEAVED) {
        // One interleaved frame spans all channels: offset 64 with 4-byte samples and 2 channels
        // skips 64 * 4 * 2 = 512 bytes.
        std::uint8_t* data = device.mStaging[direction].data() + offset * bytes * static_cast<std::size_t>(device.mChannels[direction]);
        return output ? snd_pcm_writei(handle, data, frames) : snd_pcm_readi(handle, data, frames);
    }
    void* pointers[kMaxChannelPointers];
    int const channels = std::min(device.mChannels[direction], kMaxChannelPointers);
    for (int channel = 0; channel < channels; ++channel) {
        // Each channel has its own run of samples, so the offset is not multiplied by the channel
        // count. The shifted pointers go into a local array because the device's own must keep
        // pointing at the start of the block.
        pointers[channel] = static_cast<std::uint8_t*>(device.mChannelPointers[direction][channel]) + offset * bytes;
    }
    return output ? snd_pcm_writen(handle, pointers, frames) : snd_pcm_readn(handle, pointers, frames);
}

bool AlsaThread::startOrRecover(int direction, snd_pcm_t* handle)
{
    bool const output = direction == AlsaIoDevice::kOutput;
    switch (snd_pcm_state(handle)) {
    case SND_PCM_STATE_SETUP: {
        int err = snd_pcm_prepare(handle);
        if (err < 0) {
            logAlsaCallError("snd_pcm_prepare", err);
        }
        [[fallthrough]];
    }
    case SND_PCM_STATE_PREPARED: {
        int err = snd_pcm_start(handle);
        if (err < 0) {
            logAlsaCallError("snd_pcm_start", err);
        }
        return true;
    }
    case SND_PCM_STATE_RUNNING:
        break;
    case SND_PCM_STATE_XRUN:
        if (!isStopping()) {
            // Recovery from an xrun leaves the stream prepared, not running. The result is still
            // false, so the caller does not fill the buffer again.
            int err = snd_pcm_recover(handle, -EPIPE, 0);
            if (err < 0) {
                throwAlsaError(output ? "snd_pcm_write" : "snd_pcm_read", err);
            }
        }
        break;
    default:
        logAlsaError(stateMessage(output ? "alsa output: unexpected state: " : "alsa input: unexpected state: ",
                                  snd_pcm_state(handle)));
        break;
    }
    return false;
}

bool AlsaThread::transferBlock(int direction)
{
    AlsaIoDevice& device = *mDevice;
    snd_pcm_t* handle = pcm(direction);
    auto const blockSize = static_cast<snd_pcm_uframes_t>(device.mBlockSize);
    bool const output = direction == AlsaIoDevice::kOutput;
    if (startOrRecover(direction, handle) && output) {
        // Fill the whole buffer before the block itself so the first periods do not underrun.
        for (int period = 0; period < device.mPeriods[direction]; ++period) {
            transferStaging(direction, handle, 0, blockSize);
        }
    }
    // ALSA may move only part of a block. If 100 of 256 frames go through, the next turn asks for
    // 156 at offset 100. An error is recovered and the same part tried again; a result of zero
    // just retries.
    snd_pcm_uframes_t done = 0;
    while (done < blockSize && !isStopping()) {
        snd_pcm_sframes_t moved = transferStaging(direction, handle, done, blockSize - done);
        if (moved > 0) {
            done += static_cast<snd_pcm_uframes_t>(moved);
        } else if (!isStopping()) {
            int err = snd_pcm_recover(handle, static_cast<int>(moved), 0);
            if (err < 0) {
                throwAlsaError(output ? "snd_pcm_write" : "snd_pcm_read", err);
            }
        }
    }
    // Judged by the frames moved, not by the stop flag, so a stop that arrives after the last
    // frame still counts as a whole block.
    return done == blockSize;
}

void AlsaThread::runMmapBlock()
{
    AlsaIoDevice& device = *mDevice;
    bool const input = device.mChannels[AlsaIoDevice::kInput] > 0;
    bool const output = device.mChannels[AlsaIoDevice::kOutput] > 0;
    if (input) {
        // waitForPcm returns false after every start, wait or recovery, so the state is examined
        // afresh each time and a stop is noticed in between. Both streams must have a block ready
        // before the engine runs.
        while (!waitForPcm(pcm(AlsaIoDevice::kInput), device.mNeedsStart[AlsaIoDevice::kInput])) {
            if (isStopping()) {
                return;
            }
        }
    }
    if (output) {
        while (!waitForPcm(pcm(AlsaIoDevice::kOutput), device.mNeedsStart[AlsaIoDevice::kOutput])) {
            if (isStopping()) {
                return;
            }
        }
        silencePlaybackBlock(pcm(AlsaIoDevice::kOutput));
    }
    processBlock();
    if (input) {
        // Committed only after processing: the commit gives the capture frames back to the driver,
        // which may then overwrite them.
        commitBlock(pcm(AlsaIoDevice::kInput));
    }
    if (output) {
        commitBlock(pcm(AlsaIoDevice::kOutput));
    }
}

// Takes one step towards a full block being available and returns true only when it is. needsStart
// belongs to the device and so carries over from block to block.
bool AlsaThread::waitForPcm(snd_pcm_t* handle, bool& needsStart)
{
    auto recoverOrThrow = [this, handle](int error, char const* what) {
        if (!isStopping()) {
            int err = snd_pcm_recover(handle, error, 0);
            if (err < 0) {
                throwAlsaCallError(what, err);
            }
        }
    };
    snd_pcm_state_t state = snd_pcm_state(handle);
    if (state == SND_PCM_STATE_SUSPENDED) {
        recoverOrThrow(-ESTRPIPE, "SUSPEND recovery failed");
    } else if (state == SND_PCM_STATE_XRUN) {
        recoverOrThrow(-EPIPE, "XRUN recovery failed");
        // After an xrun the stream is only prepared, so it has to be started again explicitly once
        // it runs short of frames.
        needsStart = true;
    }
    snd_pcm_sframes_t avail = snd_pcm_avail_update(handle);
    if (avail < 0) {
        recoverOrThrow(static_cast<int>(avail), "avail update failed");
        needsStart = true;
        return false;
    }
    if (avail < mDevice->mBlockSize) {
        // Starting is put off until less than a block is available. An empty playback ring of 768
        // frames with blocks of 256 thus takes three blocks first (768, 512, 256 available) and
        // starts at 0, with a full buffer. Capture begins with nothing available and starts at
        // once.
        if (needsStart) {
            needsStart = false;
            int err = snd_pcm_start(handle);
            if (err < 0) {
                throwAlsaCallError("start error", err);
            }
        } else {
            // Waits without a time limit, so a stop depends on the abort and the signal from
            // stopAndJoin to end it.
            int err = snd_pcm_wait(handle, -1);
            if (err < 0) {
                recoverOrThrow(err, "snd_pcm_wait error");
                needsStart = true;
            }
        }
        return false;
    }
    return true;
}

void AlsaThread::silencePlaybackBlock(snd_pcm_t* handle)
{
    AlsaIoDevice& device = *mDevice;
    auto const channels = static_cast<unsigned>(device.mChannels[AlsaIoDevice::kOutput]);
    auto const format = static_cast<snd_pcm_format_t>(device.mFormat[AlsaIoDevice::kOutput]);
    // Refreshes alsa-lib's view of the ring, which snd_pcm_mmap_begin relies on. That call then
    // lowers frames to what lies in one piece before the ring's end.
    snd_pcm_avail_update(handle);
    snd_pcm_channel_area_t const* areas = nullptr;
    snd_pcm_uframes_t offset = 0;
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(device.mBlockSize);
    if (snd_pcm_mmap_begin(handle, &areas, &offset, &frames) < 0) {
        return;
    }
    // Nothing is committed yet, so a block that wraps around the ring continues at its
    // start; silence both parts, or unrouted channels would replay stale samples there.
    snd_pcm_areas_silence(areas, offset, channels, frames, format);
    auto const blockSize = static_cast<snd_pcm_uframes_t>(device.mBlockSize);
    if (frames < blockSize) {
        // With a ring of 1024 frames, offset 896 and a block of 256, the first part covers 128
        // frames and this one the remaining 128 from position 0.
        snd_pcm_areas_silence(areas, 0, channels, blockSize - frames, format);
    }
}

// Advances the ring by one block without touching samples. A block that wraps needs two turns,
// since each mmap_begin offers only the contiguous part.
void AlsaThread::commitBlock(snd_pcm_t* handle)
{
    auto remaining = static_cast<snd_pcm_uframes_t>(mDevice->mBlockSize);
    while (remaining > 0) {
        snd_pcm_avail_update(handle);
        snd_pcm_channel_area_t const* areas = nullptr;
        snd_pcm_uframes_t offset = 0;
        snd_pcm_uframes_t frames = remaining;
        if (snd_pcm_mmap_begin(handle, &areas, &offset, &frames) < 0) {
            return;
        }
        snd_pcm_sframes_t committed = snd_pcm_mmap_commit(handle, offset, frames);
        if (committed <= 0) {
            return;
        }
        // The min keeps the unsigned count from wrapping below zero, which would keep the loop
        // running.
        remaining -= std::min(remaining, static_cast<snd_pcm_uframes_t>(committed));
    }
}

void AlsaThread::processBlock()
{
    AlsaIoDevice& device = *mDevice;
    auto const blockSize = static_cast<unsigned>(device.mBlockSize);
    base::core::LockGuard guard(device.mLock);
    snd_pcm_t* playback = device.mPcm[AlsaIoDevice::kOutput];
    // A capture-only device has no playback PCM to take time stamps from.
    if (device.mApproximateTiming.load(std::memory_order_relaxed) || playback == nullptr || device.mSampleRate <= 0) {
        device.process(blockSize, 0);
        return;
    }
    snd_pcm_uframes_t avail = 0;
    snd_htimestamp_t stamp{};
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_htimestamp(playback, &avail, &stamp) < 0 || snd_pcm_delay(playback, &delay) < 0) {
        logAlsaError(String("ALSA: snd_pcm_htimestamp() or snd_pcm_delay() failed, which is critical for timing "
                            "accuracy. Fallback to approximate timing."));
        // Later blocks then take the branch above, so the message is not logged again for each
        // block.
        device.mApproximateTiming.store(true);
        device.process(blockSize, 0);
        return;
    }
    // A delay below zero (the application is behind) would date the block in the past.
    long const delayFrames = std::max<long>(delay, 0);
    // The time in nanoseconds at which this block should be heard: the stamp plus the playing time
    // of the frames still queued. A delay of 480 frames at 48000 Hz adds 10000000 ns. Multiplying
    // before dividing keeps the fraction of a second that an integer division would lose.
    long const time = static_cast<long>(stamp.tv_sec) * 1000000000L + static_cast<long>(stamp.tv_nsec) +
                      delayFrames * 1000000000L / device.mSampleRate;
    device.process(blockSize, time);
}

} // namespace qel::preferences

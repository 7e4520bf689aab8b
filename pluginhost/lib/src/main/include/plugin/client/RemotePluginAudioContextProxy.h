#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "plugin/audio/PluginAudioContext.h"

class RemotePluginHostProxy;

// The audio context that the client gives an instance hosted in a child: bound to a
// block of the shared audio memory, it takes a free remote audio thread and sends the
// start, stop, clear and process commands on that thread's worker pipe, waiting for
// each answer. Client audio thread; one at a time per context.
class RemotePluginAudioContextProxy : public PluginAudioContext {
public:
    // How long a bind waits for a remote audio thread to become free.
    static constexpr int64_t BIND_TIMEOUT_NS = 2'000'000'000;

    RemotePluginAudioContextProxy(RemotePluginHostProxy* proxy, int32_t instanceId, PluginIOState& state,
                                  int32_t blockSize);
    ~RemotePluginAudioContextProxy() override;

    // Binds the block, then takes a free remote audio thread. Throws an IOException at
    // once when the host is gone or has no remote audio thread, and after the bind
    // time when none becomes free.
    void setAudioThreadIndex(int32_t index) override;
    // Gives the remote audio thread back; the block binding stays.
    void clearAudioThreadIndex() override;
    int32_t startProcessing() override;
    int32_t process(int32_t frames, bool flag1, bool flag2) override;
    int32_t stopProcessing() override;
    void clearBuffers() override;

    int32_t getRemoteAudioThread() const { return mRemoteAudioThread; }

private:
    // Writes one command with its arguments and reads the answer: one byte, or the
    // int32 result for a process command. A broken pipe reports the host's death
    // and throws on.
    int32_t sendCommand(uint8_t command, int32_t frames, bool flag1, bool flag2);

    base::core::SmartPtr<RemotePluginHostProxy> mProxy;
    int32_t const mInstanceId;
    int32_t mRemoteAudioThread = -1; // in use between bind and unbind
};

#pragma once

#include <string>

namespace qel::preferences {

// Where the card enumeration gets its cards: alsa-lib's control interface, or a table a
// test fills in. Every operation returns 0 or a negative alsa-lib error code. Used on the
// thread that scans.
class AlsaCardSource {
public:
    struct CardInfo {
        std::string name;
        std::string driver;
        std::string components;
    };

    struct PcmInfo {
        std::string name;
        std::string subdeviceName;
    };

    virtual ~AlsaCardSource() = default;

    // `card` in: the previous card (-1 to begin); out: the next one, negative at the end.
    virtual int nextCard(int& card) = 0;
    // Opens the control interface "hw:N"; `control` is the source's handle for it.
    virtual int openControl(std::string const& name, void*& control) = 0;
    virtual void closeControl(void* control) = 0;
    virtual int getCardInfo(void* control, CardInfo& info) = 0;
    // `device` in: the previous device (-1 to begin); out: the next one, negative at the end.
    virtual int nextPcmDevice(void* control, int& device) = 0;
    // What subdevice 0 of the playback stream of `device` says about itself.
    virtual int getPlaybackPcmInfo(void* control, int device, PcmInfo& info) = 0;

    // The source in use: alsa-lib's unless a test installed another.
    static AlsaCardSource& get();

    // Replaces the source (null restores alsa-lib's). The caller keeps the source alive
    // while it is installed. Not for use while a scan runs. Only the tests' build of the
    // library exports a way to reach this; the shipped library keeps it hidden, so no other
    // code in the engine's process can redirect card enumeration.
    static void install(AlsaCardSource* source);
};

} // namespace qel::preferences

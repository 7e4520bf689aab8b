// An ALSA external (ioplug) PCM that stands in for a sound card in the tests.
//
// The test's .asoundrc maps "hw:CARD,DEV" onto this plug-in. Each open reads a profile
// file (re-read every time, so one process can switch profiles) and looks up the line
// "CARD DEV capture|playback key=value ...". The profile fixes what the stream accepts
// (channels, rates, formats, access modes, period sizes and counts) and how it misbehaves
// (busy on open, an injected overrun, a failing delay query, a stalled clock).
//
// The stream runs in real time: its hardware position follows CLOCK_MONOTONIC at the
// configured rate, and a periodic timerfd that ticks at each period boundary (like a
// card's period interrupt) is its poll descriptor. The position never overtakes what the
// application has written (playback) nor runs more than a buffer ahead of what it has read
// (capture), so a slow test never loses data. A running stream costs what a driver costs:
// a clock read per pointer query and one timer read per wake-up; the timer is only set
// again when the position has fallen out of step with it (held back, stalled).
//
// Capture produces a deterministic pattern (see patternValue), playback appends what it
// receives to the profile's "record" file when the stream is closed.
//
// Like a kernel PCM whose descriptor snd_pcm_nonblock or snd_pcm_abort made non-blocking,
// a read or write that would have to wait fails with -EAGAIN (see fakePollDescriptors).

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakePcmPattern.h"

namespace {

constexpr int kModeRetryAfterBusy = 256;

struct Profile {
    unsigned channelsMin = 2;
    unsigned channelsMax = 2;
    std::vector<unsigned> rates{48000};
    std::vector<unsigned> formats{SND_PCM_FORMAT_FLOAT_LE};
    std::vector<unsigned> accesses{SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_MMAP_NONINTERLEAVED,
                                   SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED};
    std::vector<unsigned> periodList; // frames; empty: periodMin..periodMax
    unsigned periodMin = 16;
    unsigned periodMax = 8192;
    unsigned periodsMin = 2;
    unsigned periodsMax = 8;
    std::string busy;          // "", "retry" (busy unless opened with mode 256) or "always"
    unsigned xrunAfter = 0;    // periods after start at which one overrun is reported
    bool delayFails = false;   // snd_pcm_delay fails
    bool stall = false;        // the clock never advances
    std::string record;        // playback: file that receives every frame written
};

bool parseList(std::string const& text, std::vector<unsigned>& out, unsigned (*parse)(std::string const&))
{
    out.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        unsigned value = parse(item);
        if (value == ~0u) {
            return false;
        }
        out.push_back(value);
    }
    return !out.empty();
}

unsigned parseNumber(std::string const& text)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return (end == text.c_str() || *end != 0) ? ~0u : static_cast<unsigned>(value);
}

unsigned parseFormat(std::string const& text)
{
    snd_pcm_format_t format = snd_pcm_format_value(text.c_str());
    return format == SND_PCM_FORMAT_UNKNOWN ? ~0u : static_cast<unsigned>(format);
}

unsigned parseAccess(std::string const& text)
{
    for (unsigned access = 0; access <= SND_PCM_ACCESS_LAST; ++access) {
        if (text == snd_pcm_access_name(static_cast<snd_pcm_access_t>(access))) {
            return access;
        }
    }
    return ~0u;
}

bool parseRange(std::string const& text, unsigned& low, unsigned& high)
{
    auto dash = text.find('-');
    low = parseNumber(text.substr(0, dash));
    high = dash == std::string::npos ? low : parseNumber(text.substr(dash + 1));
    return low != ~0u && high != ~0u && low <= high;
}

// Finds the profile line of one stream; false when the file or the line is missing or bad.
bool loadProfile(std::string const& path, long card, long device, snd_pcm_stream_t stream, Profile& profile)
{
    std::ifstream file(path);
    std::string line;
    char const* streamName = stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback";
    while (std::getline(file, line)) {
        std::stringstream words(line);
        long lineCard = -1;
        long lineDevice = -1;
        std::string lineStream;
        if (!(words >> lineCard >> lineDevice >> lineStream) || lineCard != card || lineDevice != device ||
            lineStream != streamName) {
            continue;
        }
        std::string pair;
        while (words >> pair) {
            auto eq = pair.find('=');
            if (eq == std::string::npos) {
                return false;
            }
            std::string key = pair.substr(0, eq);
            std::string value = pair.substr(eq + 1);
            bool ok = true;
            if (key == "channels") {
                ok = parseRange(value, profile.channelsMin, profile.channelsMax);
            } else if (key == "rates") {
                ok = parseList(value, profile.rates, parseNumber);
            } else if (key == "formats") {
                ok = parseList(value, profile.formats, parseFormat);
            } else if (key == "access") {
                ok = parseList(value, profile.accesses, parseAccess);
            } else if (key == "period") {
                if (value.find(',') != std::string::npos) {
                    ok = parseList(value, profile.periodList, parseNumber);
                } else {
                    ok = parseRange(value, profile.periodMin, profile.periodMax);
                }
            } else if (key == "periods") {
                ok = parseRange(value, profile.periodsMin, profile.periodsMax);
            } else if (key == "busy") {
                profile.busy = value;
            } else if (key == "xrun_after") {
                profile.xrunAfter = parseNumber(value);
            } else if (key == "delay_fails") {
                profile.delayFails = value == "1";
            } else if (key == "stall") {
                profile.stall = value == "1";
            } else if (key == "record") {
                profile.record = value;
            } else {
                ok = false;
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }
    return false;
}

uint64_t monotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

struct FakePcm {
    snd_pcm_ioplug_t io{};
    Profile profile;
    int timerFd = -1;
    bool running = false;
    uint64_t hwFrames = 0;      // frames the clock has moved since prepare
    uint64_t lastNanos = 0;
    uint64_t nanosCarry = 0;    // remainder of the last advance, in rate × ns units
    bool xrunInjected = false;
    uint64_t capturedUpTo = 0;  // capture: stream frames already written into the ring
    fakepcm::SampleLayout layout{SND_PCM_FORMAT_S16_LE};   // of io.format, from hw_params
    std::vector<uint8_t> recorded;

    uint64_t applFrames() const { return io.appl_ptr; }

    void advance()
    {
        uint64_t now = monotonicNanos();
        if (!running || profile.stall) {
            lastNanos = now;
            return;
        }
        uint64_t scaled = (now - lastNanos) * io.rate + nanosCarry;
        lastNanos = now;
        hwFrames += scaled / 1000000000u;
        nanosCarry = scaled % 1000000000u;
        uint64_t limit = io.stream == SND_PCM_STREAM_PLAYBACK ? applFrames() : applFrames() + io.buffer_size;
        if (hwFrames > limit) {
            hwFrames = limit;
            nanosCarry = 0;
        }
    }

    snd_pcm_sframes_t avail() const
    {
        if (io.stream == SND_PCM_STREAM_PLAYBACK) {
            return static_cast<snd_pcm_sframes_t>(io.buffer_size) - static_cast<snd_pcm_sframes_t>(applFrames() - hwFrames);
        }
        return static_cast<snd_pcm_sframes_t>(hwFrames - applFrames());
    }

    // Arms the poll descriptor to fire just after `frames` frames of stream time from now
    // and then once per period; 0 frames disarms it. The margin keeps a tick from landing
    // a rounding error before the frame it announces.
    void armTimer(uint64_t frames)
    {
        itimerspec spec{};
        if (frames > 0 && io.rate > 0) {
            uint64_t nanos = (frames * 1000000000u + io.rate - 1) / io.rate + 20000u;
            spec.it_value.tv_sec = static_cast<time_t>(nanos / 1000000000u);
            spec.it_value.tv_nsec = static_cast<long>(nanos % 1000000000u);
            // Rounded up: a tick late by a fraction of a nanosecond per period never
            // overtakes the position it reports.
            uint64_t interval = (static_cast<uint64_t>(io.period_size) * 1000000000u + io.rate - 1) / io.rate;
            spec.it_interval.tv_sec = static_cast<time_t>(interval / 1000000000u);
            spec.it_interval.tv_nsec = static_cast<long>(interval % 1000000000u);
        }
        timerfd_settime(timerFd, 0, &spec, nullptr);
    }
};

FakePcm* fromIo(snd_pcm_ioplug_t* io)
{
    return static_cast<FakePcm*>(io->private_data);
}

int fakeStart(snd_pcm_ioplug_t* io)
{
    FakePcm* pcm = fromIo(io);
    pcm->running = true;
    pcm->lastNanos = monotonicNanos();
    pcm->armTimer(io->period_size);
    return 0;
}

int fakeStop(snd_pcm_ioplug_t* io)
{
    FakePcm* pcm = fromIo(io);
    pcm->running = false;
    pcm->armTimer(0);
    return 0;
}

int fakeHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    fromIo(io)->layout = fakepcm::SampleLayout(io->format);
    return 0;
}

int fakePrepare(snd_pcm_ioplug_t* io)
{
    FakePcm* pcm = fromIo(io);
    pcm->running = false;
    pcm->hwFrames = 0;
    pcm->nanosCarry = 0;
    pcm->capturedUpTo = 0;
    pcm->armTimer(0);
    return 0;
}

snd_pcm_sframes_t fakePointer(snd_pcm_ioplug_t* io)
{
    FakePcm* pcm = fromIo(io);
    pcm->advance();
    if (pcm->profile.xrunAfter > 0 && !pcm->xrunInjected &&
        pcm->hwFrames >= static_cast<uint64_t>(pcm->profile.xrunAfter) * io->period_size) {
        pcm->xrunInjected = true;
        return -EPIPE;
    }
    // Unwrapped (the boundary flag): a whole buffer between two calls stays visible.
    return static_cast<snd_pcm_sframes_t>(pcm->hwFrames);
}

snd_pcm_sframes_t fakeTransfer(snd_pcm_ioplug_t* io, snd_pcm_channel_area_t const* areas, snd_pcm_uframes_t offset,
                               snd_pcm_uframes_t size)
{
    FakePcm* pcm = fromIo(io);
    fakepcm::SampleLayout const& layout = pcm->layout;
    bool const capture = io->stream == SND_PCM_STREAM_CAPTURE;
    // Capture frames are numbered by their stream position. With mmap access alsa-lib asks
    // for every available frame at each update, so the same frames come more than once:
    // those already in the ring are left alone.
    uint64_t first = io->appl_ptr;
    snd_pcm_uframes_t skip = 0;
    if (capture && (io->access == SND_PCM_ACCESS_MMAP_INTERLEAVED || io->access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED)) {
        first += (offset + io->buffer_size - io->appl_ptr % io->buffer_size) % io->buffer_size;
        if (pcm->capturedUpTo > first) {
            skip = std::min<snd_pcm_uframes_t>(size, pcm->capturedUpTo - first);
        }
    }
    if (!capture && (pcm->profile.record.empty() || pcm->recorded.size() >= (64u << 20))) {
        return static_cast<snd_pcm_sframes_t>(size);
    }
    if (!capture) {
        // Frame by frame: the record file holds interleaved frames whatever the access.
        for (snd_pcm_uframes_t frame = 0; frame < size; ++frame) {
            for (unsigned channel = 0; channel < io->channels; ++channel) {
                snd_pcm_channel_area_t const& area = areas[channel];
                uint8_t* sample = static_cast<uint8_t*>(area.addr) + (area.first + area.step * (offset + frame)) / 8;
                pcm->recorded.insert(pcm->recorded.end(), sample, sample + layout.width);
            }
        }
        return static_cast<snd_pcm_sframes_t>(size);
    }
    // Channel by channel, so the inner loop is a pattern value and a store per frame.
    for (unsigned channel = 0; channel < io->channels; ++channel) {
        snd_pcm_channel_area_t const& area = areas[channel];
        uint8_t* sample = static_cast<uint8_t*>(area.addr) + (area.first + area.step * (offset + skip)) / 8;
        size_t const stride = area.step / 8;
        for (snd_pcm_uframes_t frame = skip; frame < size; ++frame, sample += stride) {
            layout.encode(fakepcm::patternValue(first + frame, channel), sample);
        }
    }
    pcm->capturedUpTo = std::max<uint64_t>(pcm->capturedUpTo, first + size);
    return static_cast<snd_pcm_sframes_t>(size);
}

int fakeClose(snd_pcm_ioplug_t* io)
{
    FakePcm* pcm = fromIo(io);
    if (!pcm->profile.record.empty()) {
        std::ofstream out(pcm->profile.record, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<char const*>(pcm->recorded.data()), static_cast<std::streamsize>(pcm->recorded.size()));
    }
    close(pcm->timerFd);
    delete pcm;
    return 0;
}

int fakePollRevents(snd_pcm_ioplug_t* io, pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    FakePcm* pcm = fromIo(io);
    uint64_t ticks = 0;
    (void)!read(pcm->timerFd, &ticks, sizeof ticks);   // one read takes every expiry
    pcm->advance();
    snd_pcm_sframes_t avail = pcm->avail();
    snd_pcm_sframes_t wanted = static_cast<snd_pcm_sframes_t>(io->period_size);
    bool ready = avail >= wanted;
    *revents = ready ? (io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN) : 0;
    if (pcm->running && !ready) {
        // Out of step with the ticks (held back by the application, stalled, or the tick
        // came early): tick again when the missing frames can be there, then per period.
        pcm->armTimer(static_cast<uint64_t>(wanted - std::max<snd_pcm_sframes_t>(avail, 0)));
    }
    return 0;
}

bool isReadWriteAccess(snd_pcm_access_t access)
{
    return access == SND_PCM_ACCESS_RW_INTERLEAVED || access == SND_PCM_ACCESS_RW_NONINTERLEAVED;
}

// alsa-lib makes a read or write wait through the poll descriptors, so a non-blocking
// read/write stream refuses the wait here. That refuses an explicit snd_pcm_wait on such a
// stream too, where the kernel would block; mmap streams, the ones waited on that way,
// keep waiting whatever their mode.
int fakePollDescriptors(snd_pcm_ioplug_t* io, pollfd* pfd, unsigned int space)
{
    if (io->nonblock != 0 && isReadWriteAccess(io->access)) {
        return -EAGAIN;
    }
    if (space < 1) {
        return 0;
    }
    pfd->fd = fromIo(io)->timerFd;
    pfd->events = static_cast<short>(io->poll_events | POLLERR | POLLNVAL);
    pfd->revents = 0;
    return 1;
}

int fakeDelay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay)
{
    FakePcm* pcm = fromIo(io);
    if (pcm->profile.delayFails) {
        return -EIO;
    }
    pcm->advance();
    *delay = io->stream == SND_PCM_STREAM_PLAYBACK ? static_cast<snd_pcm_sframes_t>(pcm->applFrames() - pcm->hwFrames)
                                                    : pcm->avail();
    return 0;
}

snd_pcm_ioplug_callback_t const kCallbacks = [] {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = fakeStart;
    callbacks.stop = fakeStop;
    callbacks.pointer = fakePointer;
    callbacks.transfer = fakeTransfer;
    callbacks.close = fakeClose;
    callbacks.hw_params = fakeHwParams;
    callbacks.prepare = fakePrepare;
    callbacks.poll_descriptors = fakePollDescriptors;
    callbacks.poll_revents = fakePollRevents;
    callbacks.delay = fakeDelay;
    return callbacks;
}();

long configNumber(snd_config_t* node)
{
    long value = -1;
    char const* text = nullptr;
    if (snd_config_get_integer(node, &value) == 0) {
        return value;
    }
    if (snd_config_get_string(node, &text) == 0 && text != nullptr) {
        return std::strtol(text, nullptr, 10);
    }
    return -1;
}

int setConstraints(FakePcm* pcm)
{
    snd_pcm_ioplug_t* io = &pcm->io;
    Profile const& profile = pcm->profile;
    int bytesPerFrame = profile.channelsMax * (snd_pcm_format_physical_width(static_cast<snd_pcm_format_t>(profile.formats[0])) / 8);
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, profile.accesses.size(), profile.accesses.data());
    if (err >= 0) {
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, profile.formats.size(), profile.formats.data());
    }
    if (err >= 0) {
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, profile.channelsMin, profile.channelsMax);
    }
    if (err >= 0) {
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, profile.rates.size(), profile.rates.data());
    }
    unsigned periodMin = profile.periodMin;
    unsigned periodMax = profile.periodMax;
    if (err >= 0 && !profile.periodList.empty()) {
        std::vector<unsigned> bytes;
        for (unsigned frames : profile.periodList) {
            bytes.push_back(frames * bytesPerFrame);
        }
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, bytes.size(), bytes.data());
        periodMin = *std::min_element(profile.periodList.begin(), profile.periodList.end());
        periodMax = *std::max_element(profile.periodList.begin(), profile.periodList.end());
    } else if (err >= 0) {
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, periodMin * bytesPerFrame, periodMax * bytesPerFrame);
    }
    if (err >= 0) {
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, profile.periodsMin, profile.periodsMax);
    }
    if (err >= 0) {
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, periodMin * profile.periodsMin * bytesPerFrame,
                                              periodMax * profile.periodsMax * bytesPerFrame);
    }
    return err;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(tonvikfake)
{
    long card = -1;
    long device = 0;
    char const* profiles = nullptr;
    snd_config_iterator_t it;
    snd_config_iterator_t next;
    snd_config_for_each(it, next, conf)
    {
        snd_config_t* node = snd_config_iterator_entry(it);
        char const* id = nullptr;
        if (snd_config_get_id(node, &id) < 0) {
            continue;
        }
        std::string key = id;
        if (key == "card") {
            card = configNumber(node);
        } else if (key == "device") {
            device = configNumber(node);
        } else if (key == "profiles") {
            snd_config_get_string(node, &profiles);
        }
    }
    auto* pcm = new FakePcm;
    if (profiles == nullptr || !loadProfile(profiles, card, device, stream, pcm->profile)) {
        delete pcm;
        return -ENODEV;
    }
    if (pcm->profile.busy == "always" || (pcm->profile.busy == "retry" && (mode & kModeRetryAfterBusy) == 0)) {
        delete pcm;
        return -EBUSY;
    }
    pcm->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "Tonvik test PCM";
    pcm->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    pcm->io.callback = &kCallbacks;
    pcm->io.private_data = pcm;
    pcm->io.poll_fd = pcm->timerFd;
    pcm->io.poll_events = POLLIN;
    pcm->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode & ~kModeRetryAfterBusy);
    if (err < 0) {
        close(pcm->timerFd);
        delete pcm;
        return err;
    }
    err = setConstraints(pcm);
    if (err < 0) {
        snd_pcm_ioplug_delete(&pcm->io);
        return err;
    }
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tonvikfake)
}

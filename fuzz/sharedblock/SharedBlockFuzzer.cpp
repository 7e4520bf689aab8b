// The engine's records of one block of the shared audio memory as a remote audio thread
// hands them to a CLAP plug-in: the transport record, the input event records (sorted
// as the audio context sorts them) and the parameter-change records, converted into
// the CLAP events the plug-in reads, which are then read back as the plug-in would.
//
// Input: frames (uint16 big endian, 1..1024), the note dialect selector, the event
// record count, a 128-byte transport record, that many 40-byte event records, and
// 24-byte parameter-change records for the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clap/ClapEventConversion.h"
#include "clap/ClapEventList.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"

namespace {

constexpr size_t HEADER_SIZE = 4;

uint32_t dialect(uint8_t selector)
{
    switch (selector % 4) {
    case 0: return CLAP_NOTE_DIALECT_CLAP;
    case 1: return CLAP_NOTE_DIALECT_MIDI;
    case 2: return CLAP_NOTE_DIALECT_MIDI_MPE;
    default: return CLAP_NOTE_DIALECT_MIDI2;
    }
}

// Reads every event of the list the way a plug-in walks clap_input_events.
void readBack(ClapEventList const& list)
{
    clap_input_events const* events = list.getInputEvents();
    uint32_t const count = events->size(events);
    uint32_t checksum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        clap_event_header const* header = events->get(events, i);
        uint8_t const* bytes = reinterpret_cast<uint8_t const*>(header);
        for (uint32_t b = 0; b < header->size; ++b) {
            checksum += bytes[b];
        }
    }
    if (events->get(events, count) != nullptr) {
        __builtin_trap(); // past the end must be null
    }
    // Keeps the reads, which AddressSanitizer checks.
    asm volatile("" : : "r"(checksum));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < HEADER_SIZE + SharedAudioBlock::TRANSPORT_SIZE) {
        return 0;
    }
    uint32_t const frames = 1 + ((static_cast<uint32_t>(data[0]) << 8 | data[1]) % 1024);
    uint32_t const noteDialect = dialect(data[2]);
    size_t const eventCount = data[3];
    uint8_t const* transport = data + HEADER_SIZE;
    uint8_t const* rest = transport + SharedAudioBlock::TRANSPORT_SIZE;
    size_t remaining = size - HEADER_SIZE - SharedAudioBlock::TRANSPORT_SIZE;

    static ClapEventList list;
    list.clear();

    // The records are copied, as the block's areas are separate memory from the input.
    std::vector<uint8_t> transportRecord(transport, transport + SharedAudioBlock::TRANSPORT_SIZE);
    clap_event_transport clapTransport;
    int64_t steadyTime = 0;
    ClapEventConversion::fillTransport(transportRecord.data(), clapTransport, steadyTime);

    size_t const eventBytes = std::min(eventCount, remaining / SharedAudioBlock::EVENT_SIZE) * SharedAudioBlock::EVENT_SIZE;
    std::vector<uint8_t> events(rest, rest + eventBytes);
    rest += eventBytes;
    remaining -= eventBytes;
    int32_t const records = static_cast<int32_t>(eventBytes / SharedAudioBlock::EVENT_SIZE);
    PluginAudioContext::sortEventRecords(events.data(), records);
    for (int32_t i = 0; i < records; ++i) {
        ClapEventConversion::pushInputEvent(events.data() + i * SharedAudioBlock::EVENT_SIZE, frames, noteDialect, list);
    }

    ClapEventConversion::ParameterRange const parameter{1, nullptr, -1.0, 1.0};
    bool anyChange = false;
    while (remaining >= SharedAudioBlock::PARAMETER_CHANGE_SIZE) {
        std::vector<uint8_t> change(rest, rest + SharedAudioBlock::PARAMETER_CHANGE_SIZE);
        ClapEventConversion::pushParameterChange(change.data(), frames, parameter, list);
        rest += SharedAudioBlock::PARAMETER_CHANGE_SIZE;
        remaining -= SharedAudioBlock::PARAMETER_CHANGE_SIZE;
        anyChange = true;
    }
    if (anyChange) {
        list.sortAndMerge();
    }
    readBack(list);
    return 0;
}

// The engine's records of one block of the shared audio memory as a VST3 process call
// takes them: the input event records (sorted as the audio context sorts them)
// converted into the events of the input list, the parameter points and editor
// updates of mapped controllers, and the parameter-change records as parameter
// points; then everything is read back as a plug-in reads it.
//
// Input: frames (uint16 big endian, 1..1024), flags (bit 0: the plug-in describes a
// volume expression; bits 4-7: the events are converted 1 + 4 * n times, to fill the
// list), the event record count (uint8), with bit 0 the volume description (three
// float64: default, minimum, maximum), that many 40-byte event records, and 24-byte
// parameter-change records for the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "vst3/Vst3EventConversion.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3ParameterChanges.h"

namespace {

using Block = SharedAudioBlock;
using Steinberg::int32;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::NoteExpressionTypeInfo;

constexpr size_t HEADER_SIZE = 4;
constexpr size_t VOLUME_SIZE = 3 * 8;
// Parameter ids: the position plus 100, for the first PARAMETERS positions.
constexpr int32_t PARAMETERS = 8;

// A controller that describes the volume expression of every channel with the
// input's values, after an unrelated type.
class NoteExpressions : public Steinberg::Vst::INoteExpressionController {
public:
    NoteExpressionTypeInfo volume{};

    tresult PLUGIN_API queryInterface(Steinberg::TUID const, void**) override { return Steinberg::kNoInterface; }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getNoteExpressionCount(int32, Steinberg::int16) override { return 2; }
    tresult PLUGIN_API getNoteExpressionInfo(int32, Steinberg::int16, int32 index, NoteExpressionTypeInfo& info) override
    {
        info = volume;
        if (index == 0) {
            info.typeId = Steinberg::Vst::kTuningTypeID;
        }
        return kResultOk;
    }
    tresult PLUGIN_API getNoteExpressionStringByValue(int32, Steinberg::int16, Steinberg::Vst::NoteExpressionTypeID,
                                                      Steinberg::Vst::NoteExpressionValue,
                                                      Steinberg::Vst::String128) override
    {
        return kResultFalse;
    }
    tresult PLUGIN_API getNoteExpressionValueByString(int32, Steinberg::int16, Steinberg::Vst::NoteExpressionTypeID,
                                                      Steinberg::Vst::TChar const*,
                                                      Steinberg::Vst::NoteExpressionValue&) override
    {
        return kResultFalse;
    }
};

// The instance side: controllers 0-7 of every channel, channel pressure of the even
// channels and pitch bend of the first eight are mapped; some ids have no position.
class Instance : public Vst3EventConversion::Instance {
public:
    Vst3ParameterChanges* changes = new Vst3ParameterChanges();
    NoteExpressions* expressions = nullptr;
    uint32_t updates = 0;

    bool getMidiControllerParameter(int32_t channel, int32_t controller, uint32_t& id) override
    {
        id = 100 + static_cast<uint32_t>(controller);
        return controller < PARAMETERS && channel >= 0;
    }
    bool getChannelPressureParameter(int32_t channel, uint32_t& id) override
    {
        id = 100 + static_cast<uint32_t>(channel);
        return channel % 2 == 0;
    }
    bool getPitchBendParameter(int32_t channel, uint32_t& id) override
    {
        id = 200 + static_cast<uint32_t>(channel);
        return channel < 8;
    }
    int32_t getParameterIndexForId(uint32_t id) override
    {
        return id >= 100 && id < 100 + PARAMETERS ? static_cast<int32_t>(id - 100) : -1;
    }
    void pushParameterUpdate(int32_t position, double, bool) override
    {
        if (position < 0 || position >= PARAMETERS) {
            __builtin_trap();
        }
        ++updates;
    }
    void queueLiveMidiControllerInput(int16_t channel, int16_t controller) override
    {
        if (channel < 0 || channel > 15 || controller < 0 || controller > 127) {
            __builtin_trap();
        }
    }
    void queueProgramChange(int32_t index, int32_t sampleOffset) override
    {
        if (index < 0 || index > 127 || sampleOffset < 0) {
            __builtin_trap();
        }
    }
    Vst3ParameterChanges& getInputParameterChanges() override { return *changes; }
    Steinberg::Vst::INoteExpressionController* getNoteExpressionController() override { return expressions; }
};

double readDouble(uint8_t const* at)
{
    return Block::read<double>(at);
}

void consume(uint32_t checksum)
{
    // Keeps the reads, which AddressSanitizer checks.
    asm volatile("" : : "r"(checksum));
}

// Reads every event as a plug-in walks IEventList, SysEx bytes included.
void readEvents(Vst3EventList& list, uint32_t frames)
{
    int32 const count = list.getEventCount();
    uint32_t checksum = 0;
    for (int32 i = 0; i < count; ++i) {
        Steinberg::Vst::Event event{};
        if (list.getEvent(i, event) != kResultOk) {
            __builtin_trap();
        }
        if (event.sampleOffset < 0 || static_cast<uint32_t>(event.sampleOffset) >= frames) {
            __builtin_trap(); // an offset outside the block
        }
        if (event.type == Steinberg::Vst::Event::kDataEvent) {
            for (uint32_t b = 0; b < event.data.size; ++b) {
                checksum += event.data.bytes[b];
            }
        }
    }
    Steinberg::Vst::Event past{};
    if (list.getEvent(count, past) != kResultFalse || list.getEvent(-1, past) != kResultFalse) {
        __builtin_trap();
    }
    consume(checksum);
}

void readChanges(Vst3ParameterChanges& changes)
{
    int32 const count = changes.getParameterCount();
    uint32_t checksum = 0;
    for (int32 i = 0; i < count; ++i) {
        Steinberg::Vst::IParamValueQueue* queue = changes.getParameterData(i);
        if (queue == nullptr) {
            __builtin_trap();
        }
        int32 const points = queue->getPointCount();
        for (int32 p = 0; p <= points; ++p) {
            int32 offset = 0;
            Steinberg::Vst::ParamValue value = 0;
            tresult const got = queue->getPoint(p, offset, value);
            if ((got == kResultOk) != (p < points)) {
                __builtin_trap();
            }
            checksum += static_cast<uint32_t>(offset);
        }
    }
    if (changes.getParameterData(count) != nullptr) {
        __builtin_trap();
    }
    consume(checksum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < HEADER_SIZE) {
        return 0;
    }
    uint32_t const frames = 1 + ((static_cast<uint32_t>(data[0]) << 8 | data[1]) % 1024);
    uint8_t const flags = data[2];
    size_t const eventCount = data[3];
    uint32_t const passes = 1 + (flags >> 4) * 4;
    uint8_t const* rest = data + HEADER_SIZE;
    size_t remaining = size - HEADER_SIZE;

    static Vst3EventList* list = new Vst3EventList();
    static Instance instance;
    static NoteExpressions expressions;
    list->clear();
    instance.changes->clear();
    instance.expressions = nullptr;
    if ((flags & 1) != 0 && remaining >= VOLUME_SIZE) {
        expressions.volume.typeId = Steinberg::Vst::kVolumeTypeID;
        expressions.volume.valueDesc.defaultValue = readDouble(rest);
        expressions.volume.valueDesc.minimum = readDouble(rest + 8);
        expressions.volume.valueDesc.maximum = readDouble(rest + 16);
        instance.expressions = &expressions;
        rest += VOLUME_SIZE;
        remaining -= VOLUME_SIZE;
    }

    // The records are copied, as the block's areas are separate memory from the input.
    size_t const eventBytes = std::min(eventCount, remaining / Block::EVENT_SIZE) * Block::EVENT_SIZE;
    std::vector<uint8_t> events(rest, rest + eventBytes);
    rest += eventBytes;
    remaining -= eventBytes;
    int32_t const records = static_cast<int32_t>(eventBytes / Block::EVENT_SIZE);
    PluginAudioContext::sortEventRecords(events.data(), records);
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (int32_t i = 0; i < records; ++i) {
            Vst3EventConversion::convertEngineEvent(*list, instance, events.data() + i * Block::EVENT_SIZE, frames);
        }
    }

    while (remaining >= Block::PARAMETER_CHANGE_SIZE) {
        std::vector<uint8_t> change(rest, rest + Block::PARAMETER_CHANGE_SIZE);
        uint8_t const* record = change.data();
        uint32_t const id = 100 + Block::read<uint16_t>(record + Block::CHANGE_PARAMETER) % (2 * PARAMETERS);
        int32_t const offset = static_cast<int32_t>(SharedAudioRecords::blockTime(
            Block::read<uint16_t>(record + Block::CHANGE_OFFSET) & SharedAudioRecords::CHANGE_OFFSET_MASK, frames));
        Vst3EventConversion::addParameterPoint(instance, id, readDouble(record + Block::CHANGE_VALUE), offset);
        rest += Block::PARAMETER_CHANGE_SIZE;
        remaining -= Block::PARAMETER_CHANGE_SIZE;
    }

    readEvents(*list, frames);
    readChanges(*instance.changes);
    return 0;
}

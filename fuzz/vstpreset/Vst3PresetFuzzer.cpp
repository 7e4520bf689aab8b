// A VST3 preset as an instance loads it: a ".vstpreset" file through the SDK's preset
// file reader, the same image as a state chunk from the engine, or another file as the
// edit controller's raw state. The plug-in is a stand-in that reads every stream it is
// handed to its end, as a plug-in restoring its state does.
//
// Input: a selector byte (bits 0-1: a ".vstpreset" file, a state chunk or a raw state
// file; bit 2: the controller is an object of its own), then the file's bytes.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/String.h"
#include "pluginterfaces/base/ibstream.h"
#include "vst3/Vst3HostObject.h"
#include "vst3/Vst3PresetFile.h"

namespace {

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using namespace Steinberg::Vst;

// The class id of the stand-in, as the seed files name it.
Steinberg::FUID const CLASS_ID(0xABCDEF01, 0x23456789, 0xABCDEF01, 0x23456789);

int64 sLimit = 0; // the most bytes a stream may hand out: the input's size

// Reads a stream as a plug-in restoring its state may: its size by seeking to the end,
// then everything from the start in pieces.
tresult readToEnd(Steinberg::IBStream* stream)
{
    if (stream == nullptr) {
        return kResultFalse;
    }
    int64 start = 0;
    int64 end = 0;
    stream->tell(&start);
    stream->seek(0, Steinberg::IBStream::kIBSeekEnd, &end);
    stream->seek(start, Steinberg::IBStream::kIBSeekSet, nullptr);
    uint8_t piece[97];
    int64 total = 0;
    for (;;) {
        int32 got = 0;
        if (stream->read(piece, sizeof piece, &got) != kResultOk || got <= 0) {
            break;
        }
        if (got > static_cast<int32>(sizeof piece)) {
            __builtin_trap(); // more than asked for
        }
        total += got;
        if (total > sLimit) {
            __builtin_trap(); // more than the file holds
        }
    }
    return kResultOk;
}

class Component : public Vst3HostObject<IComponent> {
public:
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API getControllerClassId(Steinberg::TUID) override { return kResultFalse; }
    tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount(MediaType, BusDirection) override { return 0; }
    tresult PLUGIN_API getBusInfo(MediaType, BusDirection, int32, BusInfo&) override { return kResultFalse; }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kResultFalse; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, Steinberg::TBool) override { return kResultFalse; }
    tresult PLUGIN_API setActive(Steinberg::TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override { return readToEnd(state); }
    tresult PLUGIN_API getState(Steinberg::IBStream*) override { return kResultOk; }
};

class Controller : public Vst3HostObject<IEditController> {
public:
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override { return readToEnd(state); }
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override { return readToEnd(state); }
    tresult PLUGIN_API getState(Steinberg::IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override { return 0; }
    tresult PLUGIN_API getParameterInfo(int32, ParameterInfo&) override { return kResultFalse; }
    tresult PLUGIN_API getParamStringByValue(ParamID, ParamValue, String128) override { return kResultFalse; }
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API getParamNormalized(ParamID) override { return 0; }
    tresult PLUGIN_API setParamNormalized(ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString) override { return nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static Component* component = new Component();
    static Controller* controller = new Controller();
    uint8_t const selector = data[0];
    ++data;
    --size;
    sLimit = static_cast<int64>(size);
    Vst3PresetFile const file(CLASS_ID, component, (selector & 4) != 0 ? controller : nullptr);
    try {
        switch (selector & 3) {
        case 0:
        case 3: {
            char const* path = fuzzsupport::temporaryFile("state.vstpreset");
            fuzzsupport::writeFile(path, data, size);
            file.load(base::core::String(path));
            break;
        }
        case 1: {
            base::core::MemoryInputStream in = fuzzsupport::input(data, size);
            file.loadState(in);
            break;
        }
        default: {
            char const* path = fuzzsupport::temporaryFile("state.vstpreset");
            fuzzsupport::writeFile(path, data, size);
            // Another file of the plug-in's: its bytes are the controller's state.
            Vst3PresetFile::setRawState(base::core::String(path), controller);
            break;
        }
        }
    } catch (base::core::Exception const&) {
    }
    return 0;
}

/*
 * Drives a plug-in from the test side and checks what it does. A plug-in is loaded with dlopen,
 * created through its exported factory and given a model that turns each publishing call into a
 * line of text. A card table answers its enumeration queries, including configured errors. During
 * streaming, a process handler copies inputs to outputs on the audio thread and publishes its
 * progress through an atomic block counter, which the test thread polls.
 */
#include "TestEngine.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "EngineHooks.h"

namespace testengine {

namespace {

std::string text(base::core::String const& value)
{
    return value.getStdString();
}

template <class T>
std::string list(base::core::ImmutableArrayData<T> const* values)
{
    // A missing array is logged as "null", so tests can tell it from an empty one, logged as "[]".
    if (values == nullptr) {
        return "null";
    }
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < values->getSize(); ++i) {
        out << (i ? "," : "") << values->get(i);
    }
    out << "]";
    return out.str();
}

} // namespace

// Takes mLock itself, so callers must not already hold it; the mutex is not recursive.
void RecordingAudioHostApi::record(std::string call)
{
    std::lock_guard<std::mutex> guard(mLock);
    mCalls.push_back(std::move(call));
}

void RecordingAudioHostApi::devicesChanged()
{
    std::lock_guard<std::mutex> guard(mLock);
    // Counted but not added to the call log. The count is atomic for lock-free reads, yet changes
    // under mLock so that a waiter cannot miss it between its check and its sleep.
    ++mDevicesChanged;
    mChanged.notify_all();
}

void RecordingAudioHostApi::beginDeviceList()
{
    record("beginDeviceList");
}

void RecordingAudioHostApi::setHostApiNames(base::core::String const& name, base::core::String const& displayName)
{
    record("setHostApiNames " + text(name) + "|" + text(displayName));
}

void RecordingAudioHostApi::addDevice(base::core::String const& displayName, base::core::String const& id,
                                      base::core::String const& kind, int flags)
{
    record("addDevice " + text(displayName) + "|" + text(id) + "|" + text(kind) + "|" + std::to_string(flags));
}

void RecordingAudioHostApi::beginChannels(int direction)
{
    record("beginChannels " + std::to_string(direction));
}

void RecordingAudioHostApi::addChannel(base::core::String const& name, base::core::String const& id, int flags)
{
    record("addChannel " + text(name) + "|" + text(id) + "|" + std::to_string(flags));
}

void RecordingAudioHostApi::setSampleRates(base::core::ImmutableArrayData<double> const* rates, double defaultRate)
{
    std::ostringstream out;
    // Stream formatting keeps the log short: 44100.0 prints as 44100, where std::to_string would
    // give 44100.000000.
    out << "setSampleRates " << list(rates) << " " << defaultRate;
    record(out.str());
}

void RecordingAudioHostApi::setBlockSizes(int defaultBlockSize, base::core::ImmutableArrayData<std::int32_t> const* blockSizes)
{
    record("setBlockSizes " + std::to_string(defaultBlockSize) + " " + list(blockSizes));
}

void RecordingAudioHostApi::endDeviceList()
{
    record("endDeviceList");
}

std::vector<std::string> RecordingAudioHostApi::takeCalls()
{
    std::lock_guard<std::mutex> guard(mLock);
    // Swaps in an empty list under the lock, so each call is handed out once.
    return std::exchange(mCalls, {});
}

bool RecordingAudioHostApi::waitForDevicesChanged(int count, double seconds)
{
    std::unique_lock<std::mutex> lock(mLock);
    // The count is the total since construction, not since the previous wait. To wait for a new
    // change, ask for the current count plus one.
    return mChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this, count] { return mDevicesChanged.load() >= count; });
}

void RecordingAudioHostApi::connect(int direction, std::int32_t engineChannelId, std::string const& channelId)
{
    // Any direction other than kInputs is stored as an output.
    auto& channels = direction == kInputs ? mConnectedInputs : mConnectedOutputs;
    channels.push_back({engineChannelId, base::core::String(channelId)});
}

void RecordingAudioHostApi::clearConnections()
{
    mConnectedInputs.clear();
    mConnectedOutputs.clear();
}

// RTLD_NOW makes unresolved functions fail here rather than at their first call. RTLD_LOCAL keeps
// the plug-in's symbols out of later loads, so they are looked up through mHandle.
PluginLibrary::PluginLibrary(std::string const& path) : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (mHandle == nullptr) {
        throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
    }
}

PluginLibrary::~PluginLibrary()
{
    unload();
}

// Can be called ahead of the destructor, since the cleared handle makes a second call do nothing.
// Objects whose code lives in the library must be gone first.
void PluginLibrary::unload()
{
    if (mHandle != nullptr) {
        dlclose(mHandle);
        mHandle = nullptr;
    }
}

base::core::SmartPtr<qel::preferences::AudioHostApiPlugin> PluginLibrary::createPlugin(
    qel::preferences::AudioHostApi* model) const
{
    auto create = reinterpret_cast<qel::preferences::CreateAudioHostApiPluginFunction>(
        dlsym(mHandle, "createAudioHostApiPlugin"));
    if (create == nullptr) {
        throw std::runtime_error("createAudioHostApiPlugin is not exported");
    }
    base::core::SmartPtr<qel::preferences::AudioHostApiPlugin> plugin(create());
    plugin->setAudioHostApi(model);
    return plugin;
}

void PluginLibrary::setCardSource(qel::preferences::AlsaCardSource* source) const
{
    auto set = reinterpret_cast<void (*)(qel::preferences::AlsaCardSource*)>(dlsym(mHandle, "pcmlinkSetAlsaCardSource"));
    if (set == nullptr) {
        throw std::runtime_error("pcmlinkSetAlsaCardSource is not exported");
    }
    set(source);
}

// The pointer leads into mCards, which does not change after construction, so it stays valid as
// long as the source.
TableCardSource::Card const* TableCardSource::find(int index) const
{
    for (auto const& card : mCards) {
        if (card.index == index) {
            return &card;
        }
    }
    return nullptr;
}

// Finds the smallest index above `card`, so the table need not be sorted. With cards 2 and 0,
// starting at -1 gives 0, then 2, then -1 for the end.
int TableCardSource::nextCard(int& card)
{
    int next = -1;
    for (auto const& entry : mCards) {
        if (entry.index > card && (next < 0 || entry.index < next)) {
            next = entry.index;
        }
    }
    card = next;
    return 0;
}

int TableCardSource::openControl(std::string const& name, void*& control)
{
    if (name.rfind("hw:", 0) != 0) {
        return -ENODEV;
    }
    // atoi stops at the first character that is not a digit, so "hw:1" and "hw:1,0" both select
    // card 1.
    Card const* card = find(std::atoi(name.c_str() + 3));
    if (card == nullptr) {
        return -ENODEV;
    }
    // A failed open leaves the counter and the handle alone, so it must not be paired with
    // closeControl().
    if (card->openError != 0) {
        return card->openError;
    }
    ++mOpenControls;
    // The handle is the table entry itself; the query methods cast it back to a const Card.
    control = const_cast<Card*>(card);
    return 0;
}

void TableCardSource::closeControl(void*)
{
    // Does not look at the handle. The counter returns to 0 when each successful open has been
    // closed.
    --mOpenControls;
}

int TableCardSource::getCardInfo(void* control, CardInfo& info)
{
    auto const* card = static_cast<Card const*>(control);
    if (card->infoError != 0) {
        return card->infoError;
    }
    info = {card->name, card->driver, card->components};
    return 0;
}

// The same walk as nextCard(), over the devices of one card: start with -1, and -1 comes back
// after the last.
int TableCardSource::nextPcmDevice(void* control, int& device)
{
    auto const* card = static_cast<Card const*>(control);
    int next = -1;
    for (auto const& entry : card->devices) {
        if (entry.number > device && (next < 0 || entry.number < next)) {
            next = entry.number;
        }
    }
    device = next;
    return 0;
}

int TableCardSource::getPlaybackPcmInfo(void* control, int device, PcmInfo& info)
{
    auto const* card = static_cast<Card const*>(control);
    for (auto const& entry : card->devices) {
        if (entry.number == device) {
            if (entry.infoError != 0) {
                return entry.infoError;
            }
            info = {entry.pcmName, entry.subdeviceName};
            return 0;
        }
    }
    // A number that is not in the table gets the same answer as a device without a playback
    // stream.
    return -ENOENT;
}

// Reserves room for the largest block up front, plus 32 bytes because process() lays an
// AudioBlockBuffer, fields and samples, over this memory.
LoopbackProcessor::LoopbackProcessor()
    : mInputMemory(32 + sizeof(float) * kMaxChannels * kMaxFrames),
      mOutputMemory(32 + sizeof(float) * kMaxChannels * kMaxFrames)
{
    mTimes.assign(1024, 0);
}

LoopbackProcessor::~LoopbackProcessor()
{
    // The installed handler holds a pointer to this object. It is replaced without a lock, so no
    // device may be running by now.
    setProcessHandler(nullptr);
}

// process() reads these lists without a lock, so set them before blocks run.
void LoopbackProcessor::setChannels(std::vector<std::int32_t> inputIds, std::vector<std::int32_t> outputIds)
{
    mInputIds = std::move(inputIds);
    mOutputIds = std::move(outputIds);
}

void LoopbackProcessor::install()
{
    // Sized for the maximum channels and frames, so process() can write any block without growing
    // it.
    mLastInput.assign(static_cast<std::size_t>(kMaxChannels) * kMaxFrames, 0.0f);
    setProcessHandler([this](engine::IoDevice& device, unsigned blockSize, long time) { process(device, blockSize, time); });
}

void LoopbackProcessor::process(engine::IoDevice& device, unsigned blockSize, long time)
{
    int const frames = static_cast<int>(std::min<unsigned>(blockSize, kMaxFrames));
    int const inputs = static_cast<int>(std::min<std::size_t>(mInputIds.size(), kMaxChannels));
    int const outputs = static_cast<int>(std::min<std::size_t>(mOutputIds.size(), kMaxChannels));
    auto* input = reinterpret_cast<engine::AudioBlockBuffer*>(mInputMemory.data());
    auto* output = reinterpret_cast<engine::AudioBlockBuffer*>(mOutputMemory.data());
    input->stride = 0;   // the transfer takes the stride from the second field
    input->channelCount = std::max(inputs, 1);
    output->stride = std::max(outputs, 1);
    output->channelCount = output->stride;

    // Rounds up so that the pieces cover the block: 100 frames in 3 sub-blocks give 34, 34 and 32.
    // Small blocks can need fewer transfers, as 5 frames in 4 give 2, 2 and 1. mSubBlocks must be
    // at least 1.
    int const part = (frames + mSubBlocks - 1) / mSubBlocks;
    for (int offset = 0; offset < frames; offset += part) {
        int const count = std::min(part, frames - offset);
        // The transfer writes rows from 0: hand it the block's rows from `offset` on.
        device.readInput(input, mInputIds.data(), inputs, count, offset);
        float* in = input->getSamples();
        float* out = output->getSamples();
        for (int frame = 0; frame < count; ++frame) {
            for (int channel = 0; channel < outputs; ++channel) {
                // Outputs without an input of the same position get silence.
                float value = channel < inputs ? in[frame * input->stride + channel] : 0.0f;
                out[frame * output->stride + channel] = value;
            }
            for (int channel = 0; channel < inputs; ++channel) {
                // Packed by the actual input count, not kMaxChannels: with 4 inputs, frame 2 of
                // channel 1 is element 9.
                mLastInput[static_cast<std::size_t>(offset + frame) * inputs + channel] = in[frame * input->stride + channel];
            }
        }
        device.writeOutput(output, mOutputIds.data(), outputs, count, offset);
    }

    long const block = mBlocks.load(std::memory_order_relaxed);
    // Time stamps stop when the preallocated table is full, after 1024 blocks; the block count
    // goes on.
    if (block < static_cast<long>(mTimes.size())) {
        mTimes[static_cast<std::size_t>(block)] = time;
    }
    // The release store pairs with the acquire loads in waitForBlocks() and getTimes(): whoever
    // sees the new count also sees this block's time stamp.
    mBlocks.store(block + 1, std::memory_order_release);
}

bool LoopbackProcessor::waitForBlocks(long count, double seconds)
{
    // Polled, so the audio thread never pays for waking anybody.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Compares with the total since construction, which install() does not reset. The count is
    // checked before the deadline, so a zero timeout still succeeds if enough blocks have run.
    while (mBlocks.load(std::memory_order_acquire) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<long> LoopbackProcessor::getTimes() const
{
    long const blocks = mBlocks.load(std::memory_order_acquire);
    // Copies just the entries already counted, at most the table's size, and so leaves out the one
    // the audio thread may be writing.
    return std::vector<long>(mTimes.begin(), mTimes.begin() + std::min<long>(blocks, static_cast<long>(mTimes.size())));
}

} // namespace testengine

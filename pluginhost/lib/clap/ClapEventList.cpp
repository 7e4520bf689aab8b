#include "clap/ClapEventList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "plugin/PluginAudioThreadContextManager.h"

namespace {

// Events hold doubles: 8-byte offsets keep every field naturally aligned in both builds.
constexpr uint32_t EVENT_ALIGNMENT = 8;

std::vector<std::unique_ptr<ClapEventList>>& threadEventLists()
{
    static std::vector<std::unique_ptr<ClapEventList>> lists;
    return lists;
}

struct Registration {
    Registration() { PluginAudioThreadContextManager::addThreadPoolSizer(allocateClapThreadEventLists); }
};

Registration const sRegistration;

} // namespace

ClapEventList::ClapEventList()
    : mInputStorage(static_cast<uint8_t*>(std::malloc(INPUT_CAPACITY)))
    , mOutput(OUTPUT_CAPACITY, OUTPUT_OFFSET_RESERVE, MAX_EVENT_SIZE)
    , mInputEvents{this, clapSize, clapGet}
{
    if (mInputStorage == nullptr) {
        throw std::bad_alloc();
    }
    mParameterEvents.reserve(64);
    mNoteEvents.reserve(256);
    mMergedEvents.reserve(512);
}

ClapEventList::~ClapEventList()
{
    std::free(mInputStorage);
}

void ClapEventList::clear()
{
    mParameterEvents.clear();
    mNoteEvents.clear();
    mMergedEvents.clear();
    mInputUsed = 0;
    mOutput.clear();
    mUseMerged = false;
}

uint32_t ClapEventList::store(clap_event_header const& event)
{
    uint32_t const size = std::min<uint32_t>(event.size, MAX_EVENT_SIZE);
    uint32_t const offset = (mInputUsed + EVENT_ALIGNMENT - 1) & ~(EVENT_ALIGNMENT - 1);
    if (offset + size > mInputCapacity) {
        uint32_t capacity = mInputCapacity;
        while (offset + size > capacity) {
            capacity *= 2;
        }
        void* moved = std::realloc(mInputStorage, capacity);
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        mInputStorage = static_cast<uint8_t*>(moved);
        mInputCapacity = capacity;
    }
    std::memcpy(mInputStorage + offset, &event, size);
    reinterpret_cast<clap_event_header*>(mInputStorage + offset)->size = size;
    mInputUsed = offset + size;
    return offset;
}

void ClapEventList::pushEvent(clap_event_header const& event)
{
    mNoteEvents.push_back(store(event));
}

void ClapEventList::pushParameterEvent(clap_event_header const& event)
{
    mParameterEvents.push_back(store(event));
}

uint32_t ClapEventList::timeAt(uint32_t offset) const
{
    return reinterpret_cast<clap_event_header const*>(mInputStorage + offset)->time;
}

void ClapEventList::sortAndMerge()
{
    mUseMerged = true;
    std::sort(mParameterEvents.begin(), mParameterEvents.end(),
              [this](uint32_t a, uint32_t b) { return timeAt(a) < timeAt(b); });
    mMergedEvents.clear();
    size_t note = 0;
    size_t parameter = 0;
    while (note < mNoteEvents.size() && parameter < mParameterEvents.size()) {
        if (timeAt(mNoteEvents[note]) < timeAt(mParameterEvents[parameter])) {
            mMergedEvents.push_back(mNoteEvents[note++]);
        } else {
            mMergedEvents.push_back(mParameterEvents[parameter++]);
        }
    }
    mMergedEvents.insert(mMergedEvents.end(), mNoteEvents.begin() + note, mNoteEvents.end());
    mMergedEvents.insert(mMergedEvents.end(), mParameterEvents.begin() + parameter, mParameterEvents.end());
}

uint32_t ClapEventList::size() const
{
    return static_cast<uint32_t>(current().size());
}

clap_event_header const* ClapEventList::get(uint32_t index) const
{
    std::vector<uint32_t> const& events = current();
    return index < events.size() ? reinterpret_cast<clap_event_header const*>(mInputStorage + events[index]) : nullptr;
}

uint32_t ClapEventList::clapSize(clap_input_events const* list)
{
    return static_cast<ClapEventList const*>(list->ctx)->size();
}

clap_event_header const* ClapEventList::clapGet(clap_input_events const* list, uint32_t index)
{
    return static_cast<ClapEventList const*>(list->ctx)->get(index);
}

void allocateClapThreadEventLists(int32_t count)
{
    if (count < 0) {
        throw std::invalid_argument("negative audio thread count");
    }
    if (count >= (1 << 29)) {
        throw std::length_error("too many audio threads for CLAP event lists");
    }
    std::vector<std::unique_ptr<ClapEventList>>& lists = threadEventLists();
    lists.reserve(static_cast<size_t>(count));
    while (lists.size() < static_cast<size_t>(count)) {
        lists.push_back(std::make_unique<ClapEventList>());
    }
}

ClapEventList* getClapThreadEventList(int32_t audioThreadIndex)
{
    std::vector<std::unique_ptr<ClapEventList>>& lists = threadEventLists();
    return audioThreadIndex >= 0 && static_cast<size_t>(audioThreadIndex) < lists.size()
               ? lists[static_cast<size_t>(audioThreadIndex)].get()
               : nullptr;
}

/*
 * Checks events crossing the CLAP interface in both directions. A queue takes what a plug-in
 * pushes through a fixed or a growing output interface, copies the record and its SysEx payload
 * into its own store, and keeps the reasons for refusals until they are taken. A list gathers
 * notes and parameter events for the plug-in to read, filled directly or by a deferred callback,
 * and merges them by time on sortAndMerge(). Small builders make the records, and the tests push
 * and read mostly through the C function tables, as a plug-in would.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clap/ClapEventList.h"
#include "clap/ClapEventQueue.h"

namespace {

// The argument order differs from the struct's: the type comes before the space here, so that the
// space can default to the core one, while the record stores space_id ahead of type. Both are
// uint16_t, so swapping them would compile without an error.
clap_event_header header(uint32_t size, uint32_t time, uint16_t type, uint16_t space = CLAP_CORE_EVENT_SPACE_ID)
{
    return clap_event_header{size, time, space, type, 0};
}

clap_event_note note(uint32_t time, int16_t key)
{
    // Value-initialisation zeroes the fields that are not set below, so two notes built from the
    // same arguments compare equal field by field.
    clap_event_note event{};
    event.header = header(sizeof event, time, CLAP_EVENT_NOTE_ON);
    event.note_id = -1;
    event.key = key;
    event.velocity = 0.5;
    return event;
}

clap_event_param_value param(uint32_t time, clap_id id)
{
    clap_event_param_value event{};
    event.header = header(sizeof event, time, CLAP_EVENT_PARAM_VALUE);
    event.param_id = id;
    return event;
}

clap_event_midi_sysex sysex(uint8_t const* bytes, uint32_t size)
{
    // The record borrows `bytes`: the caller must keep them alive until the push has returned.
    // Null bytes with a size that is not zero are allowed here, since a test needs such a record.
    clap_event_midi_sysex event{};
    event.header = header(sizeof event, 0, CLAP_EVENT_MIDI_SYSEX);
    event.buffer = bytes;
    event.size = size;
    return event;
}

// An event of another space, `size` bytes, its bytes after the header a pattern of `seed`.
std::vector<uint8_t> patterned(uint32_t size, uint8_t seed)
{
    // `size` must be at least 16, the size of a header, or the copy below would write past the
    // vector. The seed is also the event's time, and the pattern wraps at 256: seed 3 gives byte
    // 16 the value 19.
    std::vector<uint8_t> bytes(size);
    clap_event_header const h = header(size, seed, 1, 77);
    std::memcpy(bytes.data(), &h, sizeof h);
    for (uint32_t i = sizeof h; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return bytes;
}

clap_event_header const* asEvent(std::vector<uint8_t> const& bytes)
{
    // The result points into the vector, so it holds only while the vector lives and is not
    // resized. The header's own size field, not the vector's length, tells the queue how much to
    // read.
    return reinterpret_cast<clap_event_header const*>(bytes.data());
}

bool tryPush(clap_output_events const* out, clap_event_header const* event)
{
    return out->try_push(out, event);
}

// What the plug-in sees of an input list: the times and types in order.
std::vector<std::string> seen(clap_input_events const* in)
{
    std::vector<std::string> result;
    // The size is asked again on each pass, through the table as a plug-in would do it. Whatever
    // is not a parameter value is shown as "n", which is enough for lists of notes and parameters:
    // a parameter at time 3 becomes "p3".
    for (uint32_t i = 0; i < in->size(in); ++i) {
        clap_event_header const* event = in->get(in, i);
        result.push_back(std::string(event->type == CLAP_EVENT_PARAM_VALUE ? "p" : "n") + std::to_string(event->time));
    }
    return result;
}

} // namespace

TEST(ClapEventQueueTest, pushesThatCannotBeStoredAreRefusedWithTheirReason)
{
    std::vector<uint8_t> big = patterned(1025, 1);
    clap_event_note shortNote = note(0, 60);
    // 24 bytes is more than a bare header but less than a note, so this record gets past a check
    // of the header size and has to be caught by the check for its type.
    shortNote.header.size = 24; // a note record is 40 bytes in both builds
    clap_event_header const tooSmall = header(8, 0, 77, 77);
    clap_event_midi_sysex const noPayload = sysex(nullptr, 4);
    // The buffer only has to be non-null. The claimed length reaches far beyond the record it
    // points at, so the queue must refuse by size before it reads a single payload byte.
    clap_event_midi_sysex const huge = sysex(reinterpret_cast<uint8_t const*>(&noPayload), ClapEventQueue::MAX_PAYLOAD_SIZE + 1);
    struct Case {
        char const* what;
        clap_event_header const* event;
        uint32_t rejection;
    };
    Case const cases[] = {
        {"null", nullptr, ClapEventQueue::REJECTED_TOO_SHORT},
        {"shorter than a header", &tooSmall, ClapEventQueue::REJECTED_TOO_SHORT},
        {"shorter than its type", &shortNote.header, ClapEventQueue::REJECTED_TOO_SHORT},
        {"beyond 1024 bytes", asEvent(big), ClapEventQueue::REJECTED_TOO_LARGE},
        {"SysEx without its bytes", &noPayload.header, ClapEventQueue::REJECTED_NO_PAYLOAD},
        {"SysEx beyond the payload limit", &huge.header, ClapEventQueue::REJECTED_TOO_LARGE},
    };
    for (Case const& c : cases) {
        // A fresh queue per case keeps the reasons apart. Both pushes refuse for the same reason,
        // and takeRejections() still returns exactly that value: reasons are merged as flags, not
        // counted, and taking them resets them to 0.
        ClapEventQueue queue(4096, 16, 1024);
        EXPECT_FALSE(tryPush(queue.getFixedOutputEvents(), c.event)) << c.what;
        EXPECT_FALSE(tryPush(queue.getGrowingOutputEvents(), c.event)) << c.what << ": the growing push too";
        EXPECT_EQ(queue.size(), 0u) << c.what;
        EXPECT_EQ(queue.takeRejections(), c.rejection) << c.what;
        EXPECT_EQ(queue.getRejections(), 0u);
    }

    // The accepting side of the limits: 1024 bytes pass where 1025 were refused above, so the
    // event limit is inclusive, and a null SysEx buffer is fine as long as its size is 0.
    ClapEventQueue queue(4096, 16, 1024);
    clap_event_midi_sysex const empty = sysex(nullptr, 0);
    EXPECT_TRUE(tryPush(queue.getFixedOutputEvents(), &empty.header)) << "an empty SysEx needs no bytes";
    std::vector<uint8_t> const largest = patterned(1024, 3);
    EXPECT_TRUE(tryPush(queue.getFixedOutputEvents(), asEvent(largest)));
    EXPECT_EQ(queue.getRejections(), 0u);
}

TEST(ClapEventQueueTest, theFixedPushNeverAllocatesAndRefusesWhenFull)
{
    // Four 40-byte notes use 160 of the 256 bytes, so a fifth would still fit by size. It is the
    // reserve of four offsets that runs out first, and the fixed push must treat that as full too.
    ClapEventQueue queue(256, 4, 1024);
    clap_event_note const event = note(1, 60);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(tryPush(queue.getFixedOutputEvents(), &event.header)) << i;
    }
    EXPECT_FALSE(tryPush(queue.getFixedOutputEvents(), &event.header)) << "the offset reserve is used up";
    EXPECT_EQ(queue.takeRejections(), uint32_t(ClapEventQueue::REJECTED_FULL));

    ClapEventQueue small(120, 16, 1024); // the event fits, its 100 bytes do not
    std::vector<uint8_t> bytes(100, 0x11);
    clap_event_midi_sysex const withPayload = sysex(bytes.data(), 100);
    // The fixed push has to be all or nothing. A SysEx record left behind without its payload
    // would carry a buffer pointer the queue does not own. The unchanged capacity of 120 shows
    // that the store was not enlarged, while the growing push then takes the same event.
    EXPECT_FALSE(tryPush(small.getFixedOutputEvents(), &withPayload.header)) << "no room for the payload";
    EXPECT_EQ(small.size(), 0u) << "the event is withdrawn with its payload";
    EXPECT_EQ(small.getCapacity(), 120u);
    EXPECT_TRUE(tryPush(small.getGrowingOutputEvents(), &withPayload.header));
    EXPECT_GE(small.getCapacity(), sizeof withPayload + 100u);
}

TEST(ClapEventQueueTest, theGrowingPushKeepsEveryEventReadableInPushOrder)
{
    // The two limits are passed separately. The 600 events of 32 bytes need 19200 bytes and fit
    // into the 24576, but they outnumber the 512 reserved offsets, so the offsets must grow first;
    // the bytes have to grow later, for the large payload.
    ClapEventQueue queue(24576, 512, 1024);
    std::vector<std::vector<uint8_t>> events;
    for (int i = 0; i < 600; ++i) {
        events.push_back(patterned(32, static_cast<uint8_t>(i)));
        ASSERT_TRUE(tryPush(queue.getGrowingOutputEvents(), asEvent(events.back()))) << i;
    }
    // One 1 MiB SysEx among them: the store grows by its payload too.
    std::vector<uint8_t> payload(1 << 20);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    clap_event_midi_sysex const big = sysex(payload.data(), static_cast<uint32_t>(payload.size()));
    ASSERT_TRUE(tryPush(queue.getGrowingOutputEvents(), &big.header));
    EXPECT_EQ(queue.getRejections(), 0u);

    // The table is fetched once and used again after clear(), so it must stay valid and show the
    // queue's current state rather than a snapshot.
    clap_input_events const* in = queue.getInputEvents();
    ASSERT_EQ(in->size(in), 601u);
    for (uint32_t i = 0; i < 600; ++i) {
        clap_event_header const* event = in->get(in, i);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(std::memcmp(event, events[i].data(), 32), 0) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(event) % 8, 0u) << "events stay 8-byte aligned";
    }
    auto const* stored = reinterpret_cast<clap_event_midi_sysex const*>(in->get(in, 600));
    ASSERT_EQ(stored->size, payload.size());
    EXPECT_NE(stored->buffer, payload.data()) << "the payload is copied";
    EXPECT_EQ(std::memcmp(stored->buffer, payload.data(), payload.size()), 0);
    // An index equal to the size is already out of range, and UINT32_MAX guards against index
    // arithmetic that wraps. Both must give null, as must index 0 once the queue has been cleared,
    // whatever bytes the store still holds.
    EXPECT_EQ(in->get(in, 601), nullptr);
    EXPECT_EQ(in->get(in, UINT32_MAX), nullptr);

    queue.clear();
    EXPECT_EQ(in->size(in), 0u);
    EXPECT_EQ(in->get(in, 0), nullptr);
}

TEST(ClapEventQueueTest, aCopiedPayloadMovesWithTheStoreWhenItGrows)
{
    ClapEventQueue queue(256, 2, 1024);
    uint8_t bytes[17];
    for (uint8_t i = 0; i < 17; ++i) {
        bytes[i] = static_cast<uint8_t>(3 * i + 1);
    }
    clap_event_midi_sysex const event = sysex(bytes, sizeof bytes);
    ASSERT_TRUE(tryPush(queue.getGrowingOutputEvents(), &event.header));
    std::memset(bytes, 0, sizeof bytes); // the plug-in's buffer is its own again
    // Kept for comparing addresses only. Once the store has grown this pointer may refer to
    // released memory, so it must not be read through.
    uint8_t const* before = reinterpret_cast<clap_event_midi_sysex const*>(queue.get(0))->buffer;
    // Forty notes of 40 bytes are 1600 bytes, far more than the 256 the store began with, and 41
    // events exceed its two reserved offsets. The SysEx record holds an absolute pointer into the
    // store, so growth has to rewrite that pointer along with moving the bytes.
    for (int i = 0; i < 40; ++i) {
        clap_event_note const filler = note(static_cast<uint32_t>(i), 60);
        ASSERT_TRUE(tryPush(queue.getGrowingOutputEvents(), &filler.header));
    }
    ASSERT_GT(queue.getCapacity(), 256u);
    auto const* moved = reinterpret_cast<clap_event_midi_sysex const*>(queue.get(0));
    EXPECT_NE(moved->buffer, before);
    // The SysEx was pushed first, so its record marks the start of the used bytes, and its payload
    // must lie between there and getUsed(). The content check that follows would not tell a copy
    // in the store from one kept elsewhere.
    uint8_t const* storeStart = reinterpret_cast<uint8_t const*>(queue.get(0));
    EXPECT_GE(moved->buffer, storeStart);
    EXPECT_LT(moved->buffer, storeStart + queue.getUsed()) << "it points into the new store";
    for (uint8_t i = 0; i < 17; ++i) {
        EXPECT_EQ(moved->buffer[i], 3 * i + 1);
    }
}

TEST(ClapEventListTest, parameterEventsAreMergedByTimeAheadOfNotesAtTheSameTime)
{
    struct Case {
        char const* what;
        std::vector<uint32_t> notes;  // times, engine order
        std::vector<uint32_t> params; // times, any order
        std::vector<std::string> expected;
        bool merged;
    };
    // In "interleaved" the parameters 9 and 3 are first sorted to 3 and 9. At time 3 the parameter
    // goes ahead of the note, then comes the note at 5, then the parameter at 9: p3, n3, n5, p9.
    // Two parameters at the same time, as with 7 and 7, are both kept.
    Case const cases[] = {
        {"no parameters", {4, 2, 9}, {}, {"n4", "n2", "n9"}, false},
        {"interleaved", {3, 5}, {9, 3}, {"p3", "n3", "n5", "p9"}, true},
        {"only parameters", {}, {7, 0, 7}, {"p0", "p7", "p7"}, true},
        {"parameters after every note", {0, 1}, {10, 5}, {"n0", "n1", "p5", "p10"}, true},
        {"parameters before every note", {0, 7}, {10, 5}, {"n0", "p5", "n7", "p10"}, true},
    };
    // One list serves all the cases, so clear() must also drop the parameters and the merged view
    // of the case before.
    ClapEventList list;
    for (Case const& c : cases) {
        list.clear();
        for (uint32_t time : c.notes) {
            list.pushEvent(note(time, 60).header);
        }
        for (uint32_t time : c.params) {
            list.pushParameterEvent(param(time, 1).header);
        }
        // Without parameters the merge is skipped and the list hands out the notes as they were
        // pushed. That is why the first case keeps its unsorted order 4, 2, 9 and usesMerged()
        // stays false.
        if (!c.params.empty()) {
            list.sortAndMerge();
        }
        EXPECT_EQ(seen(list.getInputEvents()), c.expected) << c.what;
        EXPECT_EQ(list.usesMerged(), c.merged) << c.what;
        EXPECT_EQ(list.get(list.size()), nullptr) << c.what;
    }
}

TEST(ClapEventListTest, theInputStoreKeepsTheSizeItsLargestBlockNeeded)
{
    ClapEventList list;
    EXPECT_EQ(list.getInputCapacity(), ClapEventList::INPUT_CAPACITY);
    for (uint32_t i = 0; i < 300; ++i) {
        // pushEvent() is given the header but must copy the whole record, as the key read back
        // below shows. The header therefore has to be the first member of a complete event. The
        // temporary note lives until the call has returned, which is long enough for a copy.
        list.pushEvent(note(i, static_cast<int16_t>(i % 128)).header);
    }
    uint32_t const grown = list.getInputCapacity();
    EXPECT_GE(grown, 300 * sizeof(clap_event_note));
    clap_input_events const* in = list.getInputEvents();
    ASSERT_EQ(in->size(in), 300u);
    auto const* last = reinterpret_cast<clap_event_note const*>(in->get(in, 299));
    EXPECT_EQ(last->header.time, 299u);
    // The key wraps to stay in the note range: 299 % 128 is 43.
    EXPECT_EQ(last->key, 299 % 128);
    // Small blocks after a large one must not shrink the store, otherwise a later large block
    // would have to allocate again.
    for (int block = 0; block < 5; ++block) {
        list.clear();
        list.pushEvent(note(0, 1).header);
        EXPECT_EQ(in->size(in), 1u);
    }
    EXPECT_EQ(list.getInputCapacity(), grown);
}

// Events built in place are filled after the store has grown for them: each must read
// back whole, beside events copied in, also once the store has moved.
TEST(ClapEventListTest, eventsBuiltInPlaceReadBackWholeAcrossGrowth)
{
    ClapEventList list;
    for (uint32_t i = 0; i < 300; ++i) {
        if (i % 3 == 0) {
            list.pushEvent(note(i, static_cast<int16_t>(i % 128)).header);
            continue;
        }
        // The reference points into the store, so it must be filled before the next event is
        // added, which may move the store. The size and the space are not set here; the checks at
        // the end rely on addEvent() having done so.
        auto& event = list.addEvent<clap_event_note>();
        event.header.time = i;
        event.header.type = CLAP_EVENT_NOTE_ON;
        event.key = static_cast<int16_t>(i % 128);
    }
    auto& parameter = list.addParameterEvent<clap_event_param_value>();
    parameter.header.time = 150;
    parameter.header.type = CLAP_EVENT_PARAM_VALUE;
    list.sortAndMerge();
    EXPECT_GT(list.getInputCapacity(), ClapEventList::INPUT_CAPACITY);
    clap_input_events const* in = list.getInputEvents();
    ASSERT_EQ(in->size(in), 301u);
    for (uint32_t i = 0; i < 301; ++i) {
        auto const* event = reinterpret_cast<clap_event_note const*>(in->get(in, i));
        // The parameter at time 150 goes ahead of the note at 150 and takes index 150, so later
        // notes sit one place further on: index 149 holds time 149, and index 151 holds time 150.
        uint32_t const time = i < 150 ? i : i - 1;
        if (i == 150) {
            EXPECT_EQ(event->header.type, CLAP_EVENT_PARAM_VALUE);
            EXPECT_EQ(event->header.size, sizeof(clap_event_param_value));
            continue;
        }
        ASSERT_EQ(event->header.time, time) << i;
        EXPECT_EQ(event->header.size, sizeof(clap_event_note)) << i;
        EXPECT_EQ(event->header.space_id, CLAP_CORE_EVENT_SPACE_ID) << i;
        EXPECT_EQ(event->key, static_cast<int16_t>(time % 128)) << i;
    }
}

TEST(ClapEventListTest, theClearedListEmptiesTheOutputQueueToo)
{
    ClapEventList list;
    clap_event_note const event = note(0, 60);
    clap_output_events const* out = list.getOutput().getGrowingOutputEvents();
    ASSERT_TRUE(out->try_push(out, &event.header));
    // Four bytes are less than a header, so this push leaves a rejection behind. clear() then has
    // two things to reset in the output queue: the stored event and the refusal reason.
    clap_event_header const bad = header(4, 0, 0);
    EXPECT_FALSE(out->try_push(out, &bad));
    list.clear();
    EXPECT_EQ(list.getOutput().size(), 0u);
    EXPECT_EQ(list.getOutput().getRejections(), 0u);
}

// The input is filled when it is first looked at, once per block, by whichever thread
// looks first; a fill nobody asked for never runs, and one that throws leaves what it
// pushed before without reaching the plug-in's call.
TEST(ClapEventListTest, aDeferredFillRunsOnceOnTheFirstLookFromAnyThread)
{
    struct Fill {
        std::atomic<int> runs{0};
        bool throws = false;
    };
    // The lambda captures nothing and gets its state through the context pointer, so the Fill must
    // outlive the deferral. `runs` is atomic because whichever reader comes first runs this on its
    // own thread; `throws` is set before the fill is handed over.
    auto const fill = [](void* context, ClapEventList& list) {
        auto& f = *static_cast<Fill*>(context);
        ++f.runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a look meanwhile waits
        clap_event_note const event = note(3, 60);
        list.pushEvent(event.header);
        if (f.throws) {
            throw std::bad_alloc();
        }
        list.pushEvent(note(5, 61).header);
    };
    ClapEventList list;
    clap_input_events const* in = list.getInputEvents();

    Fill looked;
    list.deferFill(fill, &looked);
    EXPECT_EQ(looked.runs, 0);
    std::vector<std::thread> readers;
    std::atomic<int> wrongSizes{0};
    for (int i = 0; i < 4; ++i) {
        // A reader that did not wait for the running fill would see 0 events, or 1 between the two
        // pushes. Only a look that returns after the whole fill sees 2.
        readers.emplace_back([&] { wrongSizes += in->size(in) == 2 ? 0 : 1; });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(looked.runs, 1);
    EXPECT_EQ(wrongSizes, 0);
    EXPECT_EQ(in->get(in, 1)->time, 5u);
    EXPECT_FALSE(list.hasFillFailed());

    // Two ways to drop a fill before it runs: cancelFill() and clear(). Looking at the size after
    // either must give 0 and must not start the dropped fill.
    Fill unread;
    list.clear();
    list.deferFill(fill, &unread);
    list.cancelFill();
    EXPECT_EQ(in->size(in), 0u);
    list.deferFill(fill, &unread);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(unread.runs, 0);

    Fill failing;
    failing.throws = true;
    list.deferFill(fill, &failing);
    // The first look runs the fill, which pushes the event at time 3 and then throws. The
    // exception must stop inside the list, since the caller is a C interface. The later looks find
    // the one event and do not try again, so `runs` stays 1 until clear() resets the failure.
    ASSERT_NE(in->get(in, 0), nullptr);
    EXPECT_EQ(in->get(in, 1), nullptr);
    EXPECT_EQ(in->size(in), 1u);
    EXPECT_EQ(failing.runs, 1);
    EXPECT_TRUE(list.hasFillFailed());
    list.clear();
    EXPECT_FALSE(list.hasFillFailed());
}

TEST(ClapEventListTest, everyAudioThreadHasItsOwnList)
{
    allocateClapThreadEventLists(3);
    ClapEventList* first = getClapThreadEventList(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(getClapThreadEventList(2), nullptr);
    EXPECT_NE(getClapThreadEventList(1), first);
    EXPECT_EQ(getClapThreadEventList(-1), nullptr);
    // Growing is one-way: asking for fewer lists neither frees nor replaces those that exist, so
    // pointers already handed to threads stay good. Impossible counts, too large or negative, are
    // reported by exceptions of different types.
    allocateClapThreadEventLists(1);
    EXPECT_EQ(getClapThreadEventList(0), first) << "a smaller count keeps the lists";
    EXPECT_NE(getClapThreadEventList(2), nullptr);
    EXPECT_THROW(allocateClapThreadEventLists(1 << 29), std::length_error);
    EXPECT_THROW(allocateClapThreadEventLists(-1), std::invalid_argument);
}

// Random pushes through both interfaces, checked against a copy of what was accepted:
// whatever a plug-in pushes, what the queue keeps reads back unchanged, in order, aligned,
// with its own copy of every SysEx payload.
TEST(ClapEventQueueTest, randomPushesKeepExactlyWhatWasAccepted)
{
    // The fixed seed makes the engine yield the same number sequence on each run, so a failure can
    // be repeated. The smallest capacity, 64 bytes, holds a single 40-byte note, which makes
    // fullness and growth common.
    std::mt19937 random(20261217);
    for (uint32_t capacity : {64u, 512u, 24576u}) {
        ClapEventQueue queue(capacity, 8, 1024);
        struct Kept {
            std::vector<uint8_t> event;
            std::vector<uint8_t> payload;
        };
        std::vector<Kept> kept;
        for (int round = 0; round < 3; ++round) {
            queue.clear();
            kept.clear();
            for (int i = 0; i < 400; ++i) {
                bool const growing = random() % 2 == 0;
                std::vector<uint8_t> payload;
                std::vector<uint8_t> bytes;
                uint32_t const shape = random() % 4;
                if (shape == 0) {
                    payload.resize(random() % 300);
                    for (uint8_t& b : payload) {
                        b = static_cast<uint8_t>(random());
                    }
                    clap_event_midi_sysex event = sysex(payload.empty() ? nullptr : payload.data(),
                                                        static_cast<uint32_t>(payload.size()));
                    event.header.time = random() % 64;
                    bytes.assign(reinterpret_cast<uint8_t*>(&event), reinterpret_cast<uint8_t*>(&event) + sizeof event);
                } else {
                    // Any size a plug-in might claim, the store's limit and its neighbours included.
                    uint32_t const sizes[] = {0, 15, 16, 17, 24, 39, 40, 41, 1023, 1024, 1025};
                    uint32_t const size = shape == 1 ? sizes[random() % std::size(sizes)] : 16 + random() % 200;
                    // The buffer has at least 16 bytes even when the event claims 0 or 15, so that
                    // its header can be written and read. The header keeps the smaller claim,
                    // which the queue must refuse.
                    bytes.assign(std::max<uint32_t>(size, 16), 0);
                    for (size_t b = 16; b < bytes.size(); ++b) {
                        bytes[b] = static_cast<uint8_t>(random());
                    }
                    // Any type but SysEx, whose buffer field would be random bytes here.
                    uint16_t type = static_cast<uint16_t>(random() % 14);
                    if (type == CLAP_EVENT_MIDI_SYSEX) {
                        type = CLAP_EVENT_MIDI;
                    }
                    clap_event_header const h = header(size, random() % 64, type, random() % 3 == 0 ? 5 : 0);
                    std::memcpy(bytes.data(), &h, sizeof h);
                }
                auto const* event = reinterpret_cast<clap_event_header const*>(bytes.data());
                // check() judges the event alone and knows nothing of free space. If it gives 0, a
                // fixed push may still fail because the queue is full, so that outcome is not
                // asserted. The rejections are tested with & because other pushes of the round add
                // their own flags.
                uint32_t const refusal = ClapEventQueue::check(event, 1024);
                bool const pushed = tryPush(growing ? queue.getGrowingOutputEvents() : queue.getFixedOutputEvents(), event);
                if (refusal != 0) {
                    EXPECT_FALSE(pushed);
                    EXPECT_NE(queue.getRejections() & refusal, 0u);
                } else if (growing) {
                    EXPECT_TRUE(pushed) << "the growing push takes every well-formed event";
                }
                if (pushed) {
                    // An accepted event claims at least 16 bytes, so its size equals the buffer's
                    // length here, and the kept copy is exactly as long as the stored record must
                    // be.
                    bytes.resize(event->size);
                    kept.push_back({bytes, payload});
                }
            }
            ASSERT_EQ(queue.size(), kept.size());
            for (uint32_t i = 0; i < queue.size(); ++i) {
                clap_event_header const* stored = queue.get(i);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(stored) % 8, 0u);
                ASSERT_EQ(stored->size, kept[i].event.size());
                if (stored->space_id == CLAP_CORE_EVENT_SPACE_ID && stored->type == CLAP_EVENT_MIDI_SYSEX) {
                    auto const* s = reinterpret_cast<clap_event_midi_sysex const*>(stored);
                    ASSERT_EQ(s->size, kept[i].payload.size());
                    if (s->size != 0) {
                        EXPECT_EQ(std::memcmp(s->buffer, kept[i].payload.data(), s->size), 0) << i;
                        EXPECT_NE(s->buffer, kept[i].payload.data());
                    }
                    // The comparison stops before the buffer field, because the queue replaces
                    // that pointer with the address of its own copy. The payload has been compared
                    // by content just above.
                    EXPECT_EQ(std::memcmp(stored, kept[i].event.data(), offsetof(clap_event_midi_sysex, buffer)), 0);
                } else {
                    EXPECT_EQ(std::memcmp(stored, kept[i].event.data(), stored->size), 0) << i;
                }
            }
        }
    }
}

// Random blocks: the merged input is in time order, parameters ahead of notes at the
// same time, notes in engine order, and nothing lost or repeated.
TEST(ClapEventListTest, randomBlocksMergeIntoTimeOrder)
{
    std::mt19937 random(7);
    ClapEventList list;
    for (int block = 0; block < 200; ++block) {
        list.clear();
        uint32_t const notes = random() % 40;
        // There is at least one parameter in each block, as the merge below is called
        // unconditionally. The number of notes may be 0.
        uint32_t const params = 1 + random() % 40;
        uint32_t time = 0;
        for (uint32_t i = 0; i < notes; ++i) {
            time += random() % 3;
            clap_event_note event = note(time, static_cast<int16_t>(i)); // key: engine position
            list.pushEvent(event.header);
        }
        for (uint32_t i = 0; i < params; ++i) {
            // Adding 2 keeps the divisor above zero when there are no notes and lets a parameter
            // fall one past the last note: with a last time of 10 the range is 0 to 11. The id is
            // the push position, which identifies the event after sorting.
            list.pushParameterEvent(param(random() % (time + 2), i).header);
        }
        list.sortAndMerge();
        clap_input_events const* in = list.getInputEvents();
        ASSERT_EQ(in->size(in), notes + params);
        std::vector<bool> seenParams(params, false);
        int16_t nextKey = 0;
        for (uint32_t i = 0; i < in->size(in); ++i) {
            clap_event_header const* event = in->get(in, i);
            if (i > 0) {
                clap_event_header const* before = in->get(in, i - 1);
                ASSERT_LE(before->time, event->time);
                // Looking at neighbours is enough: in a run of equal times, a parameter anywhere
                // behind a note would make some adjacent pair a note followed by a parameter.
                if (before->time == event->time) {
                    EXPECT_FALSE(before->type == CLAP_EVENT_NOTE_ON && event->type == CLAP_EVENT_PARAM_VALUE);
                }
            }
            if (event->type == CLAP_EVENT_NOTE_ON) {
                EXPECT_EQ(reinterpret_cast<clap_event_note const*>(event)->key, nextKey++);
            } else {
                clap_id const id = reinterpret_cast<clap_event_param_value const*>(event)->param_id;
                ASSERT_LT(id, params);
                // No id may appear twice. Together with the total size and the final note count,
                // this also proves that no parameter was lost.
                EXPECT_FALSE(seenParams[id]);
                seenParams[id] = true;
            }
        }
        EXPECT_EQ(nextKey, static_cast<int16_t>(notes));
    }
}

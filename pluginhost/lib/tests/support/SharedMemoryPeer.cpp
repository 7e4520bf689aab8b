// Plays the engine's side of one block of the shared audio memory in a separate
// process. The layout is written out here by hand, at explicit byte offsets, as an
// independent check of the host's reading of it.
//   hostrig_shm_peer write <segment id> <block>   fills the inputs of the block
//   hostrig_shm_peer read <segment id> <block>    prints what the host left in it
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t BLOCK_SIZE = 2949280;

template <class T>
void put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

template <class T>
T get(uint8_t const* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        return 2;
    }
    void* base = shmat(std::atoi(argv[2]), nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) {
        std::perror("shmat");
        return 3;
    }
    uint8_t* block = static_cast<uint8_t*>(base) + static_cast<uint32_t>(std::atoi(argv[3])) * BLOCK_SIZE;
    if (std::strcmp(argv[1], "write") == 0) {
        for (int i = 0; i < 4; ++i) {
            put<float>(block + i * 4, 0.25f);
        }
        put<float>(block + 127 * 4096 + 1023 * 4, -1.0f);
        int16_t const offsets[] = {5, 0, 5, 3};
        for (int i = 0; i < 4; ++i) {
            uint8_t* event = block + 1048576 + i * 40;
            put<double>(event, 1.5 * i);
            put<int32_t>(event + 8, 100 + i);
            put<uint16_t>(event + 32, 2);
            put<int16_t>(event + 34, offsets[i]);
        }
        put<int32_t>(block + 2949248, 4);
        put<int32_t>(block + 2949252, 70000); // more than the area holds
        put<int32_t>(block + 2949256, 0);
        put<double>(block + 2949120, 48000.0);
        uint8_t* change = block + 1376256;
        put<double>(change, 0.75);
        put<uint16_t>(change + 12, 9);
    } else {
        int32_t const count = get<int32_t>(block + 2949256);
        uint8_t const* event = block + 1212416;
        std::printf("outputs %d kind %u offset %d sample %.3f\n", count, get<uint16_t>(event + 32),
                    get<int16_t>(event + 34), get<float>(block + 524288 + 4096 + 2 * 4));
    }
    shmdt(base);
    return 0;
}

// One buffer switch of 512 frames on 8 Int32LSB channels, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "asio/asio.h"
#include "device/buffer_switch.h"
#include "device/device_state.h"

namespace {

constexpr int32_t frames = 512;
constexpr int32_t channels = 8;
constexpr int32_t bytes = 4;

// A device with just the state a buffer switch needs. It holds pointers into the Rig's own arrays,
// so a Rig must stay where it was built; a copy would still point at the first one.
struct Rig {
    std::vector<uint8_t> storage[channels];
    std::vector<uint8_t> halves[channels][2];
    ChannelRing rings[channels];
    ASIOBufferInfo infos[channels] = {};
    DeviceState device;

    Rig() {
        device.engine_lock = lock_create();
        // bufferSwitch takes no device argument; this call tells it which one to serve.
        asio_callbacks_for(&device);
        device.asio_buffer_frames = frames;
        // The ring holds eight halves: 512 * 8 = 4096 frames, or 16384 bytes per channel.
        device.ring.frames = frames * 8;
        device.active_channels = channels;
        device.output_ready_supported = false;
        for (int32_t c = 0; c < channels; ++c) {
            storage[c].assign(static_cast<size_t>(device.ring.frames) * bytes, 1);
            rings[c] = ChannelRing{ASIOSTInt32LSB, bytes, storage[c].data(), nullptr};
            for (int32_t h = 0; h < 2; ++h) {
                halves[c][h].assign(static_cast<size_t>(frames) * bytes, 0);
                infos[c].buffers[h] = halves[c][h].data();
            }
        }
        device.channel_rings = rings;
        device.buffer_infos = infos;
    }
    ~Rig() {
        // The callbacks let go of the device before its lock is destroyed.
        asio_callbacks_for(nullptr);
        lock_destroy(device.engine_lock);
    }
};

void BM_BufferSwitch512x8(benchmark::State& state) {
    Rig rig;
    int32_t half = 0;
    for (auto _ : state) {
        rig.device.ring.fill = rig.device.ring.frames;  // always a full half to copy
        bufferSwitch(half, ASIOTrue);
        half ^= 1;
    }
    // One switch moves 512 * 8 * 4 = 16384 bytes.
    state.SetBytesProcessed(state.iterations() * frames * channels * bytes);
}
BENCHMARK(BM_BufferSwitch512x8);

// Uses the same Rig, so sizes and allocations match. The source is the first 2048 bytes of each
// channel's storage in every round.
void BM_MemcpySameBytes(benchmark::State& state) {
    Rig rig;
    int32_t half = 0;
    for (auto _ : state) {
        for (int32_t c = 0; c < channels; ++c) {
            std::memcpy(rig.halves[c][half].data(), rig.storage[c].data(), frames * bytes);
        }
        benchmark::ClobberMemory();
        half ^= 1;
    }
    state.SetBytesProcessed(state.iterations() * frames * channels * bytes);
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

BENCHMARK_MAIN();

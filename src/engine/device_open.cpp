// Opening the device for a stream, negotiating rate, feed format and channels, and the
// close that takes the whole engine down.
#include <cstring>
#include <new>

#include "asio/host.h"
#include "convert/sample_types.h"
#include "convert/select_converter.h"
#include "device/buffer_switch.h"
#include "device/device_state.h"
#include "device/position.h"
#include "engine/engine.h"
#include "engine/resampler_link.h"

namespace {

// A ring longer than this (about 87 s at 48 kHz) is refused rather than allocated.
constexpr int64_t max_ring_frames = int64_t{1} << 22;
constexpr int32_t driver_name_length = 64;
constexpr int32_t extra_latency_with_resampling_ms = 2000;

bool feed_format_is_valid(bool is_float, int64_t bits) {
    if (is_float) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void apply_device_priorities(int32_t process_level, int32_t thread_level) {
    process_set_priority(process_level);
    current_thread_set_priority(thread_level);
    if (realtime_thread != nullptr) thread_set_priority(realtime_thread, thread_level);
}

// A new stream: counted from zero, not paused, and starting on a frame boundary (a partial
// frame the last stream left behind is never joined to the new stream's first bytes).
void reset_stream_counters() {
    OutputEngine& e = *engine;
    clear_reset_requests();
    e.paused = false;
    e.stream_active = true;
    e.carry_bytes = 0;
    played_frames = 0;
    written_bytes = 0;
}

int32_t fail_open() {
    close_device();
    return -1;
}

// Ring length from the driver's buffer size and the buffer depth; 0 when out of range.
int32_t ring_length(int32_t buffer_frames, int32_t depth) {
    if (buffer_frames <= 0 || depth < 0) return 0;
    const int64_t frames = (static_cast<int64_t>(depth) + 1) * buffer_frames * 4;
    return frames <= max_ring_frames ? static_cast<int32_t>(frames) : 0;
}

// Reads what the device offers and creates the tables for it. False, with nothing
// allocated, when the driver's answers or the settings give no usable ring.
bool set_up_device() {
    OutputEngine& e = *engine;
    e.start_pending = true;
    e.latched_first_channel = e.first_channel;
    e.latched_keep_device_open = e.keep_device_open.load();
    e.latched_mono_to_stereo = e.mono_to_stereo;
    e.mono_expanding = false;
    device_rate = 0;
    feed_is_float = -1;
    feed_bits = 0;
    active_channels = 0;

    int32_t inputs = 0, outputs = 0;
    ASIOGetChannels(&inputs, &outputs);
    int32_t min_frames = 0, max_frames = 0, preferred = 0, granularity = 0;
    ASIOGetBufferSize(&min_frames, &max_frames, &preferred, &granularity);
    const int32_t frames = ring_length(preferred, e.buffer_depth);
    if (outputs <= 0 || frames == 0 || e.latched_first_channel < 0) return false;

    e.device_outputs = static_cast<uint32_t>(outputs);
    e.carry_buffer = new uint8_t[static_cast<size_t>(outputs) * 8];
    asio_buffer_frames = preferred;
    ring_frames = frames;
    output_ready_supported = ASIOOutputReady() == ASE_OK;

    ASIOInputMonitor monitor = {-1, 0, 536870912, e.input_monitor ? ASIOTrue : ASIOFalse,
                                1073741823};
    ASIOFuture(kAsioSetInputMonitor, &monitor);

    channel_rings = new ChannelRing[outputs]();
    buffer_infos = new ASIOBufferInfo[outputs]();
    e.latched_resample_enabled = e.resample_enabled;
    e.latched_resample_rate = e.resample_rate;
    e.latched_resample_quality = e.resample_quality;
    e.buffers_created = false;
    e.resampler_request = nullptr;
    e.resampler_in_rate = 0;
    e.resampler_in_float = -1;
    e.resampler_in_bits = 0;
    e.resampler_in_channels = 0;
    apply_device_priorities(e.process_priority, e.thread_priority);
    return true;
}

bool open_device() {
    OutputEngine& e = *engine;
    const int32_t count = asio_driver_list_count();
    const int32_t index = e.driver_index;
    char name[driver_name_length];
    if (count == 0 || index < 0 || index >= count) return false;
    if (getDriverName(index, name, driver_name_length) != 0) return false;
    if (!loadDriver(name)) return false;
    ASIODriverInfo info = {};
    info.asioVersion = 2;
    info.sysRef = nullptr;
    if (ASIOInit(&info) == ASE_OK && set_up_device()) e.device_open = true;
    e.driver_loaded = true;
    return e.device_open;
}

void release_channel_buffers() {
    OutputEngine& e = *engine;
    if (e.buffers_created) {
        ASIODisposeBuffers();
        e.buffers_created = false;
    }
    if (channel_rings == nullptr) return;
    for (uint32_t k = 0; k < e.device_outputs; ++k) {
        delete[] channel_rings[k].storage;
        channel_rings[k].storage = nullptr;
    }
}

// Creates the rings and the driver's buffers for n outputs from latched_first_channel on.
bool create_channel_buffers(uint32_t n) {
    OutputEngine& e = *engine;
    if (static_cast<int64_t>(e.latched_first_channel) + n > e.device_outputs) return false;
    release_channel_buffers();
    for (uint32_t k = 0; k < n; ++k) {
        ASIOChannelInfo info = {};
        info.channel = e.latched_first_channel + static_cast<int32_t>(k);
        info.isInput = ASIOFalse;
        ASIOGetChannelInfo(&info);
        const int32_t bytes = bytes_per_sample_of(info.type);
        if (bytes == 0) return false;
        ChannelRing& ring = channel_rings[k];
        ring.sample_type = info.type;
        ring.bytes_per_sample = bytes;
        ring.storage = new (std::nothrow) uint8_t[static_cast<size_t>(bytes) * ring_frames];
        if (ring.storage == nullptr) return false;
        buffer_infos[k] = ASIOBufferInfo{ASIOFalse, info.channel, {nullptr, nullptr}};
    }
    ASIOCreateBuffers(buffer_infos, static_cast<int32_t>(n), asio_buffer_frames, &asio_callbacks);
    e.buffers_created = true;
    int32_t input_latency = 0, output_latency = 0;
    ASIOGetLatencies(&input_latency, &output_latency);
    e.output_latency_frames = 2 * output_latency;
    active_channels = n;
    return true;
}

void select_converters() {
    for (uint32_t k = 0; k < active_channels; ++k) {
        channel_rings[k].converter =
            select_converter(channel_rings[k].sample_type, feed_bits, feed_is_float);
    }
}

int32_t stream_latency_ms(uint32_t rate) {
    const OutputEngine& e = *engine;
    int32_t latency = mul_div(e.output_latency_frames + ring_frames, 1000, static_cast<int32_t>(rate));
    if (e.latched_resample_enabled) latency += extra_latency_with_resampling_ms;
    return latency;
}

}  // namespace

int32_t open_stream(uint32_t rate, int32_t bits, int32_t channels) {
    OutputEngine& e = *engine;
    if (!e.device_open && !open_device()) return fail_open();

    // The client's format is checked before anything acts on it, so that no value can turn
    // into a division by zero, an overflow or an absurd allocation further down.
    const bool is_float = bits < 0;
    const int64_t magnitude = is_float ? -static_cast<int64_t>(bits) : bits;
    if (rate == 0 || rate > INT32_MAX || channels <= 0 ||
        static_cast<uint32_t>(channels) > e.device_outputs ||
        !feed_format_is_valid(is_float, magnitude)) {
        return fail_open();
    }

    const int32_t old_frame_bytes = frame_bytes;
    const uint32_t old_stream_rate = stream_rate;
    stream_rate = rate;
    stream_bits = bits;
    stream_channels = channels;
    frame_bytes = static_cast<int32_t>(magnitude / 8) * channels;

    uint32_t feed_rate = rate;
    int32_t feed_float = is_float ? 1 : 0;
    int32_t bits_in = static_cast<int32_t>(magnitude);
    if (e.latched_resample_enabled) link_resampler(&feed_rate, &feed_float, &bits_in, channels);

    const bool rate_changed = feed_rate != device_rate;
    const bool format_changed = feed_float != feed_is_float || bits_in != feed_bits;
    const bool expand = e.latched_mono_to_stereo && channels == 1;
    const uint32_t n = expand ? 2 : static_cast<uint32_t>(channels);
    const bool channels_changed = n != active_channels;
    // The new stream is not paused: a driver that a pause stopped and that this open keeps
    // must run again, as a resume would start it.
    const bool stopped_by_pause = e.paused && !e.start_pending;

    if (!rate_changed && !format_changed && !channels_changed && expand == e.mono_expanding) {
        // Gapless continuation: what is queued plays on ahead of the new stream.
        lock_enter(engine_lock);
        carryover_frames = e.resampler_request != nullptr
                               ? resampled_carryover_frames(written_bytes, old_frame_bytes,
                                                            feed_rate, old_stream_rate,
                                                            played_frames)
                               : ring_fill.load();
        reset_stream_counters();
        lock_leave(engine_lock);
        if (stopped_by_pause) start_driver();
        return stream_latency_ms(feed_rate);
    }

    if (rate_changed || channels_changed) stop_for_change();
    if (rate_changed) {
        if (ASIOCanSampleRate(static_cast<double>(feed_rate)) != ASE_OK) return fail_open();
        ASIOSetSampleRate(static_cast<double>(feed_rate));
        device_rate = feed_rate;
    }
    if (format_changed) {
        feed_is_float = feed_float;
        feed_bits = bits_in;
        feed_sample_bytes = bits_in / 8;
    }
    feed_frame_bytes = feed_sample_bytes * stream_channels;
    if (channels_changed && !create_channel_buffers(n)) return fail_open();
    if (format_changed || channels_changed) select_converters();
    e.mono_expanding = expand;

    if (rate_changed || channels_changed) {
        ring_read_pos = 0;
        ring_write_pos = 0;
        ring_fill = 0;
        carryover_frames = 0;
        e.carry_bytes = 0;
        e.discard_writes = false;
        reset_stream_counters();
    } else {
        lock_enter(engine_lock);
        carryover_frames = ring_fill;
        reset_stream_counters();
        lock_leave(engine_lock);
        if (stopped_by_pause) start_driver();
    }
    e.stream_open = true;
    return stream_latency_ms(feed_rate);
}

void close_device() {
    OutputEngine& e = *engine;
    if (e.device_open) {
        e.stream_open = false;
        stop_for_change();
        apply_device_priorities(0, 0);
        release_channel_buffers();
        removeCurrentDriver();
        unlink_resampler();
        delete[] e.carry_buffer;
        e.carry_buffer = nullptr;
        delete[] channel_rings;
        channel_rings = nullptr;
        delete[] buffer_infos;
        buffer_infos = nullptr;
        e.device_open = false;
    }
    if (e.driver_loaded) {
        removeCurrentDriver();
        e.driver_loaded = false;
    }
}

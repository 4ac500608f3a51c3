#include "engine/device_session.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "asio/host.h"
#include "convert/sample_types.h"
#include "convert/select_converter.h"
#include "device/buffer_switch.h"
#include "device/position.h"
#include "device/room_signal.h"
#include "engine/resampler_join.h"
#include "engine/resampler_link.h"
#include "engine/ring_feed.h"
#include "resample/resampler_presets.h"

namespace {

// A ring longer than this (about 87 s at 48 kHz) is refused rather than allocated.
constexpr int64_t max_ring_frames = int64_t{1} << 22;
constexpr int32_t driver_name_length = 64;
constexpr int32_t extra_latency_with_resampling_ms = 2000;

bool feed_format_is_valid(bool is_float, int64_t bits) {
    if (is_float) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void apply_device_priorities(const OutputEngine& e, int32_t process_level, int32_t thread_level) {
    process_set_priority(process_level);
    current_thread_set_priority(thread_level);
    if (e.realtime_thread != nullptr) thread_set_priority(e.realtime_thread, thread_level);
}

// A new stream: counted from zero, not paused, and starting on a frame boundary (a partial
// frame the last stream left behind is never joined to the new stream's first bytes).
void reset_stream_counters(OutputEngine& e) {
    DeviceState& d = e.device;
    clear_reset_requests(e);
    e.paused = false;
    e.stream_active = true;
    e.carry.bytes = 0;
    d.played_frames = 0;
    d.position_epoch += 1;
    d.written_bytes = 0;
    d.underruns_counted = true;
}

// Keeps what the client will be told of this open: its reason and what the device and the
// stream asked for, as far as the open got.
void record_open(OutputEngine& e, OpenFailureReason reason, uint32_t rate_asked, int32_t channels) {
    OpenFailureRecord record;
    record.reason = reason;
    record.device_outputs = e.device_open ? static_cast<int32_t>(e.device_outputs) : 0;
    record.rate = static_cast<int32_t>(rate_asked);
    record.channels = channels;
    record.first_channel = (e.device_open ? e.latched : e.settings).first_channel;
    if (reason == open_driver_not_started) {
        std::memcpy(record.driver_message, e.driver_error, sizeof record.driver_message);
        record.driver_message[sizeof record.driver_message - 1] = '\0';
    }
    std::lock_guard<std::mutex> hold(e.open_failure_lock);
    e.open_failure = record;
}

int32_t fail_open(OutputEngine& e, OpenFailureReason reason, uint32_t rate_asked, int32_t channels) {
    record_open(e, reason, rate_asked, channels);
    close_device(e);
    return -1;
}

// The reason a stream of n outputs does not fit the outputs from the first channel on.
OpenFailureReason channel_fit(const OutputEngine& e, int64_t n) {
    if (e.latched.first_channel >= static_cast<int64_t>(e.device_outputs)) {
        return open_first_channel_past_outputs;
    }
    return e.latched.first_channel + n > e.device_outputs ? open_too_many_channels : open_ok;
}

// Ring length from the driver's buffer size and the buffer depth; 0 when out of range.
int32_t ring_length(int32_t buffer_frames, int32_t depth) {
    if (buffer_frames <= 0 || depth < 0) return 0;
    const int64_t frames = (static_cast<int64_t>(depth) + 1) * buffer_frames * 4;
    return frames <= max_ring_frames ? static_cast<int32_t>(frames) : 0;
}

// Reads what the device offers and creates the tables for it. Fails, with nothing
// allocated, when the driver's answers or the settings give no usable ring.
OpenFailureReason set_up_device(OutputEngine& e) {
    DeviceState& d = e.device;
    e.start_pending = true;
    latch_settings(e.latched, e.settings);
    e.mono_expanding = false;
    e.device_rate = 0;
    e.feed = FeedFormat{};
    d.active_channels = 0;

    int32_t inputs = 0, outputs = 0;
    ASIOGetChannels(&inputs, &outputs);
    int32_t min_frames = 0, max_frames = 0, preferred = 0, granularity = 0;
    ASIOGetBufferSize(&min_frames, &max_frames, &preferred, &granularity);
    const int32_t frames = ring_length(preferred, e.latched.buffer_depth);
    if (outputs <= 0 || preferred <= 0) return open_device_unusable;
    if (frames == 0 || e.latched.first_channel < 0) return open_bad_settings;
    // A quality with no preset would resample with a filter nobody chose.
    if (e.latched.resample_enabled && !resampler_quality_known(e.latched.resample_quality)) {
        return open_bad_settings;
    }

    e.device_outputs = static_cast<uint32_t>(outputs);
    e.carry.buffer = new uint8_t[static_cast<size_t>(outputs) * 8];
    d.asio_buffer_frames = preferred;
    d.ring.frames = frames;
    d.output_ready_supported = ASIOOutputReady() == ASE_OK;

    ASIOInputMonitor monitor = {-1, 0, 536870912, e.latched.input_monitor ? ASIOTrue : ASIOFalse,
                                1073741823};
    ASIOFuture(kAsioSetInputMonitor, &monitor);

    d.channel_rings = new ChannelRing[outputs]();
    d.buffer_infos = new ASIOBufferInfo[outputs]();
    e.buffers_created = false;
    e.resampler.request = nullptr;
    forget_resampler_input(e);
    e.realtime_memory = e.latched.process_priority == 2;
    apply_device_priorities(e, e.latched.process_priority, e.latched.thread_priority);
    return open_ok;
}

// Loads, initialises and sets up the chosen driver; open_ok when the device is open.
OpenFailureReason open_device(OutputEngine& e) {
    const int32_t count = asio_driver_list_count();
    const int32_t index = e.settings.driver_index;
    char name[driver_name_length];
    if (count == 0 || index < 0 || index >= count) return open_no_driver;
    if (getDriverName(index, name, driver_name_length) != 0) return open_no_driver;
    if (!loadDriver(name)) return open_driver_not_loaded;
    ASIODriverInfo info = {};
    info.asioVersion = 2;
    info.sysRef = nullptr;
    OpenFailureReason reason = open_ok;
    if (ASIOInit(&info) == ASE_OK) {
        e.driver_error[0] = '\0';
        reason = set_up_device(e);
        if (reason == open_ok) e.device_open = true;
    } else {
        std::memcpy(e.driver_error, info.errorMessage, sizeof e.driver_error);
        e.driver_error[sizeof e.driver_error - 1] = '\0';
        reason = open_driver_not_started;
    }
    e.driver_loaded = true;
    return reason;
}

// Holds the region resident, once; where the system refuses, the device plays without.
void hold_resident(OutputEngine& e, const void* address, size_t bytes) {
    for (const auto& region : e.resident_regions) {
        if (region.first == address) return;
    }
    if (memory_lock(address, bytes)) e.resident_regions.emplace_back(address, bytes);
}

void release_resident(OutputEngine& e) {
    for (const auto& region : e.resident_regions) memory_unlock(region.first, region.second);
    e.resident_regions.clear();
}

// At the real-time process level, what the buffer switch reads stays in memory: the
// record, the tables and every active ring.
void hold_device_memory(OutputEngine& e) {
    if (!e.realtime_memory) return;
    DeviceState& d = e.device;
    hold_resident(e, &e, sizeof e);
    hold_resident(e, d.channel_rings, sizeof(ChannelRing) * e.device_outputs);
    hold_resident(e, d.buffer_infos, sizeof(ASIOBufferInfo) * e.device_outputs);
    for (uint32_t k = 0; k < d.active_channels; ++k) {
        const ChannelRing& ring = d.channel_rings[k];
        hold_resident(e, ring.storage, static_cast<size_t>(ring.bytes_per_sample) * d.ring.frames);
    }
}

void release_channel_buffers(OutputEngine& e) {
    DeviceState& d = e.device;
    release_resident(e);
    if (e.buffers_created) {
        ASIODisposeBuffers();
        e.buffers_created = false;
    }
    if (d.channel_rings == nullptr) return;
    for (uint32_t k = 0; k < e.device_outputs; ++k) {
        delete[] d.channel_rings[k].storage;
        d.channel_rings[k].storage = nullptr;
    }
}

// Creates the rings and the driver's buffers for n outputs from the latched first channel on.
OpenFailureReason create_channel_buffers(OutputEngine& e, uint32_t n) {
    DeviceState& d = e.device;
    const OpenFailureReason fit = channel_fit(e, n);
    if (fit != open_ok) return fit;
    release_channel_buffers(e);
    for (uint32_t k = 0; k < n; ++k) {
        ASIOChannelInfo info = {};
        info.channel = e.latched.first_channel + static_cast<int32_t>(k);
        info.isInput = ASIOFalse;
        ASIOGetChannelInfo(&info);
        const int32_t bytes = bytes_per_sample_of(info.type);
        if (bytes == 0) return open_sample_type_unsupported;
        ChannelRing& ring = d.channel_rings[k];
        ring.sample_type = info.type;
        ring.bytes_per_sample = bytes;
        ring.storage = new (std::nothrow) uint8_t[static_cast<size_t>(bytes) * d.ring.frames];
        if (ring.storage == nullptr) return open_buffers_not_created;
        d.buffer_infos[k] = ASIOBufferInfo{ASIOFalse, info.channel, {nullptr, nullptr}};
    }
    ASIOCreateBuffers(d.buffer_infos, static_cast<int32_t>(n), d.asio_buffer_frames, asio_callbacks_for(&d));
    e.buffers_created = true;
    int32_t input_latency = 0, output_latency = 0;
    ASIOGetLatencies(&input_latency, &output_latency);
    e.output_latency_frames = 2 * output_latency;
    d.active_channels = n;
    hold_device_memory(e);
    return open_ok;
}

void select_converters(OutputEngine& e) {
    DeviceState& d = e.device;
    for (uint32_t k = 0; k < d.active_channels; ++k) {
        d.channel_rings[k].converter =
            select_converter(d.channel_rings[k].sample_type, e.feed.bits, e.feed.is_float);
    }
}

int32_t stream_latency_ms(const OutputEngine& e, uint32_t rate) {
    const DeviceState& d = e.device;
    int32_t latency = mul_div(e.output_latency_frames + d.ring.frames, 1000, static_cast<int32_t>(rate));
    if (e.latched.resample_enabled) latency += extra_latency_with_resampling_ms;
    return latency;
}

// What a new stream changes on the open device, computed before anything is touched.
struct StreamChange {
    FeedInput feed;     // rate and sample format entering the converters
    bool expand;        // a mono stream played on two outputs
    uint32_t outputs;   // output channels in use: the stream's, or 2 when expanding
    bool rate;          // the device's rate changes
    bool format;        // the converters' input format changes
    bool channels;      // the set of output channels changes
};

StreamChange compare_with_device(const OutputEngine& e, const FeedInput& feed, int32_t channels) {
    StreamChange change;
    change.feed = feed;
    change.expand = e.latched.mono_to_stereo && channels == 1;
    change.outputs = change.expand ? 2 : static_cast<uint32_t>(channels);
    change.rate = feed.rate != e.device_rate;
    change.format = feed.is_float != e.feed.is_float || feed.bits != e.feed.bits;
    change.channels = change.outputs != e.device.active_channels;
    return change;
}

// Rate, format and channels only where they change; a rate or channel change stops a
// started driver first.
OpenFailureReason apply_stream_change(OutputEngine& e, const StreamChange& change) {
    if (change.rate || change.channels) stop_for_change(e);
    if (change.rate) {
        if (ASIOCanSampleRate(static_cast<double>(change.feed.rate)) != ASE_OK) return open_rate_refused;
        ASIOSetSampleRate(static_cast<double>(change.feed.rate));
        e.device_rate = change.feed.rate;
    }
    if (change.format) {
        e.feed.is_float = change.feed.is_float;
        e.feed.bits = change.feed.bits;
        e.feed.sample_bytes = change.feed.bits / 8;
    }
    e.feed.frame_bytes = e.feed.sample_bytes * e.stream.channels;
    if (change.channels) {
        const OpenFailureReason reason = create_channel_buffers(e, change.outputs);
        if (reason != open_ok) return reason;
    }
    if (change.format || change.channels) select_converters(e);
    e.mono_expanding = change.expand;
    return open_ok;
}

// The stream before an open, for counting what a linked resampler still holds of it.
struct PreviousStream {
    int32_t frame_bytes;
    uint32_t rate;
};

// The device keeps playing what is queued ahead of the new stream, which counts from the
// carried-over frames on: those in the rings or, for a gapless open through the resampler,
// the previous stream's frames at the device rate not yet counted as played. A driver that
// a pause stopped runs again: the new stream is not paused.
void continue_after_queued(OutputEngine& e, const PreviousStream* through_resampler,
                           bool stopped_by_pause) {
    DeviceState& d = e.device;
    lock_enter(d.engine_lock);
    d.carryover_frames = through_resampler != nullptr
                           ? resampled_carryover_frames(d.written_bytes, through_resampler->frame_bytes,
                                                        e.device_rate, through_resampler->rate,
                                                        d.played_frames)
                           : d.ring.fill.load();
    reset_stream_counters(e);
    lock_leave(d.engine_lock);
    if (stopped_by_pause) start_driver(d);
}

}  // namespace

int32_t open_stream(OutputEngine& e, uint32_t rate, int32_t bits, int32_t channels) {
    const bool expand_mono =
        channels == 1 && (e.device_open ? e.latched : e.settings).mono_to_stereo;
    const int32_t outputs_needed = expand_mono ? 2 : channels;
    if (!e.device_open) {
        const OpenFailureReason reason = open_device(e);
        if (reason != open_ok) return fail_open(e, reason, 0, outputs_needed);
    }

    // The client's format is checked before anything acts on it, so that no value can turn
    // into a division by zero, an overflow or an absurd allocation further down.
    const bool is_float = bits < 0;
    const int64_t magnitude = is_float ? -static_cast<int64_t>(bits) : bits;
    if (rate == 0 || rate > INT32_MAX || channels <= 0 || !feed_format_is_valid(is_float, magnitude)) {
        return fail_open(e, open_bad_format, 0, outputs_needed);
    }
    if (static_cast<uint32_t>(channels) > e.device_outputs) {
        return fail_open(e, channel_fit(e, channels), 0, outputs_needed);
    }

    const PreviousStream previous = {e.stream.frame_bytes, e.stream.rate};
    e.stream.rate = rate;
    e.stream.bits = bits;
    e.stream.channels = channels;
    e.stream.frame_bytes = static_cast<int32_t>(magnitude / 8) * channels;

    // The new stream's count starts here: a device that plays on while this open changes
    // the resampler runs dry only if the change starves it, and that silence is the new
    // stream's.
    e.device.underrun_frames = 0;
    if (!e.start_pending) e.device.underruns_counted = true;

    FeedInput feed = {rate, is_float, static_cast<int32_t>(magnitude)};
    if (e.latched.resample_enabled) {
        const ResamplerInput input = {rate, is_float, feed.bits, channels};
        if (resampler_join_possible(e, input)) {
            hand_over_resampler(e, input);
        } else if (!resampler_serves(e, input)) {
            flush_stream(e);  // everything accepted so far reaches the rings first
            replace_resampler(e, input);
        }
        feed = resampled_feed(e, feed);
    }

    const StreamChange change = compare_with_device(e, feed, channels);
    const int32_t outputs = static_cast<int32_t>(change.outputs);
    const bool stopped_by_pause = e.paused && !e.start_pending;
    if (!change.rate && !change.format && !change.channels && change.expand == e.mono_expanding) {
        // Gapless continuation: nothing on the device changes.
        continue_after_queued(e, e.resampler.request != nullptr ? &previous : nullptr,
                              stopped_by_pause);
        record_open(e, open_ok, feed.rate, outputs);
        return stream_latency_ms(e, feed.rate);
    }

    const OpenFailureReason reason = apply_stream_change(e, change);
    if (reason != open_ok) return fail_open(e, reason, feed.rate, outputs);
    if (change.rate || change.channels) {
        empty_rings(e);  // the driver is stopped
        reset_stream_counters(e);
    } else {
        continue_after_queued(e, nullptr, stopped_by_pause);
    }
    e.stream_open = true;
    record_open(e, open_ok, feed.rate, outputs);
    return stream_latency_ms(e, feed.rate);
}

void close_device(OutputEngine& e) {
    DeviceState& d = e.device;
    wake_room_waiter(d);
    if (e.device_open) {
        e.stream_open = false;
        stop_for_change(e);
        apply_device_priorities(e, 0, 0);
        release_channel_buffers(e);
        e.realtime_memory = false;
        removeCurrentDriver();
        e.driver_loaded = false;
        unlink_resampler(e);
        drop_join(e);
        delete[] e.carry.buffer;
        e.carry.buffer = nullptr;
        delete[] d.channel_rings;
        d.channel_rings = nullptr;
        delete[] d.buffer_infos;
        d.buffer_infos = nullptr;
        e.device_open = false;
    }
    if (e.driver_loaded) {
        removeCurrentDriver();
        e.driver_loaded = false;
    }
}

void stop_for_change(OutputEngine& e) {
    if (e.start_pending) return;
    stop_and_silence(e.device);
    e.discard_writes = true;
    e.start_pending = true;
}

bool reopen_after_reset(OutputEngine& e) {
    DeviceState& d = e.device;
    // The stream goes on after the re-open: a partial frame it has sent stays in front of
    // its next bytes, or every frame after it would be cut in the wrong place.
    const std::vector<uint8_t> carried(e.carry.buffer, e.carry.buffer + e.carry.bytes);
    close_device(e);
    const int64_t written = d.written_bytes;
    const int64_t underruns = d.underrun_frames;
    if (open_stream(e, e.stream.rate, e.stream.bits, e.stream.channels) < 0) {
        e.reset_pending = false;
        post_failure_notice(e.settings.client_window);
        return false;
    }
    d.written_bytes = written;
    d.underrun_frames = underruns;
    d.played_frames = reopen_played_frames(written, e.stream.frame_bytes, e.stream.rate, e.device_rate);
    d.position_epoch += 1;
    if (!carried.empty()) std::memcpy(e.carry.buffer, carried.data(), carried.size());
    e.carry.bytes = static_cast<int32_t>(carried.size());
    return true;
}

void empty_rings(OutputEngine& e) {
    ring_clear(e.device.ring);
    drop_join(e);
    e.device.carryover_frames = 0;
    e.carry.bytes = 0;
    e.discard_writes = false;
}

OpenFailureRecord last_open_failure(OutputEngine& e) {
    std::lock_guard<std::mutex> hold(e.open_failure_lock);
    return e.open_failure;
}

const char* untold_driver_error(OutputEngine& e) {
    if (e.driver_error[0] == '\0' || std::strcmp(e.driver_error, e.driver_error_told) == 0) return nullptr;
    std::memcpy(e.driver_error_told, e.driver_error, sizeof e.driver_error_told);
    return e.driver_error;
}

void clear_reset_requests(OutputEngine& e) {
    e.reset_pending = false;
    e.close_between_streams = false;
}

bool held_open_between_streams(const OutputEngine& e) {
    return e.latched.keep_device_open && !e.stream_active;
}

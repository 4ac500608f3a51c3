// The drain: back when everything written so far has been played, whether the device closes
// at the end of the stream (command 9 answers while audio is queued) or stays open for the
// next one (command 9 answers 0 at once, so the play position is followed instead).
#include <chrono>
#include <cstring>
#include <vector>

#include "client_record.h"
#include "protocol/common_buffer.h"
#include "zorvalin/client.h"

int32_t write_locked(ZorvalinClient* c, const uint8_t* from, int32_t bytes);

namespace {

constexpr uint32_t drain_poll_ms = 2;
// Silence goes out in blocks of at most this many bytes, so that little of it is left
// queued behind the stream when its end has played.
constexpr int32_t silence_block_bytes = 16384;

using Clock = std::chrono::steady_clock;

bool time_is_up(Clock::time_point start, int32_t timeout_ms) {
    return timeout_ms >= 0 && Clock::now() - start >= std::chrono::milliseconds(timeout_ms);
}

// Writes up to bytes of silence; answers the write's result.
int32_t write_silence(ZorvalinClient* c, int32_t bytes) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    std::vector<uint8_t> silence(static_cast<size_t>(bytes), c->silence_byte);
    return write_locked(c, silence.data(), bytes);
}

// A stream whose last write ended inside a frame gets the silence bytes that complete it,
// so that the frame plays in both modes. Answers 0, or a write's result.
int32_t complete_partial_frame(ZorvalinClient* c) {
    int32_t missing = 0;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        if (c->frame_bytes > 0) {
            const int32_t partial = static_cast<int32_t>(c->bytes_since_origin % c->frame_bytes);
            if (partial > 0) missing = c->frame_bytes - partial;
        }
    }
    return missing > 0 ? write_silence(c, missing) : 0;
}

int32_t drain_by_command(ZorvalinClient* c, Clock::time_point start, int32_t timeout_ms) {
    const int32_t completed = complete_partial_frame(c);
    if (is_gone_answer(completed)) return completed;
    for (;;) {
        const int32_t playing = zorvalin_is_playing(c);
        if (is_gone_answer(playing)) return playing;
        if (playing == 0) return 0;
        if (time_is_up(start, timeout_ms)) return 1;
        sleep_ms(drain_poll_ms);
    }
}

// The position that says the last frame written has played: the written time, whole
// milliseconds cut short like the position, plus one. Also the stream's end, which the
// silence written behind it leaves where it is.
int32_t note_drain_end(ZorvalinClient* c) {
    const int32_t completed = complete_partial_frame(c);
    if (completed != 0) return is_gone_answer(completed) ? completed : -1;
    const int32_t written = zorvalin_written_time_ms(c);
    if (is_gone_answer(written)) return written;
    std::lock_guard<std::mutex> hold(c->control_channel);
    c->drain_end_ms = written + 1;
    c->drained_end_ms = written;
    const int64_t origin = static_cast<int64_t>(c->origin_ms) * c->stream_rate / 1000;
    c->drained_end_frames = origin + (c->frame_bytes > 0 ? c->bytes_since_origin / c->frame_bytes : 0);
    return 0;
}

int32_t drain_by_position(ZorvalinClient* c, Clock::time_point start, int32_t timeout_ms) {
    bool end_noted = false;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        end_noted = c->drain_end_ms >= 0;
    }
    if (!end_noted) {
        const int32_t noted = note_drain_end(c);
        if (is_gone_answer(noted)) return noted;
        if (noted != 0) return 0;  // the stream has closed: nothing is left to play
    }
    for (;;) {
        const int32_t position = zorvalin_play_position_ms(c);
        if (is_gone_answer(position)) return position;
        int32_t end_ms;
        int32_t frame_bytes;
        {
            std::lock_guard<std::mutex> hold(c->control_channel);
            end_ms = c->drain_end_ms;
            frame_bytes = c->frame_bytes;
        }
        if (end_ms < 0 || position >= end_ms) return 0;
        if (time_is_up(start, timeout_ms)) return 1;
        // Silence behind the end: it starts a driver that a stream shorter than the rings
        // never started, and pushes out what a resampler holds back.
        const int32_t room = zorvalin_writable_bytes(c);
        if (is_gone_answer(room)) return room;
        int32_t bytes = room < silence_block_bytes ? room : silence_block_bytes;
        if (frame_bytes > 0) bytes -= bytes % frame_bytes;
        if (bytes > 0) {
            const int32_t result = write_silence(c, bytes);
            if (is_gone_answer(result)) return result;
            if (result != 0) return 0;  // the stream has closed
        } else {
            sleep_ms(drain_poll_ms);
        }
    }
}

}  // namespace

int32_t zorvalin_drain(ZorvalinClient* c, int32_t timeout_ms) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    const Clock::time_point start = Clock::now();
    bool stream_open = false;
    bool kept_open = false;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        stream_open = c->stream_open;
        kept_open = c->device_kept_open;
    }
    if (!stream_open) return 0;
    return kept_open ? drain_by_position(c, start, timeout_ms) : drain_by_command(c, start, timeout_ms);
}

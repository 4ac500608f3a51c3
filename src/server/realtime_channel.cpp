/*
 * Serves commands from the shared block, one at a time: realtime_thread_main waits for a request,
 * execute_realtime_command reads the command word and runs it, and the reply event tells the
 * client that the block can be read. A result of one word replaces the command word itself, while
 * larger results go to fields of their own. Both share the block with the client without a lock,
 * so the request and reply events alone keep their accesses in turn.
 */
#include "server/realtime_channel.h"

#include <cstring>
#include <mutex>

#include "asio/host.h"
#include "engine/engine_lifetime.h"
#include "engine/stream_operations.h"
#include "protocol/common_buffer.h"
#include "protocol/settings_words.h"
#include "server/realtime_hold.h"

static void answer_driver_name(uint8_t* block) {
    char name[driver_name_bytes];
    const int32_t index = load_word(block, realtime_argument_offset);
    if (getDriverName(index, name, driver_name_bytes) != 0) return;  // block left untouched
    // Copies the name and its terminator only; the field's bytes after that keep what they held.
    std::memcpy(block + driver_name_offset, name, std::strlen(name) + 1);
}

static void answer_open_failure(OutputEngine& e, uint8_t* block) {
    const OpenFailureRecord record = last_open_failure(e);
    store_word(block, open_failure_reason_offset, record.reason);
    store_word(block, open_failure_outputs_offset, record.device_outputs);
    store_word(block, open_failure_rate_offset, record.rate);
    store_word(block, open_failure_channels_offset, record.channels);
    store_word(block, open_failure_first_channel_offset, record.first_channel);
    // The copy below moves the whole fixed-size text, so the build stops if the two sizes ever
    // differ.
    static_assert(open_failure_text_bytes == open_failure_message_bytes);
    std::memcpy(block + open_failure_message_offset, record.driver_message, open_failure_message_bytes);
    // Written last: the answer word tells the client that this server knows the command.
    store_word(block, open_failure_answer_offset, 0);
}

static void answer_underruns(OutputEngine& e, uint8_t* block) {
    // The block holds 32-bit words, so the count is split: 4294967301 frames become low 5 and high
    // 1.
    const uint64_t frames = static_cast<uint64_t>(underrun_frames_query(e));
    store_word(block, underruns_low_offset, static_cast<int32_t>(frames & 0xFFFFFFFFu));
    store_word(block, underruns_high_offset, static_cast<int32_t>(frames >> 32));
    store_word(block, underruns_answer_offset, 0);
}

static void answer_stream_clock(OutputEngine& e, uint8_t* block) {
    const StreamClockReading r = stream_clock_query(e);
    store_wide(block, clock_played_offset, r.played_frames);
    store_wide(block, clock_written_offset, r.written_frames);
    store_wide(block, clock_queued_offset, r.queued_frames);
    store_wide(block, clock_underruns_offset, r.underrun_frames);
    store_word(block, clock_stream_rate_offset, static_cast<int32_t>(r.stream_rate));
    store_word(block, clock_device_rate_offset, static_cast<int32_t>(r.device_rate));
    // The flags combine: an open, paused stream that is not running gives clock_stream_open |
    // clock_paused.
    store_word(block, clock_state_offset, (r.stream_open ? clock_stream_open : 0) |
                                              (r.paused ? clock_paused : 0) |
                                              (r.running ? clock_running : 0));
    store_word(block, clock_answer_offset, 0);
}

void execute_realtime_command(OutputEngine& e, uint8_t* block) {
    const uint32_t code = static_cast<uint32_t>(load_word(block, realtime_command_offset));
    switch (code) {
        case realtime_driver_count:
            store_word(block, realtime_command_offset, asio_driver_list_count());
            break;
        case realtime_driver_name:
            answer_driver_name(block);
            break;
        case realtime_store_settings:
            store_settings(e, load_settings_words(block));
            break;
        case realtime_reset_request:
            request_reset_from_client(e);
            break;
        case realtime_play_position:
            store_word(block, realtime_command_offset, play_position_query(e));
            break;
        case realtime_written_time:
            store_word(block, realtime_command_offset, written_time_query(e));
            break;
        case realtime_open_failure:
            answer_open_failure(e, block);
            break;
        case realtime_underruns:
            answer_underruns(e, block);
            break;
        case realtime_stream_clock:
            answer_stream_clock(e, block);
            break;
        default:
            // An unknown command leaves the block as it was, yet the serving loop still replies,
            // so the client does not wait in vain.
            break;
    }
}

void realtime_thread_main(void* start) {
    const RealtimeThreadStart* s = static_cast<const RealtimeThreadStart*>(start);
    OutputEngine& e = *s->engine;
    uint8_t* block = s->block;
    PlatformEvent* stop = s->stop;
    // Both events are created before ready is set, so a starter that waits for ready can then let
    // clients open them by name. Ready is set even when a creation failed, or that starter would
    // wait forever; the thread then skips the loop and ends.
    PlatformEvent* request = event_create_or_open(s->request_name);
    PlatformEvent* reply = event_create_or_open(s->reply_name);
    event_set(s->ready);  // s is not used after this: the starter may free it
    // hold.block stays null here, so this thread joins the audio scheduler but locks no memory.
    RealtimeHold hold;
    if (request != nullptr && reply != nullptr) {
        // Anything but a request ends the loop, a failed wait included.
        while (event_wait_either(stop, request, wait_forever) == WaitResult::second) {
            execute_realtime_command(e, block);
            // Runs before the reply, so the hold matches the device once the client goes on. A
            // device opened or closed elsewhere is noticed only after the next command here.
            follow_realtime_device(e, hold);
            event_set(reply);
        }
    }
    release_realtime_hold(hold);
    if (request != nullptr) event_close(request);
    if (reply != nullptr) event_close(reply);
}

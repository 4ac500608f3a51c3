#include "server/realtime_channel.h"

#include <cstring>

#include "asio/host.h"
#include "engine/engine.h"
#include "server/common_buffer.h"

static void answer_driver_name(uint8_t* block) {
    char name[driver_name_bytes];
    const int32_t index = load_word(block, realtime_argument_offset);
    if (getDriverName(index, name, driver_name_bytes) != 0) return;  // block left untouched
    std::memcpy(block + driver_name_offset, name, std::strlen(name) + 1);
}

static void store_settings_words(const uint8_t* block) {
    int32_t words[settings_word_count];
    for (int32_t i = 0; i < settings_word_count; ++i) {
        words[i] = load_word(block, settings_offset + 4 * static_cast<size_t>(i));
    }
    store_settings(words);
}

void execute_realtime_command(uint8_t* block) {
    const uint32_t code = static_cast<uint32_t>(load_word(block, realtime_command_offset));
    switch (code) {
        case realtime_driver_count:
            store_word(block, realtime_command_offset, asio_driver_list_count());
            break;
        case realtime_driver_name:
            answer_driver_name(block);
            break;
        case realtime_store_settings:
            store_settings_words(block);
            break;
        case realtime_reset_request:
            request_reset_from_client();
            break;
        case realtime_play_position:
            store_word(block, realtime_command_offset, play_position_query());
            break;
        case realtime_written_time:
            store_word(block, realtime_command_offset, written_time_query());
            break;
        default:
            break;
    }
}

void realtime_thread_main(void* start) {
    const RealtimeThreadStart* s = static_cast<const RealtimeThreadStart*>(start);
    uint8_t* block = s->block;
    PlatformEvent* stop = s->stop;
    PlatformEvent* request = event_create_or_open(s->request_name);
    PlatformEvent* reply = event_create_or_open(s->reply_name);
    event_set(s->ready);  // s is not used after this: the starter may free it
    if (request != nullptr && reply != nullptr) {
        while (event_wait_either(stop, request, wait_forever) == WaitResult::second) {
            execute_realtime_command(block);
            event_set(reply);
        }
    }
    if (request != nullptr) event_close(request);
    if (reply != nullptr) event_close(reply);
}

// The C interface (include/zorvalin/client.h) over the client functions: argument checks,
// the translation of results, and nothing else.
#include "zorvalin/client.h"

#include <cstdio>
#include <cstring>

#include "zorvalin_client.h"

// Forwards calls from C to the client functions and hands the results back in C terms. A bool
// answer becomes 0 or ZORVALIN_NO_ANSWER for a command, and 1 or 0 for a yes-or-no question.
// Nothing is kept here between calls: what lasts sits behind the ZorvalinClient handle that a
// start or a connect returns. Numeric answers pass through unchanged, so the client functions'
// no-answer value has to equal the public one, which this assertion checks at compile time.
static_assert(ZORVALIN_NO_ANSWER == client_no_answer);

uint32_t zorvalin_library_version(void) {
    // One byte each for minor and patch, so versions compare as plain numbers: 1.2.3 gives
    // 0x010203. A minor or patch above 255 would run into the bits of its neighbour.
    return (ZORVALIN_VERSION_MAJOR << 16) | (ZORVALIN_VERSION_MINOR << 8) | ZORVALIN_VERSION_PATCH;
}

static int32_t start_reason(ClientStartError error) {
    switch (error) {
        case ClientStartError::none: return ZORVALIN_START_OK;
        case ClientStartError::bad_instance: return ZORVALIN_START_BAD_INSTANCE;
        case ClientStartError::not_started: return ZORVALIN_START_NOT_STARTED;
        case ClientStartError::names_taken: return ZORVALIN_START_NAMES_TAKEN;
        case ClientStartError::ended: return ZORVALIN_START_ENDED;
        case ClientStartError::not_ready: return ZORVALIN_START_NOT_READY;
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // still warn when a new enumerator has no case.
    return ZORVALIN_START_NOT_STARTED;
}

ZorvalinClient* zorvalin_start(const char* server_path, int32_t ready_timeout_ms,
                               const char* instance, ZorvalinStartFailure* failure) {
    ClientStartFailure why;
    ZorvalinClient* client = nullptr;
    // A null or empty path never reaches client_start; it is reported like a program that could
    // not be started.
    if (server_path != nullptr && server_path[0] != '\0') {
        client = client_start(server_path, ready_timeout_ms, instance, &why);
    } else {
        why.error = ClientStartError::not_started;
    }
    // Filled in after a successful start too, so the caller tells success by the returned handle
    // or by the reason. A caller that wants no details passes null.
    if (failure != nullptr) {
        failure->reason = start_reason(why.error);
        failure->server_exit_code = why.server_exit_code;
        failure->other_server_process = why.other_server;
    }
    return client;
}

// Answers the length of the whole message without its terminator, however little of it fitted. A
// caller can ask first with a null text or a capacity of 0, then provide that length plus one.
int32_t zorvalin_start_failure_text(const ZorvalinStartFailure* failure, char* text,
                                    int32_t capacity) {
    char line[160];
    // A null failure takes the reason that ends in the default branch, so the branches that read
    // further fields run only with a real record.
    const int32_t reason = failure != nullptr ? failure->reason : ZORVALIN_START_NOT_STARTED;
    switch (reason) {
        case ZORVALIN_START_OK:
            std::snprintf(line, sizeof line, "the server started");
            break;
        case ZORVALIN_START_BAD_INSTANCE:
            std::snprintf(line, sizeof line,
                          "the instance name is not 1 to 32 characters from A-Z, a-z, 0-9, _ and -");
            break;
        case ZORVALIN_START_NAMES_TAKEN:
            // A process id of 0 means that the other server's process is not known, so the message
            // leaves the number out.
            if (failure->other_server_process != 0) {
                std::snprintf(line, sizeof line, "another server (process %lu) serves these names",
                              static_cast<unsigned long>(failure->other_server_process));
            } else {
                std::snprintf(line, sizeof line, "another server serves these names");
            }
            break;
        case ZORVALIN_START_ENDED:
            std::snprintf(line, sizeof line, "the server ended before it was ready (exit code %ld)",
                          static_cast<long>(failure->server_exit_code));
            break;
        case ZORVALIN_START_NOT_READY:
            std::snprintf(line, sizeof line, "the server gave no ready signal in time");
            break;
        default:
            std::snprintf(line, sizeof line, "the server program could not be started");
            break;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(line));
    if (text != nullptr && capacity > 0) {
        // Keeps one byte for the terminator. "the server started" has 18 characters: a capacity of
        // 19 takes it whole, while a capacity of 10 keeps 9 characters and the terminator, and 18
        // is answered both times.
        const int32_t kept = length < capacity ? length : capacity - 1;
        std::memcpy(text, line, static_cast<size_t>(kept));
        text[kept] = '\0';
    }
    return length;
}

ZorvalinClient* zorvalin_connect(const char* instance) { return client_connect(instance); }

int32_t zorvalin_quit(ZorvalinClient* client, int32_t timeout_ms) {
    return client_shutdown(client, timeout_ms);
}

void zorvalin_abandon(ZorvalinClient* client) { client_abandon(client); }

uint32_t zorvalin_server_process_id(ZorvalinClient* client) {
    return client != nullptr ? client_server_process_id(client) : 0;
}

// Answers 1 only once the server has ended. A null client and a false answer both give 0, and
// *exit_code is then left as the caller had it.
int32_t zorvalin_server_ended(ZorvalinClient* client, int32_t* exit_code) {
    int32_t code = 0;
    if (client == nullptr || !client_server_ended(client, &code)) return 0;
    if (exit_code != nullptr) *exit_code = code;
    return 1;
}

int32_t zorvalin_open_stream(ZorvalinClient* client, int32_t rate, int32_t bits, int32_t channels) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_open_stream(client, rate, bits, channels);
}

int32_t zorvalin_end_stream(ZorvalinClient* client, int32_t keep_device_open) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_end_stream(client, keep_device_open != 0) ? 0 : ZORVALIN_NO_ANSWER;
}

int32_t zorvalin_writable_bytes(ZorvalinClient* client) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_writable_bytes(client);
}

int32_t zorvalin_write(ZorvalinClient* client, const void* data, int32_t bytes) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    // Null data is accepted with a count of 0, and that empty write still goes on to client_write.
    // A null client is answered before the arguments are looked at.
    if (bytes < 0 || (data == nullptr && bytes > 0)) return ZORVALIN_BAD_ARGUMENT;
    return client_write(client, data, bytes);
}

int32_t zorvalin_is_playing(ZorvalinClient* client) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_is_playing(client);
}

int32_t zorvalin_pause(ZorvalinClient* client, int32_t pause) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_pause(client, pause != 0);
}

int32_t zorvalin_seek(ZorvalinClient* client, int32_t position_ms) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_seek(client, position_ms) ? 0 : ZORVALIN_NO_ANSWER;
}

int32_t zorvalin_driver_count(ZorvalinClient* client) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_driver_count(client);
}

int32_t zorvalin_driver_name(ZorvalinClient* client, int32_t index,
                             char name[ZORVALIN_DRIVER_NAME_BYTES]) {
    // Emptied before the other checks, so that a caller who ignores the answer still finds a
    // terminated string when there is no client. The array bound in the signature is not enforced
    // by the language: the caller must really provide ZORVALIN_DRIVER_NAME_BYTES.
    if (name != nullptr) name[0] = '\0';
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    if (name == nullptr) return ZORVALIN_BAD_ARGUMENT;
    return client_driver_name_answer(client, index, name);
}

int32_t zorvalin_store_settings(ZorvalinClient* client, const ZorvalinSettings* settings) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    if (settings == nullptr) return ZORVALIN_BAD_ARGUMENT;
    // The window travels as a 32-bit word that the server widens with its sign.
    if (settings->client_window != static_cast<int64_t>(static_cast<int32_t>(settings->client_window))) {
        // Negative values that fit in 32 bits pass, such as -2147483648. 2147483648 does not: cut
        // to 32 bits it becomes -2147483648, which differs from what the caller gave.
        return ZORVALIN_BAD_ARGUMENT;
    }
    // Copied field by field because the public and the internal structure are separate types. A
    // setting added to ZorvalinSettings does not reach the server through this call until it is
    // copied here as well.
    ClientSettings s;
    s.client_window = settings->client_window;
    s.driver_index = settings->driver_index;
    s.process_priority = settings->process_priority;
    s.thread_priority = settings->thread_priority;
    s.buffer_depth = settings->buffer_depth;
    s.first_channel = settings->first_channel;
    s.keep_device_open = settings->keep_device_open;
    s.mono_to_stereo = settings->mono_to_stereo;
    s.input_monitor = settings->input_monitor;
    s.resample_enabled = settings->resample_enabled;
    s.resampler_priority = settings->resampler_priority;
    s.resample_rate = settings->resample_rate;
    s.resample_quality = settings->resample_quality;
    return client_store_settings(client, s) ? 0 : ZORVALIN_NO_ANSWER;
}

int32_t zorvalin_request_reset(ZorvalinClient* client) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_request_reset(client) ? 0 : ZORVALIN_NO_ANSWER;
}

int32_t zorvalin_play_position_ms(ZorvalinClient* client) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_play_position(client);
}

int32_t zorvalin_written_time_ms(ZorvalinClient* client) {
    if (client == nullptr) return ZORVALIN_NO_ANSWER;
    return client_written_time(client);
}

int64_t zorvalin_notice_window(ZorvalinClient* client) {
    return client != nullptr ? client_notice_window(client) : 0;
}

int32_t zorvalin_wait_failure_notice(ZorvalinClient* client, int32_t timeout_ms) {
    // The conditional covers the whole && expression, so a null client answers 0 at once, without
    // waiting for timeout_ms.
    return client != nullptr && client_wait_failure_notice(client, timeout_ms) ? 1 : 0;
}

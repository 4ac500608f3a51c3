// zorvalin-client: the client side of the server's protocol. Starts the server, waits for
// its ready signal, and offers a typed call for every command of both channels.
// Each channel carries one command at a time; calls on the same channel from several
// threads are serialised here, calls on different channels may run at the same time.
#pragma once

#include <cstdint>

struct ZorvalinClient;

// A call whose server is gone answers this instead of a result.
constexpr int32_t client_no_answer = INT32_MIN;

// Why client_start gave no client.
enum class ClientStartError {
    none,
    bad_instance,  // not 1 to 32 characters from A-Z, a-z, 0-9, '_' and '-'
    not_started,   // the program could not be started, or the names could not be opened
    names_taken,   // another live server serves the names of this instance
    ended,         // the server ended before its ready signal
    not_ready,     // no ready signal in time (the server has been killed)
};

struct ClientStartFailure {
    ClientStartError error = ClientStartError::none;
    int32_t server_exit_code = 0;  // with names_taken and ended
    uint32_t other_server = 0;     // with names_taken: its process id, 0 when unknown
};

// Starts the server program and waits up to ready_timeout_ms for its ready signal. The
// server serves the names of instance (nullptr: the ZORVALIN_INSTANCE environment variable;
// "" or unset: the fixed names) and ends when this process ends. nullptr when it could not
// be started; failure, when given, then says why.
ZorvalinClient* client_start(const char* server_path, int32_t ready_timeout_ms,
                             const char* instance = nullptr, ClientStartFailure* failure = nullptr);
// Opens the named objects of a server that is already running (no ready handshake), of
// instance as client_start takes it.
ZorvalinClient* client_connect(const char* instance = nullptr);
// Sends control command 2 and waits up to timeout_ms for the server to end; answers its exit
// code, or -1 when it did not end in time (it is then killed). Frees the client.
int32_t client_shutdown(ZorvalinClient* client, int32_t timeout_ms);
// Frees the client without talking to the server (a started server is killed).
void client_abandon(ZorvalinClient* client);

// Control channel.
int32_t client_open_stream(ZorvalinClient* client, int32_t rate, int32_t bits, int32_t channels);
// client_end_stream and client_seek answer false when the server is gone.
bool client_end_stream(ZorvalinClient* client, bool keep_device_open);
int32_t client_writable_bytes(ZorvalinClient* client);
// Copies bytes into the block and sends the write; answers 0 when taken, 1 with no stream.
int32_t client_write(ZorvalinClient* client, const void* data, int32_t bytes);
int32_t client_is_playing(ZorvalinClient* client);
int32_t client_pause(ZorvalinClient* client, bool pause);
bool client_seek(ZorvalinClient* client, int32_t position_ms);

// Real-time channel.
struct ClientSettings {
    int64_t client_window = 0;
    int32_t driver_index = 0;
    int32_t process_priority = 0;
    int32_t thread_priority = 0;
    int32_t buffer_depth = 0;
    int32_t first_channel = 0;
    int32_t keep_device_open = 0;
    int32_t mono_to_stereo = 0;
    int32_t input_monitor = 0;
    int32_t resample_enabled = 0;
    int32_t resampler_priority = 0;
    int32_t resample_rate = 0;
    int32_t resample_quality = 0;
};

int32_t client_driver_count(ZorvalinClient* client);
// Fills name (64 bytes) and answers true when the index names a driver.
bool client_driver_name(ZorvalinClient* client, int32_t index, char name[64]);
// The same, answering 1 (named), 0 (no such driver; name is "") or client_no_answer.
int32_t client_driver_name_answer(ZorvalinClient* client, int32_t index, char name[64]);
bool client_store_settings(ZorvalinClient* client, const ClientSettings& settings);
bool client_request_reset(ZorvalinClient* client);
int32_t client_play_position(ZorvalinClient* client);
int32_t client_written_time(ZorvalinClient* client);

// The failure notice the server sends when it cannot re-open the device after a reset.
// client_notice_window answers the value to send as ClientSettings::client_window (the
// listener is made on first use); client_wait_failure_notice answers true when a notice
// arrived within timeout_ms. On Windows both must be called on the same thread, which
// receives the notice as a window message.
int64_t client_notice_window(ZorvalinClient* client);
bool client_wait_failure_notice(ZorvalinClient* client, int32_t timeout_ms);

// CPU time the server process has used so far, in seconds; -1 when unknown (for example
// when connected to a server this client did not start).
double client_server_cpu_seconds(ZorvalinClient* client);
// True when the server this client started has ended; exit_code, when given, then holds
// its exit code (on Windows the exception code of a crash, such as 0xC0000005; on Linux
// 128 + the signal that ended it). A call that was waiting for the server answers at once
// when it ends (client_no_answer, or false), and this tells why.
bool client_server_ended(ZorvalinClient* client, int32_t* exit_code);
// The process id of the server this client started; 0 for a connected client.
uint32_t client_server_process_id(ZorvalinClient* client);

// Raw access, for tools and tests that speak the protocol word by word: the block, and one
// exchange with whatever the block holds. Answers false when the server is gone.
uint8_t* client_block(ZorvalinClient* client);
bool client_control_exchange(ZorvalinClient* client, int32_t code);
bool client_realtime_exchange(ZorvalinClient* client, int32_t code);

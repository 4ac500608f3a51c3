/* zorvalin-client: the C interface of the client library of zorvalin-server.
 *
 * A client starts its own zorvalin-server, waits for its ready signal and then drives it
 * through a shared block and two request/reply channels (docs/protocol.md describes them
 * word by word). This library does all of it behind an opaque handle:
 *
 *   - the control channel carries the stream: open, write PCM, writable room, drain,
 *     pause, seek, end of stream, quit;
 *   - the real-time channel carries what must be answered while a write or a drain is
 *     still running: the driver list, the settings, a reset request, the play position
 *     and the written time.
 *
 * Types are fixed-width integers only; every function uses the C calling convention
 * (__cdecl on 32-bit Windows). The library is zorvalin-client.dll / libzorvalin-client.so,
 * or the static libzorvalin-client.a; define ZORVALIN_CLIENT_STATIC before including this
 * header when linking the static library on Windows (CMake's Zorvalin::client_static does).
 * The static library is C++ inside: Zorvalin::client_static and
 * pkg-config --static --libs zorvalin-client bring the C++ runtime along, also to a program
 * linked as C.
 *
 * Threads. Each channel carries one command at a time. Any thread may call any function:
 * calls on the same channel are serialised (the second waits until the first has its
 * answer), calls on different channels run at the same time. So a thread blocked in
 * zorvalin_write or zorvalin_is_playing does not delay zorvalin_play_position_ms on
 * another thread. zorvalin_quit and zorvalin_abandon must be the last call on a handle and
 * must not overlap any other call on it.
 *
 * A server that is gone. A server started by zorvalin_start is watched while a call waits
 * for its answer: when the server process has ended (it crashed, was killed, or quit), the
 * call gives up within a few tens of milliseconds and answers ZORVALIN_NO_ANSWER, and so
 * does every later call; zorvalin_server_ended then tells how it ended (a player may start
 * a new server and play on). A handle from zorvalin_connect has
 * no process to watch: its calls wait for the server's answer for as long as it takes.
 *
 * Lifetime. The started server belongs to this process: it ends, releasing the ASIO
 * driver, when this process ends for any reason, so a crashing player leaves no server
 * behind.
 */
#ifndef ZORVALIN_CLIENT_H
#define ZORVALIN_CLIENT_H

#include <stdint.h>

#if defined(_WIN32)
#  define ZORVALIN_CALL __cdecl
#  if defined(ZORVALIN_CLIENT_BUILD) || defined(ZORVALIN_CLIENT_STATIC)
#    define ZORVALIN_API
#  else
#    define ZORVALIN_API __declspec(dllimport)
#  endif
#else
#  define ZORVALIN_CALL
#  if defined(ZORVALIN_CLIENT_BUILD)
#    define ZORVALIN_API __attribute__((visibility("default")))
#  else
#    define ZORVALIN_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One client: the server it started (or connected to) and the named objects it shares. */
typedef struct ZorvalinClient ZorvalinClient;

/* Answered instead of a result when the server is gone or the handle is NULL. */
#define ZORVALIN_NO_ANSWER INT32_MIN
/* Answered when an argument is refused before anything is sent. */
#define ZORVALIN_BAD_ARGUMENT (-2)
/* Answered when the server does not know the command (a server older than this library). */
#define ZORVALIN_NOT_SUPPORTED (-3)

/* The largest PCM block one write command carries; zorvalin_write splits larger ones. */
#define ZORVALIN_MAX_WRITE_BYTES 16776948
/* Bytes of a driver name, with its terminating NUL. */
#define ZORVALIN_DRIVER_NAME_BYTES 64

/* Why zorvalin_start gave no client (ZorvalinStartFailure.reason). */
#define ZORVALIN_START_OK 0
/* The instance is not 1 to 32 characters from A-Z, a-z, 0-9, '_' and '-'. */
#define ZORVALIN_START_BAD_INSTANCE 1
/* The program could not be started (no such file?), or the named objects not made. */
#define ZORVALIN_START_NOT_STARTED 2
/* Another live server serves the names of this instance; other_server_process names it. */
#define ZORVALIN_START_NAMES_TAKEN 3
/* The server ended before its ready signal; server_exit_code tells how. */
#define ZORVALIN_START_ENDED 4
/* No ready signal within the time-out; the server has been killed. */
#define ZORVALIN_START_NOT_READY 5

typedef struct ZorvalinStartFailure {
    int32_t reason;               /* ZORVALIN_START_... */
    int32_t server_exit_code;     /* with NAMES_TAKEN and ENDED (see docs/protocol.md) */
    uint32_t other_server_process; /* with NAMES_TAKEN: its process id, 0 when unknown */
} ZorvalinStartFailure;

/* Why the last zorvalin_open_stream failed (ZorvalinOpenFailure.reason). */
#define ZORVALIN_OPEN_OK 0                        /* it succeeded, or no open was made */
#define ZORVALIN_OPEN_NO_DRIVER 1                 /* driver_index names no listed driver */
#define ZORVALIN_OPEN_DRIVER_NOT_LOADED 2         /* the driver could not be loaded */
#define ZORVALIN_OPEN_DRIVER_NOT_STARTED 3        /* its init failed: driver_message says why */
#define ZORVALIN_OPEN_DEVICE_UNUSABLE 4           /* no outputs, or no usable buffer size */
#define ZORVALIN_OPEN_BAD_SETTINGS 5              /* buffer_depth or first_channel out of range */
#define ZORVALIN_OPEN_BAD_FORMAT 6                /* rate, bits or channels not playable */
#define ZORVALIN_OPEN_TOO_MANY_CHANNELS 7         /* channels from first_channel on > outputs */
#define ZORVALIN_OPEN_FIRST_CHANNEL_PAST_OUTPUTS 8 /* first_channel is not an output */
#define ZORVALIN_OPEN_RATE_REFUSED 9              /* the device does not take rate */
#define ZORVALIN_OPEN_SAMPLE_TYPE_UNSUPPORTED 10  /* an output's sample type is not one we convert to */
#define ZORVALIN_OPEN_BUFFERS_NOT_CREATED 11      /* the rings or the driver's buffers failed */

/* Bytes of ZorvalinOpenFailure.driver_message, with its terminating NUL. */
#define ZORVALIN_DRIVER_MESSAGE_BYTES 124

typedef struct ZorvalinOpenFailure {
    int32_t reason;          /* ZORVALIN_OPEN_... */
    int32_t device_outputs;  /* the device's output channels; 0 when not known */
    int32_t rate;            /* Hz asked of the device (the resample rate when resampling);
                                0 when the open failed before a rate was asked */
    int32_t channels;        /* the outputs the stream needs (2 for mono with mono_to_stereo) */
    int32_t first_channel;   /* the first output it was to use */
    char driver_message[ZORVALIN_DRIVER_MESSAGE_BYTES]; /* with DRIVER_NOT_STARTED; else "" */
} ZorvalinOpenFailure;

/* The settings of real-time command 3. Until the first zorvalin_store_settings the server
 * holds every one at 0: driver 0, normal priorities, buffer depth 0, first channel 0, every
 * flag off, no resampling; so an open without settings plays on the first driver. Send them
 * before the first zorvalin_open_stream to choose otherwise. When each takes effect is told
 * in docs/protocol.md; in short, most are read at the next device open. */
typedef struct ZorvalinSettings {
    /* Where the failure notice goes: the value of zorvalin_notice_window, or 0 to keep the
     * one sent before. It travels as a 32-bit word (Windows window handles have 32
     * significant bits, the same in 32- and 64-bit processes). */
    int64_t client_window;
    int32_t driver_index;       /* index in the driver list (zorvalin_driver_name) */
    int32_t process_priority;   /* while the device is open: 0 normal, 1 high, 2 real-time;
                                   any other value is normal */
    int32_t thread_priority;    /* 0 normal, 1 above normal, 2 highest, 3 time-critical;
                                   any other value is normal */
    int32_t buffer_depth;       /* ring length: driver buffer x (depth + 1) x 4 frames */
    int32_t first_channel;      /* output channel that carries the stream's first channel */
    int32_t keep_device_open;   /* non-zero: keep the device running between streams */
    int32_t mono_to_stereo;     /* non-zero: play a mono stream on two outputs */
    int32_t input_monitor;      /* non-zero: ask the driver for input monitoring */
    int32_t resample_enabled;   /* non-zero: convert every stream to resample_rate */
    int32_t resampler_priority; /* priority of the resampling thread, as thread_priority */
    int32_t resample_rate;      /* Hz */
    /* 0 (fastest) to 3 (best). Each makes a sample wait in the resampler, on top of the
     * rings (measured, 44.1 kHz to 48 kHz and back): 0: 4 to 12 ms; 1 and 2: 59 to 171 ms;
     * 3: 235 to 683 ms (docs/protocol.md, "The resampler's delay", has more pairs). */
    int32_t resample_quality;
} ZorvalinSettings;

/* The library's version: major << 16 | minor << 8 | patch. Any thread. */
ZORVALIN_API uint32_t ZORVALIN_CALL zorvalin_library_version(void);

/* ---- Starting and ending ---------------------------------------------------------- */

/* Starts the server program at server_path (NULL or "": the server installed with this
 * library, see zorvalin_installed_server_path) and waits up to ready_timeout_ms (negative: for
 * ever) for its ready signal. The server serves the names of instance: NULL takes the
 * ZORVALIN_INSTANCE environment variable, "" (or an unset variable) the fixed names. It is
 * told this process's id and ends when this process ends.
 * Answers the handle, or NULL; then *failure (when not NULL) says why. Any thread. */
ZORVALIN_API ZorvalinClient* ZORVALIN_CALL zorvalin_start(const char* server_path,
                                                          int32_t ready_timeout_ms,
                                                          const char* instance,
                                                          ZorvalinStartFailure* failure);

/* Writes into path (always NUL-terminated, cut to capacity) the server program installed
 * with this library, the first that exists of: the programs' folder of the prefix the
 * module holding this code lies in (the shared library, or the program or plug-in linked
 * with the static one: beside it on Windows, ../bin from its folder on Linux), that
 * module's own folder, the bin/ folder of the prefix the static library was installed in
 * (recorded by cmake --install), and on Linux the folder of the running program. Answers
 * the length of the whole path, or 0 when no such program exists. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_installed_server_path(char* path, int32_t capacity);

/* Writes a one-line English description of a start failure into text (always
 * NUL-terminated, cut to capacity), e.g. "another server (process 4711) serves these
 * names". Answers the length of the whole description. Any thread. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_start_failure_text(
    const ZorvalinStartFailure* failure, char* text, int32_t capacity);

/* Opens the named objects of a server that is already running, of instance as
 * zorvalin_start takes it; no handshake is made and no process is watched. NULL when the
 * instance is malformed or the objects cannot be opened. */
ZORVALIN_API ZorvalinClient* ZORVALIN_CALL zorvalin_connect(const char* instance);

/* Sends control command 2 (close the device, end the server) and waits up to timeout_ms
 * for the server to end. Answers its exit code (0 for a clean end), or -1 when it did not
 * end in time (it is then killed) or the handle was connected. Frees the handle, also when
 * the server is gone. NULL: answers -1. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_quit(ZorvalinClient* client, int32_t timeout_ms);

/* Frees the handle without a word to the server; a server it started is killed. NULL is
 * allowed. */
ZORVALIN_API void ZORVALIN_CALL zorvalin_abandon(ZorvalinClient* client);

/* The process id of the server this handle started; 0 for a connected handle or NULL. */
ZORVALIN_API uint32_t ZORVALIN_CALL zorvalin_server_process_id(ZorvalinClient* client);

/* Answers 1 when the server this handle started has ended, and stores its exit code in
 * *exit_code (when not NULL): 0 after a quit, a code of the table in docs/protocol.md, on
 * Windows the exception code of a crash (such as 0xC0000005), on Linux 128 + the signal
 * that ended it. Answers 0 while it runs, and for a connected handle or NULL. Any thread. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_server_ended(ZorvalinClient* client,
                                                         int32_t* exit_code);

/* ---- Control channel --------------------------------------------------------------- */

/* Command 5: opens a stream of rate Hz, bits per sample (negative for floating point:
 * -32, -64; else 8, 16, 24, 32) and channels, loading the chosen driver when the device is
 * closed. Answers, in ms: (the driver's output latency x 2 + the rings' length) at the
 * device rate, plus a fixed 2000 when the settings resample (whether or not this stream
 * needs it); the resampler's own delay is not in it (ZorvalinSettings.resample_quality
 * gives it: up to 12, 171, 171 and 683 ms for qualities 0 to 3 from 44.1 to 48 kHz).
 * -1 when the driver, the format or the settings were refused (a resample_quality outside
 * 0-3 fails with ZORVALIN_OPEN_BAD_SETTINGS), ZORVALIN_NO_ANSWER. An open while a stream is open replaces that
 * stream at once: what it queued plays ahead of the new one when the device's rate and
 * channels stay (with resampling, at any stream rate); a change of either drops it. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_open_stream(ZorvalinClient* client, int32_t rate,
                                                        int32_t bits, int32_t channels);

/* Command 6: ends the stream. The device is closed unless keep_device_open is non-zero and
 * the settings asked for it at the device open; then the next stream of the same channels
 * follows without a gap, at the same rate, or at any rate when the settings resample to a
 * fixed device rate (what the old stream's resampler still holds is played first). End it
 * right after its last write for that: a drain would put silence between the two.
 * Answers 0, or ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_end_stream(ZorvalinClient* client,
                                                       int32_t keep_device_open);

/* Command 7: the bytes that can be written now without waiting; 0 with no stream, while
 * paused, or after a failed re-open. Pace writes on it. ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_writable_bytes(ZorvalinClient* client);

/* Waits until at least min_bytes can be written (or a quarter of the rings' length, when
 * that is less, so that the rings stay three quarters full while it waits). It sleeps until
 * the server signals the room (command 13, see zorvalin_arm_writable), so a client keeps
 * even a ring of a few milliseconds full without guessing a sleep and without asking in a
 * loop; with a server older than this library it asks command 7 at intervals that follow
 * the rings' length (an eighth of it, between 1 and 10 ms). Answers the writable bytes:
 * min_bytes or more, or less when timeout_ms (negative: for ever) ran out first, or at once
 * with no stream (0); ZORVALIN_PAUSED at once while paused (and when a pause from another
 * thread ends the wait); ZORVALIN_NO_ANSWER. Write at most that much right after. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_wait_writable(ZorvalinClient* client,
                                                          int32_t min_bytes, int32_t timeout_ms);

/* Command 8: hands bytes of interleaved little-endian PCM to the server, in blocks of at
 * most ZORVALIN_MAX_WRITE_BYTES. Samples as the open announced them: 8-bit unsigned (128
 * is silence), 16- and 32-bit signed, 24-bit signed in 3 packed bytes, 32- and 64-bit IEEE
 * floats with full scale -1.0 to 1.0, beyond it limited, NaN played as silence (integers
 * map to full scale by their largest positive value,
 * e.g. 32767 for 16 bits; docs/protocol.md gives every rule). A write need not end on a
 * frame: the bytes of a partial frame wait for the rest in the next write. The server waits for room, so a write larger than the
 * writable room blocks until the device has played enough. Answers 0 when taken (also for
 * 0 bytes), 1 when no stream is open, ZORVALIN_BAD_ARGUMENT for negative bytes or NULL
 * data, ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_write(ZorvalinClient* client, const void* data,
                                                  int32_t bytes);

/* Command 9: pushes out what is held back and answers 1 while audio is still queued,
 * else 0. Always 0 with no stream or when the device is kept open between streams, so it
 * is no drain on its own there: use zorvalin_drain, which works in both modes.
 * ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_is_playing(ZorvalinClient* client);

/* Waits up to timeout_ms (negative: for ever) until everything written so far has been
 * played, in both modes. A stream whose last write ended inside a frame first gets the
 * silence bytes that complete that frame, so that it plays (and counts as written) in both
 * modes; then, with the device closed at the end of each stream, it asks command 9 until
 * it answers 0; with the device kept open (where command 9 answers 0 at once) it follows
 * the play position up to the written time, writing silence behind the end meanwhile, so
 * that a driver that a short stream never started starts and a resampler gives up what it
 * holds. That silence is no part of the stream: zorvalin_written_time_ms and
 * zorvalin_stream_clock's written and queued frames stay at the stream's end (the play
 * position goes on counting it as it plays), until the next write, open, seek or end. It
 * stays queued behind the stream: end the stream, or open the next one, after the drain. Answers 0 when all has played (also with no stream),
 * 1 when the time ran out first (a paused stream does not drain; call again to go on
 * waiting: the end it waits for stays the one of the first call until the next write,
 * open or seek), ZORVALIN_NO_ANSWER. Uses the control and the real-time channel. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_drain(ZorvalinClient* client, int32_t timeout_ms);

/* Command 10: pauses (non-zero) or resumes (0). Answers the previous state (0 or 1; 0 with
 * no stream), ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_pause(ZorvalinClient* client, int32_t pause);

/* Command 11: drops everything queued and restarts the play position at position_ms; a
 * negative position is taken as 0. Answers 0, or ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_seek(ZorvalinClient* client, int32_t position_ms);

/* ---- Real-time channel ------------------------------------------------------------- */

/* Command 0: the number of ASIO drivers the server found when it started. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_driver_count(ZorvalinClient* client);

/* Command 1: copies the name of driver index into name (ZORVALIN_DRIVER_NAME_BYTES bytes,
 * NUL-terminated; a name of 64 characters or more is cut to 60 and "..."). Answers 1 when
 * index names a driver, 0 when it does not (name is then ""), ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_driver_name(ZorvalinClient* client, int32_t index,
                                                        char name[ZORVALIN_DRIVER_NAME_BYTES]);

/* Command 3: hands the server all thirteen settings; they take effect as docs/protocol.md
 * tells (most at the next device open). Answers 0, ZORVALIN_BAD_ARGUMENT when settings is
 * NULL or client_window does not fit the 32-bit word, ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_store_settings(ZorvalinClient* client,
                                                           const ZorvalinSettings* settings);

/* Command 4: asks for a device reset: a device held open between streams closes at once;
 * with a stream, the device is closed and re-opened with the latest settings at the next
 * zorvalin_writable_bytes. Answers 0, or ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_request_reset(ZorvalinClient* client);

/* Command 12: milliseconds played by the device since the stream's start or the last seek
 * (negative just after the start, while the driver's own queue fills); 0 with no stream. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_play_position_ms(ZorvalinClient* client);

/* Command 13: milliseconds of audio written since the stream's start or the last seek;
 * 0 with no stream. The silence zorvalin_drain writes behind the stream's end is not
 * counted. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_written_time_ms(ZorvalinClient* client);

/* Command 14: why the last zorvalin_open_stream failed, into *failure (reason
 * ZORVALIN_OPEN_OK when it succeeded or none was made). Ask right after an open answered
 * -1. Answers 0, ZORVALIN_NOT_SUPPORTED from a server older than this library (failure then
 * holds reason ZORVALIN_OPEN_OK and zeros), ZORVALIN_BAD_ARGUMENT for a NULL failure,
 * ZORVALIN_NO_ANSWER. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_open_failure(ZorvalinClient* client,
                                                         ZorvalinOpenFailure* failure);

/* Writes a one-line English description of an open failure into text (always
 * NUL-terminated, cut to capacity), e.g. "the device does not take 50000 Hz" or "the
 * driver did not start: <its message>". Answers the length of the whole description. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_open_failure_text(
    const ZorvalinOpenFailure* failure, char* text, int32_t capacity);

/* Command 15: the frames of silence the device played because the rings ran dry while the
 * stream played (an underrun: the client did not keep up), counted at the device rate
 * since the stream's open, and still answered after its end until the next open. The
 * silence before the device first starts, while paused, and after the client has written
 * the stream's end (a drain, command 9, or the end of the stream) is not counted. Answers
 * the count (0 or more), ZORVALIN_NOT_SUPPORTED from a server older than this library,
 * ZORVALIN_NO_ANSWER. */
ZORVALIN_API int64_t ZORVALIN_CALL zorvalin_underrun_frames(ZorvalinClient* client);

/* ---- Frames, the device, room and restarts ------------------------------------------- */

/* Answered by zorvalin_wait_writable and zorvalin_arm_writable while the stream is paused:
 * no room comes until it is resumed. */
#define ZORVALIN_PAUSED (-4)

/* Bits of ZorvalinStreamClock.state. */
#define ZORVALIN_CLOCK_STREAM_OPEN 1  /* a stream is open */
#define ZORVALIN_CLOCK_PAUSED 2       /* it is paused */
#define ZORVALIN_CLOCK_RUNNING 4      /* the driver is started: the position moves */

/* One reading of the stream's clock, every field taken at the same instant. Frames are
 * counted at the stream's own rate from the open or the last seek (a seek to t ms starts
 * both counts at t ms), except underrun_frames, which is at the device rate. */
typedef struct ZorvalinStreamClock {
    int64_t played_frames;   /* the frame the listener hears now (negative just after the
                                start, while the driver's own queue fills) */
    int64_t written_frames;  /* whole frames the server has taken (without the silence
                                zorvalin_drain writes behind the end) */
    int64_t queued_frames;   /* written_frames - played_frames: everything between this
                                client and the listener (the resampler, the rings, the
                                driver's buffers and its latency); 0 or more */
    int64_t underrun_frames; /* as zorvalin_underrun_frames */
    int32_t stream_rate;     /* Hz; 0 with no stream (every count is then 0) */
    int32_t device_rate;     /* Hz the device runs at; 0 when it is closed */
    int32_t state;           /* ZORVALIN_CLOCK_... bits */
    int32_t reserved;        /* 0 */
} ZorvalinStreamClock;

/* Real-time command 16: reads the stream's clock into *clock. Answers 0, ZORVALIN_NOT_SUPPORTED from
 * an older server (clock is then zeroed), ZORVALIN_BAD_ARGUMENT for a NULL clock,
 * ZORVALIN_NO_ANSWER. Real-time channel: answered while a write or a drain runs; cheap
 * enough to ask hundreds of times a second (an A/V clock). */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_stream_clock(ZorvalinClient* client,
                                                         ZorvalinStreamClock* clock);

/* The most rates ZorvalinDeviceInfo lists. */
#define ZORVALIN_MAX_DEVICE_RATES 24
/* ZorvalinDeviceInfo.reason besides the ZORVALIN_OPEN_ reasons it shares (NO_DRIVER,
 * DRIVER_NOT_LOADED, DRIVER_NOT_STARTED, DEVICE_UNUSABLE): the device of another driver is
 * open, so this one cannot be loaded now. */
#define ZORVALIN_DEVICE_BUSY 12

/* What a driver's device takes. */
typedef struct ZorvalinDeviceInfo {
    int32_t reason;             /* ZORVALIN_OPEN_OK, or why the driver could not be asked */
    int32_t outputs;            /* output channels */
    int32_t inputs;             /* input channels */
    int32_t output_sample_type; /* ASIO sample type of the first output (docs/protocol.md);
                                   every client format is converted to it */
    int32_t buffer_min_frames;  /* the driver's buffer sizes */
    int32_t buffer_max_frames;
    int32_t buffer_preferred_frames; /* the one the server uses */
    int32_t buffer_granularity; /* -1: powers of two; 0: min = max */
    int32_t output_latency_frames;
    int32_t current_rate;       /* Hz the device runs at now, 0 when it does not say */
    int32_t rate_count;         /* how many of rates[] are set */
    int32_t rates[ZORVALIN_MAX_DEVICE_RATES]; /* the standard rates it takes, ascending, of
                                   8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000,
                                   64000, 88200, 96000, 176400, 192000, 352800, 384000,
                                   705600, 768000 */
    char driver_name[ZORVALIN_DRIVER_NAME_BYTES];
    char driver_message[ZORVALIN_DRIVER_MESSAGE_BYTES]; /* with DRIVER_NOT_STARTED; else "" */
} ZorvalinDeviceInfo;

/* Control command 12: what the device of driver driver_index takes, before any stream is opened.
 * With the device closed, the server loads the driver, asks it, and releases it again;
 * with that driver's device open it answers from it without disturbing the stream.
 * Answers 0 (info->reason then says whether the driver could be asked), ZORVALIN_NOT_SUPPORTED
 * from an older server, ZORVALIN_BAD_ARGUMENT for a NULL info, ZORVALIN_NO_ANSWER.
 * Control channel: waits for a write or a drain in progress. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_device_info(ZorvalinClient* client,
                                                        int32_t driver_index,
                                                        ZorvalinDeviceInfo* info);

/* Control command 13: the writable bytes, as zorvalin_writable_bytes, and when they are fewer than
 * min_bytes the server signals this client as soon as the device has played enough for
 * min_bytes (or a quarter of the rings, when that is less), and also when the stream is
 * paused, sought, ended or reset, when the device closes or the client is gone. The signal
 * wakes zorvalin_wait_writable and makes zorvalin_writable_poll_fd readable. Answers the
 * bytes, ZORVALIN_PAUSED while paused (nothing is armed), ZORVALIN_NO_ANSWER.
 * From an older server it answers command 7's bytes and no signal comes (the waits then
 * ask again at short intervals). Control channel. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_arm_writable(ZorvalinClient* client,
                                                         int32_t min_bytes);

/* Answered by zorvalin_write_and_arm when no stream is open. */
#define ZORVALIN_NO_STREAM (-6)

/* Control command 14: writes bytes as zorvalin_write does, then answers and arms as
 * zorvalin_arm_writable(min_bytes) does, in one exchange where a pacing loop makes three
 * (ask, write, arm): a feeding thread that writes what the room allows and then sleeps in
 * zorvalin_wait_room_signal wakes once per refill. bytes must not exceed the writable bytes
 * last answered (the server would wait for room, holding the control channel). Answers the
 * bytes writable after the write (0 or more), ZORVALIN_PAUSED, ZORVALIN_NO_STREAM,
 * ZORVALIN_BAD_ARGUMENT for negative bytes or NULL data, ZORVALIN_NO_ANSWER (or
 * ZORVALIN_RESTARTED). With an older server it makes the two exchanges. Control channel. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_write_and_arm(ZorvalinClient* client,
                                                          const void* data, int32_t bytes,
                                                          int32_t min_bytes);

/* Sleeps until the room signal armed by zorvalin_arm_writable or zorvalin_write_and_arm
 * comes, zorvalin_wake_room_waiter is called, the server process ends, or timeout_ms
 * (negative: for ever) runs out. Makes no exchange: ask again after it. Answers 1 when
 * woken, 0 when the time ran out. With a server older than the signal it sleeps the
 * interval zorvalin_wait_writable asks at (an eighth of the rings, 1 to 10 ms) and answers
 * 1. Any thread; one waiter per handle. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_wait_room_signal(ZorvalinClient* client,
                                                             int32_t timeout_ms);

/* Wakes the thread in zorvalin_wait_room_signal (or the next one to wait) at once: for a
 * stop, a pause or new work of the caller's own. Any thread. */
ZORVALIN_API void ZORVALIN_CALL zorvalin_wake_room_waiter(ZorvalinClient* client);

/* On Linux: a file descriptor, owned by the handle, that poll() sees readable (POLLIN)
 * once the signal armed by zorvalin_arm_writable has come, and also once the server
 * process has ended (so that the next call finds it gone, and restarts it where
 * zorvalin_set_restart asks for that); read it (8 bytes) or call zorvalin_arm_writable
 * again to clear it. -1 on Windows (wait on nothing; use
 * zorvalin_wait_writable) or when it cannot be made. The first call starts one thread of
 * the library that carries the server's signal to it. Any thread. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_writable_poll_fd(ZorvalinClient* client);

/* Restart after a crash. With a crash limit set, a call that finds the server started by
 * this handle gone (crashed or killed; not after zorvalin_quit) does not answer
 * ZORVALIN_NO_ANSWER: the library starts a fresh server as zorvalin_start started the
 * first one, hands it the last settings stored, opens the stream that was open (same
 * rate, bits and channels), seeks it to the frame written last (so the next write follows
 * on; what was queued in the dead server is lost), and then makes the call. It gives up,
 * and answers ZORVALIN_NO_ANSWER as before, when crash_limit crashes fall within
 * window_ms, or when the fresh server does not start. crash_limit 0 (the default) turns it
 * off. Answers 0, ZORVALIN_BAD_ARGUMENT for a negative value or a connected handle. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_set_restart(ZorvalinClient* client,
                                                        int32_t crash_limit, int32_t window_ms);

/* Answered, with zorvalin_set_restart_retry(client, 0), by the call that found the server
 * gone once a fresh server serves: nothing of the call was done, the stream was opened
 * again (at the frame written last); the caller decides what to write from where (a player
 * that can read its file again seeks back to the last position it was told). */
#define ZORVALIN_RESTARTED (INT32_MIN + 1)

/* Whether the call that found the server gone is made again on the fresh server (retry
 * non-zero, the default: the caller sees nothing) or answers ZORVALIN_RESTARTED (0).
 * Answers 0, ZORVALIN_BAD_ARGUMENT for NULL. Any thread. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_set_restart_retry(ZorvalinClient* client,
                                                              int32_t retry);

typedef struct ZorvalinRestartInfo {
    int32_t restarts;         /* fresh servers started by the handle so far */
    int32_t last_exit_code;   /* how the last server that died ended (zorvalin_server_ended) */
    int32_t gave_up;          /* 1 once the crash limit stopped a restart */
    int32_t stream_reopened;  /* 1 when the last restart opened a stream again */
    int64_t resumed_at_frame; /* the written frame the re-opened stream went on from */
} ZorvalinRestartInfo;

/* The restarts so far, into *info. Answers 0, ZORVALIN_BAD_ARGUMENT for NULL. Any thread. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_restart_info(ZorvalinClient* client,
                                                         ZorvalinRestartInfo* info);

/* ---- This machine -------------------------------------------------------------------- */

/* Writes into text (always NUL-terminated, cut to capacity) where this machine's server
 * finds its drivers: the registry key on Windows (HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, or the
 * key ZORVALIN_DRIVER_KEY names), the folder on Linux (/etc/zorvalin/drivers, or the one
 * ZORVALIN_DRIVER_DIR names), for a message when no driver is listed. Answers the length
 * of the whole text. Any thread. */
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_driver_list_location(char* text, int32_t capacity);

/* Sets the calling thread's priority on the scale of ZorvalinSettings.thread_priority (0
 * normal, 1 above normal, 2 highest, 3 time-critical), so that a thread feeding the server
 * runs at the level of the server's threads that take its writes; where the system refuses,
 * it is left as it was. Any thread, for itself. */
ZORVALIN_API void ZORVALIN_CALL zorvalin_set_current_thread_priority(int32_t level);

/* ---- The failure notice -------------------------------------------------------------- */

/* When the device cannot be re-opened after a reset, the server sends its one notice to
 * the window named in the settings. zorvalin_notice_window makes a listener on first use
 * and answers the value for ZorvalinSettings.client_window (0 when none could be made);
 * zorvalin_wait_failure_notice answers 1 when a notice arrived within timeout_ms (negative:
 * for ever), else 0. On Windows the listener is a message-only window: both calls must be
 * made on the same thread, which receives the notice. Each notice is answered once. */
ZORVALIN_API int64_t ZORVALIN_CALL zorvalin_notice_window(ZorvalinClient* client);
ZORVALIN_API int32_t ZORVALIN_CALL zorvalin_wait_failure_notice(ZorvalinClient* client,
                                                                int32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* ZORVALIN_CLIENT_H */

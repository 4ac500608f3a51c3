/* minimal_client: the smallest complete client of zorvalin-server, in plain C99.
 *
 * Starts the server, lists the ASIO drivers, opens a 44.1 kHz 16-bit stereo stream on the
 * first driver (or the one named), writes one second of a 440 Hz sine while pacing itself
 * on the writable room, drains until everything has been played, and quits.
 *
 * Usage: minimal_client [SERVER_PROGRAM|- [DRIVER_NAME [COPY_FILE]]]
 * Without SERVER_PROGRAM (or with "-") it starts the server installed with the library.
 * With COPY_FILE it also writes there every byte it sends (16-bit stereo in the machine's
 * byte order), so that a recording of the device can be compared with it.
 * The server runs under the instance named by ZORVALIN_INSTANCE, if set.
 * Build: cc minimal_client.c $(pkg-config --cflags --libs zorvalin-client) -lm
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <zorvalin/client.h>

#if defined(_WIN32)
#include <windows.h>
static void sleep_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void sleep_ms(int ms) {
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}
#endif

enum { rate = 44100, channels = 2, frame_bytes = 4, seconds = 1 };

static int choose_driver(ZorvalinClient* client, const char* wanted) {
    char name[ZORVALIN_DRIVER_NAME_BYTES];
    int32_t count = zorvalin_driver_count(client);
    int32_t chosen = -1;
    int32_t i;
    if (count == ZORVALIN_NO_ANSWER) return -1;
    printf("%ld driver(s)\n", (long)count);
    for (i = 0; i < count; ++i) {
        if (zorvalin_driver_name(client, i, name) != 1) continue;
        printf("  %ld: %s\n", (long)i, name);
        if (chosen < 0 && (wanted == NULL || strcmp(name, wanted) == 0)) chosen = i;
    }
    return chosen;
}

/* Writes one second of a sine, never more at a time than the server has room for. */
static int write_sine(ZorvalinClient* client, FILE* copy) {
    static int16_t block[4096 * channels];
    const int32_t total_frames = rate * seconds;
    int32_t frame = 0;
    while (frame < total_frames) {
        int32_t room = zorvalin_writable_bytes(client);
        int32_t frames, i;
        if (room == ZORVALIN_NO_ANSWER) return 0;
        frames = room / frame_bytes;
        if (frames > 4096) frames = 4096;
        if (frames > total_frames - frame) frames = total_frames - frame;
        if (frames == 0) {
            sleep_ms(5);
            continue;
        }
        for (i = 0; i < frames; ++i) {
            double t = (double)(frame + i) / rate;
            int16_t sample = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * t));
            block[i * channels] = sample;
            block[i * channels + 1] = sample;
        }
        if (zorvalin_write(client, block, frames * frame_bytes) != 0) return 0;
        if (copy != NULL && fwrite(block, frame_bytes, (size_t)frames, copy) != (size_t)frames) {
            return 0;
        }
        frame += frames;
    }
    return 1;
}

int main(int argc, char** argv) {
    char text[256];
    const char* server = argc > 1 && strcmp(argv[1], "-") != 0 ? argv[1] : NULL;
    ZorvalinStartFailure failure;
    ZorvalinOpenFailure refusal;
    ZorvalinSettings settings;
    ZorvalinClient* client;
    FILE* copy = NULL;
    int32_t latency, written, drained, driver, exit_code;

    if (argc > 3 && (copy = fopen(argv[3], "wb")) == NULL) {
        fprintf(stderr, "minimal_client: cannot write %s\n", argv[3]);
        return 1;
    }

    client = zorvalin_start(server, 20000, NULL, &failure);
    if (client == NULL) {
        zorvalin_start_failure_text(&failure, text, (int32_t)sizeof text);
        fprintf(stderr, "minimal_client: %s: %s\n", server != NULL ? server : "the installed server", text);
        return 1;
    }
    printf("server started (process %lu)\n", (unsigned long)zorvalin_server_process_id(client));

    driver = choose_driver(client, argc > 2 ? argv[2] : NULL);
    if (driver < 0) {
        fprintf(stderr, "minimal_client: no such driver\n");
        zorvalin_quit(client, 5000);
        return 1;
    }

    memset(&settings, 0, sizeof settings);
    settings.client_window = zorvalin_notice_window(client);
    settings.driver_index = driver;
    zorvalin_store_settings(client, &settings);

    latency = zorvalin_open_stream(client, rate, 16, channels);
    if (latency < 0) {
        /* The server tells why it refused; a server older than the library cannot. */
        if (zorvalin_open_failure(client, &refusal) == 0) {
            zorvalin_open_failure_text(&refusal, text, (int32_t)sizeof text);
        } else {
            snprintf(text, sizeof text, "no reason given");
        }
        fprintf(stderr, "minimal_client: the stream was refused: %s\n", text);
        zorvalin_quit(client, 5000);
        return 1;
    }
    printf("stream open, latency %ld ms\n", (long)latency);

    if (!write_sine(client, copy)) {
        fprintf(stderr, "minimal_client: the server stopped answering\n");
        zorvalin_abandon(client);
        return 1;
    }
    /* Back when everything written has played, whether or not the device is kept open. */
    drained = zorvalin_drain(client, 10000);
    written = zorvalin_written_time_ms(client);
    printf("written %ld ms, played %ld ms\n", (long)written,
           (long)zorvalin_play_position_ms(client));
    zorvalin_end_stream(client, 0);
    exit_code = zorvalin_quit(client, 5000);
    printf("server ended with exit code %ld\n", (long)exit_code);
    if (copy != NULL && fclose(copy) != 0) {
        fprintf(stderr, "minimal_client: cannot write %s\n", argv[3]);
        return 1;
    }
    if (drained != 0 || written < seconds * 1000 || exit_code != 0) {
        fprintf(stderr, "minimal_client: the second of audio did not play through\n");
        return 1;
    }
    return 0;
}

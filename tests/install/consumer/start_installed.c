/* start_installed: a client that gives zorvalin_start no server path, so that the library
 * starts the server installed with it.
 *
 * Usage: start_installed DRIVER_NAME  plays one second through the installed server
 *        start_installed --none       there must be no installed server to start
 * Prints "installed server: PATH" first (PATH empty when there is none).
 */
#include <stdio.h>
#include <string.h>

#include <zorvalin/client.h>

/* Checks the installed server from a client's side: it asks the library for the server's path,
   tests how that path is cut to short buffers, then plays a second of sound and judges the drain,
   the written time and the server's exit code. With --none it expects an empty path and a start
   that fails as not started. The exit status is 0 on success and 1 on failure. */
enum { rate = 44100, channels = 2, frame_bytes = 4, path_bytes = 4096 };

static int fail(const char* what) {
    fprintf(stderr, "start_installed: %s\n", what);
    return 1;
}

/* Every capacity answers the whole length and keeps what fits, NUL-terminated, writing
 * nothing past the capacity. */
static int path_is_cut_right(const char* whole, int32_t length) {
    /* For a length of 20 these are 1, 2, 10, 20 and 21: room for the NUL alone, two cuts, one
       character short, and an exact fit. */
    const int32_t capacities[] = {1, 2, length / 2, length, length + 1};
    /* One byte more than the largest capacity, so that cut[capacity] stays inside the array. */
    char cut[path_bytes + 1];
    size_t i;
    if (zorvalin_installed_server_path(NULL, 0) != length) return 0;
    for (i = 0; i < sizeof capacities / sizeof capacities[0]; ++i) {
        const int32_t capacity = capacities[i];
        const int32_t kept = capacity - 1 < length ? capacity - 1 : length;
        /* A length of 1 makes length / 2 zero, which leaves no room for a NUL to check. */
        if (capacity < 1 || capacity > path_bytes) continue;
        /* Refilled for each capacity, so the mark checked just past it cannot be a leftover from
           the round before. */
        memset(cut, '#', sizeof cut);
        if (zorvalin_installed_server_path(cut, capacity) != length) return 0;
        if (memcmp(cut, whole, (size_t)kept) != 0 || cut[kept] != '\0') return 0;
        if (cut[capacity] != '#') return 0;
    }
    return 1;
}

static int driver_named(ZorvalinClient* client, const char* wanted) {
    char name[ZORVALIN_DRIVER_NAME_BYTES];
    int32_t count = zorvalin_driver_count(client);
    int32_t i;
    for (i = 0; i < count; ++i) {
        /* The name is compared only after the call reports 1; with duplicate names the first index
           wins. */
        if (zorvalin_driver_name(client, i, name) == 1 && strcmp(name, wanted) == 0) return i;
    }
    return -1;
}

/* One second of a square wave, written as fast as the server takes it. */
static int write_second(ZorvalinClient* client) {
    static int16_t block[rate / 10 * channels];
    int32_t i, tenth;
    /* i counts interleaved samples, so the sign changes every 50 frames, about 441 Hz at this
       rate. Both channels of a frame get the same value because 100 is even. */
    for (i = 0; i < rate / 10 * channels; ++i) block[i] = (int16_t)((i / 100) % 2 ? 4000 : -4000);
    for (tenth = 0; tenth < 10; ++tenth) {
        if (zorvalin_write(client, block, (int32_t)sizeof block) != 0) return 0;
    }
    return 1;
}

static int play_second(const char* driver_name) {
    ZorvalinStartFailure failure;
    ZorvalinSettings settings;
    ZorvalinClient* client = zorvalin_start(NULL, 20000, NULL, &failure);
    char text[160];
    int32_t written, drained, exit_code;
    if (client == NULL) {
        zorvalin_start_failure_text(&failure, text, (int32_t)sizeof text);
        fprintf(stderr, "start_installed: %s\n", text);
        return 1;
    }
    memset(&settings, 0, sizeof settings);
    settings.driver_index = driver_named(client, driver_name);
    if (settings.driver_index < 0) {
        zorvalin_quit(client, 5000);
        return fail("no such driver");
    }
    zorvalin_store_settings(client, &settings);
    if (zorvalin_open_stream(client, rate, 16, channels) < 0) {
        zorvalin_quit(client, 5000);
        return fail("the stream was refused");
    }
    if (!write_second(client)) {
        /* A failed write is taken as a server that no longer answers, so the client is abandoned
           instead of asking the server to quit as the other failures do. */
        zorvalin_abandon(client);
        return fail("the server stopped answering");
    }
    drained = zorvalin_drain(client, 20000);
    /* Read after the drain and before the stream ends; 44100 frames at 44100 Hz must give exactly
       1000. */
    written = zorvalin_written_time_ms(client);
    zorvalin_end_stream(client, 0);
    exit_code = zorvalin_quit(client, 5000);
    printf("written %ld ms, drain %ld, server exit code %ld\n", (long)written, (long)drained,
           (long)exit_code);
    return drained == 0 && written == 1000 && exit_code == 0 ? 0 : fail("the second did not play");
}

int main(int argc, char** argv) {
    char path[path_bytes];
    ZorvalinStartFailure failure;
    int32_t length;
    if (argc != 2) return fail("usage: start_installed DRIVER_NAME | --none");
    length = zorvalin_installed_server_path(path, (int32_t)sizeof path);
    printf("installed server: %s\n", length > 0 ? path : "");
    if (strcmp(argv[1], "--none") == 0) {
        if (length != 0 || path[0] != '\0') return fail("a server was found where there is none");
        /* The reason is read only when no client came back, since || stops at the first true side. */
        if (zorvalin_start(NULL, 5000, NULL, &failure) != NULL ||
            failure.reason != ZORVALIN_START_NOT_STARTED) {
            return fail("zorvalin_start(NULL) did not fail as not started");
        }
        return 0;
    }
    /* A length of path_bytes or more means path holds a cut copy, which could not serve as the
       whole path in the next check. */
    if (length <= 0 || length >= path_bytes) return fail("no installed server found");
    if (!path_is_cut_right(path, length)) return fail("a short buffer got the path wrong");
    return play_second(argv[1]);
}

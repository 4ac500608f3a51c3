/* raw_client: a client of zorvalin-server that uses nothing of the client library, only
 * the operating system, as a client in another language would.
 *
 * It creates the ready event, starts the server, waits up to 20 s for the ready signal
 * (and fails without it), picks the driver of the given name, stores the settings, opens a
 * 44.1 kHz 16-bit stereo stream, writes one second of raw_pattern.h paced by the writable
 * room, drains with the device closed at the end, ends the stream, quits, waits for the
 * server to exit with code 0 and lets go of every object it holds.
 *
 * Usage: raw_client SERVER_PROGRAM DRIVER_NAME   (the instance from ZORVALIN_INSTANCE)
 */
#if !defined(_WIN32)
#define _GNU_SOURCE
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "raw_pattern.h"

/* Byte offsets, command codes and time limits. Several offsets overlap on purpose:
   realtime_argument and the settings both start at 8, and the samples start at 268, where
   control_argument2 also lies. A value stored for one command may therefore be overwritten by the
   next, so arguments are stored afresh just before their exchange. */
enum {
    block_bytes = 16777216,
    /* The shared block. */
    keep_open_offset = 0,
    realtime_word = 4,
    realtime_argument = 8,
    settings_offset = 8,
    settings_words = 13,
    /* The second settings word: 8 + 4 * 1 = 12. */
    driver_index_offset = 12,
    /* A driver name comes back from realtime_word on, so it covers bytes 4 to 67, including the
       argument and the settings area. */
    driver_name_bytes = 64,
    control_word = 260,
    control_argument1 = 264,
    control_argument2 = 268,
    control_argument3 = 272,
    pcm_offset = 268,
    /* Commands. */
    realtime_driver_count = 0,
    realtime_driver_name = 1,
    realtime_store_settings = 3,
    realtime_written_time = 13,
    control_quit = 2,
    control_open_stream = 5,
    control_end_stream = 6,
    control_writable_room = 7,
    control_write = 8,
    control_is_playing = 9,
    /* Waits. */
    ready_timeout_ms = 20000,
    reply_timeout_ms = 10000,
    reply_slice_ms = 20,
    exit_timeout_ms = 10000,
};

/* Returns 0, the failure value of the functions here, so that a caller can report and leave with
   one "return fail(...)". */
static int fail(const char* what) {
    fprintf(stderr, "raw_client: %s\n", what);
    return 0;
}

/* ---- The operating system: events, the block, the server process ------------------- */

#if defined(_WIN32)
#include <windows.h>

typedef struct {
    HANDLE handle;
} Event;

typedef struct {
    HANDLE mapping;
    uint8_t* view;
} Block;

typedef struct {
    HANDLE process;
} Server;

static void sleep_ms(int ms) { Sleep((DWORD)ms); }

static int event_open(Event* event, const char* name) {
    /* Auto-reset and initially unset: a successful wait takes the signal, so one event_set lets
       one wait through. If the name already exists, the existing event is opened and both flags
       are ignored. */
    event->handle = CreateEventA(NULL, FALSE, FALSE, name);
    return event->handle != NULL;
}

static void event_set(Event* event) { SetEvent(event->handle); }

/* 1 when the signal was taken, 0 when the time ran out, -1 on an error. */
static int event_wait(Event* event, int timeout_ms) {
    switch (WaitForSingleObject(event->handle, (DWORD)timeout_ms)) {
        case WAIT_OBJECT_0: return 1;
        case WAIT_TIMEOUT: return 0;
        default: return -1;
    }
}

static void event_close(Event* event) { CloseHandle(event->handle); }

static int block_open(Block* block, const char* name) {
    /* INVALID_HANDLE_VALUE backs the block with the paging file instead of a disk file. An
       existing mapping of the same name is opened rather than replaced. */
    block->mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, block_bytes, name);
    if (block->mapping == NULL) return 0;
    block->view = (uint8_t*)MapViewOfFile(block->mapping, FILE_MAP_ALL_ACCESS, 0, 0, block_bytes);
    /* A failed open leaves nothing to close, so block_close is for a successful block_open. */
    if (block->view == NULL) CloseHandle(block->mapping);
    return block->view != NULL;
}

static void block_close(Block* block) {
    UnmapViewOfFile(block->view);
    CloseHandle(block->mapping);
}

/* The server inherits this process's environment with the two variables set. */
static int server_start(Server* server, const char* program, const char* instance) {
    char pid[16];
    char command_line[2048];
    STARTUPINFOA startup;
    PROCESS_INFORMATION information;
    snprintf(pid, sizeof pid, "%lu", (unsigned long)GetCurrentProcessId());
    if (!SetEnvironmentVariableA("ZORVALIN_CLIENT_PID", pid) ||
        !SetEnvironmentVariableA("ZORVALIN_INSTANCE", instance)) {
        return 0;
    }
    /* The quotes keep a path with spaces in one piece. A result of 2048 or more means the text was
       cut, and a cut path must not be started. */
    if (snprintf(command_line, sizeof command_line, "\"%s\"", program) >= (int)sizeof command_line) {
        return 0;
    }
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &information)) {
        return 0;
    }
    /* The thread handle is not needed; the process handle stays open for waiting, killing and
       reading the exit code. */
    CloseHandle(information.hThread);
    server->process = information.hProcess;
    return 1;
}

/* 1 with *exit_code once the server has ended within timeout_ms, else 0. */
static int server_wait(Server* server, int timeout_ms, int* exit_code) {
    DWORD code = 0;
    /* With a timeout of 0 this is a plain look at whether the process has ended. The handle stays
       signalled afterwards, so the question can be asked again. */
    if (WaitForSingleObject(server->process, (DWORD)timeout_ms) != WAIT_OBJECT_0) return 0;
    GetExitCodeProcess(server->process, &code);
    *exit_code = (int)code;
    return 1;
}

static void server_kill(Server* server) {
    int ignored;
    TerminateProcess(server->process, 1);
    /* TerminateProcess returns before the process is gone, hence the wait. */
    server_wait(server, exit_timeout_ms, &ignored);
}

static void server_close(Server* server) { CloseHandle(server->process); }

#else
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <stdatomic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { event_bytes = 64 };

/* A shared-memory object held with a shared flock for as long as it is open. */
typedef struct {
    /* Stays open as long as the object is in use, because the flock belongs to it and tells other
       processes that the object is held. */
    int descriptor;
    uint8_t* view;
    size_t size;
    char name[256];
} Object;

typedef struct {
    Object object;
} Event;

typedef struct {
    Object object;
    uint8_t* view;
} Block;

typedef struct {
    pid_t pid;
    /* Set once waitpid has collected the child. The pid may then belong to another process, so it
       must not be waited for or signalled again; exit_code keeps the result for later calls. */
    int ended;
    int exit_code;
} Server;

static void sleep_ms(int ms) {
    /* 1500 ms becomes 1 s and 500000000 ns. A signal can end the pause early, which the callers
       allow for by checking their condition again in a loop. */
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* The monotonic clock, so that setting the system time does not move a deadline. */
static int64_t now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* "/u<uid>." and the name with every character but A-Z a-z 0-9 - _ . replaced by '_'. */
static int posix_name(const char* name, char* out, size_t capacity) {
    /* For user 1000, "zorvalin Server_Msg" becomes "/u1000.zorvalin_Server_Msg". The uid keeps the
       objects of different users apart. */
    int prefix = snprintf(out, capacity, "/u%u.", (unsigned)getuid());
    size_t length = strlen(name), i;
    /* The 1 is for the terminating zero; a name that does not fit is refused, not cut, since a cut
       name could denote another object. */
    if (prefix < 0 || (size_t)prefix + length + 1 > capacity) return 0;
    for (i = 0; i < length; ++i) {
        char c = name[i];
        int kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.';
        out[prefix + i] = kept ? c : '_';
    }
    out[prefix + length] = '\0';
    return 1;
}

/* Whether the name still names the object behind the descriptor. */
static int name_refers_to(int descriptor, const char* name) {
    struct stat held, named;
    int probe, same;
    if (fstat(descriptor, &held) != 0) return 0;
    probe = shm_open(name, O_RDONLY, 0);
    if (probe < 0) return 0;
    /* Device and inode together identify the object. Equal names are not enough, because the name
       may have been removed and created again since the descriptor was opened. */
    same = fstat(probe, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    /* The flock belongs to the open file description of the other descriptor, so closing this
       separately opened one does not release it. */
    close(probe);
    return same;
}

/* Blocks while another process holds the exclusive lock, that is, while it sizes the object or
   removes its name. Called on a descriptor with an exclusive lock, it turns that into a shared
   one. */
static int lock_shared(int descriptor) {
    while (flock(descriptor, LOCK_SH) != 0) {
        if (errno != EINTR) return 0;
    }
    return 1;
}

/* Creates or opens the object: one that nobody holds is started afresh, zero-filled. */
static int object_open(Object* object, const char* name, size_t size) {
    int attempt;
    if (!posix_name(name, object->name, sizeof object->name)) return 0;
    /* Another process can remove the name between the open and the lock; the attempt is then
       repeated with a new descriptor, at most 100 times. */
    for (attempt = 0; attempt < 100; ++attempt) {
        struct stat status;
        void* view;
        /* shm_open sets close-on-exec, so the started server does not inherit the descriptor. An
           inherited one would keep the lock alive after this process had closed its own. */
        int descriptor = shm_open(object->name, O_RDWR | O_CREAT, 0600);
        if (descriptor < 0) return 0;
        /* The exclusive lock is granted when nobody holds the object, so its content is left over
           or new. If it is refused, the object is in use and is joined as it stands. */
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            if (!name_refers_to(descriptor, object->name)) {
                close(descriptor);
                continue;
            }
            /* Cutting to 0 drops the old bytes, and growing again yields zeros. Growing alone
               would keep an old signal or old block content. */
            if (ftruncate(descriptor, 0) != 0 || ftruncate(descriptor, (off_t)size) != 0) {
                close(descriptor);
                return 0;
            }
        }
        if (!lock_shared(descriptor)) {
            close(descriptor);
            return 0;
        }
        /* Changing from exclusive to shared is not atomic, and a joining process may have waited
           for a closing one. The name is therefore checked again, now under the lock that is kept. */
        if (!name_refers_to(descriptor, object->name)) {  /* removed by its last holder */
            close(descriptor);
            continue;
        }
        /* Whoever had the exclusive lock has set the size by now. A different size means the
           holder uses another layout, and mapping past the end would fault on access. */
        if (fstat(descriptor, &status) != 0 || (size_t)status.st_size != size) {
            close(descriptor);
            return 0;
        }
        view = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (view == MAP_FAILED) {
            close(descriptor);
            return 0;
        }
        object->descriptor = descriptor;
        object->view = (uint8_t*)view;
        object->size = size;
        return 1;
    }
    return 0;
}

/* The last holder removes the name. */
static void object_close(Object* object) {
    munmap(object->view, object->size);
    /* Succeeds when no other process has a shared lock. A refused attempt may lose the shared
       lock, which does no harm since the descriptor is closed next. */
    if (flock(object->descriptor, LOCK_EX | LOCK_NB) == 0 &&
        name_refers_to(object->descriptor, object->name)) {
        shm_unlink(object->name);
    }
    close(object->descriptor);
}

/* The first four bytes of the mapping are the event: 1 is set, 0 is unset. The mapping starts on a
   page boundary, so the word is aligned for atomic and futex use. */
static _Atomic uint32_t* event_word(Event* event) {
    return (_Atomic uint32_t*)(void*)event->object.view;
}

static int event_open(Event* event, const char* name) {
    return object_open(&event->object, name, event_bytes);
}

/* Shared (not private) futex calls: the server is another process. */
static void event_set(Event* event) {
    /* A previous 1 means a signal is still waiting to be taken, so no wake is needed. Two sets
       before a wait count as one, as with the auto-reset event on Windows. */
    if (atomic_exchange(event_word(event), 1u) == 0) {
        syscall(SYS_futex, event_word(event), FUTEX_WAKE, 1, NULL, NULL, 0);
    }
}

static int event_wait(Event* event, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        struct timespec remaining;
        int64_t left;
        /* Reading and clearing in one step lets a single waiter take the signal. It comes before
           the time check, so a timeout of 0 still takes a signal that is already there. */
        if (atomic_exchange(event_word(event), 0u) == 1) return 1;
        left = deadline - now_ms();
        if (left <= 0) return 0;
        remaining.tv_sec = (time_t)(left / 1000);
        remaining.tv_nsec = (long)(left % 1000) * 1000000L;
        /* Sleeps only if the word is still 0. If it was set just after the exchange above, the
           call returns at once with EAGAIN, so the signal is not missed. Wake-ups, interruptions
           and timeouts go round the loop, which decides by the word and the deadline. */
        if (syscall(SYS_futex, event_word(event), FUTEX_WAIT, 0, &remaining, NULL, 0) != 0 &&
            errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            return -1;
        }
    }
}

static void event_close(Event* event) { object_close(&event->object); }

static int block_open(Block* block, const char* name) {
    if (!object_open(&block->object, name, block_bytes)) return 0;
    block->view = block->object.view;
    return 1;
}

static void block_close(Block* block) { object_close(&block->object); }

/* The server gets this process's environment with the two variables set. */
static int server_start(Server* server, const char* program, const char* instance) {
    char pid[16];
    char* arguments[2];
    /* The variables are set in this process's own environment first, because environ is what
       posix_spawn hands over. */
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    if (setenv("ZORVALIN_CLIENT_PID", pid, 1) != 0 || setenv("ZORVALIN_INSTANCE", instance, 1) != 0) {
        return 0;
    }
    arguments[0] = (char*)program;
    arguments[1] = NULL;
    server->ended = 0;
    return posix_spawn(&server->pid, program, NULL, NULL, arguments, environ) == 0;
}

static int server_wait(Server* server, int timeout_ms, int* exit_code) {
    const int64_t deadline = now_ms() + timeout_ms;
    while (!server->ended) {
        int status = 0;
        /* WNOHANG makes this a poll; with timeout_ms 0 a running server gives one look and a
           return of 0. Success also reaps the child, so it can happen just once. */
        pid_t result = waitpid(server->pid, &status, WNOHANG);
        if (result == server->pid) {
            server->ended = 1;
            /* Death by a signal is reported as 128 plus its number, as shells do: SIGKILL, 9,
               gives 137. */
            server->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (result < 0 && errno != EINTR) {
            /* With nothing left to wait for, the server counts as ended, with -1 so that it cannot
               pass for a normal exit with code 0. */
            server->ended = 1;
            server->exit_code = -1;
        } else if (now_ms() >= deadline) {
            return 0;
        } else {
            sleep_ms(5);
        }
    }
    *exit_code = server->exit_code;
    return 1;
}

static void server_kill(Server* server) {
    int ignored;
    /* A reaped pid may have been given to another process, which must not be killed. */
    if (server->ended) return;
    kill(server->pid, SIGKILL);
    server_wait(server, exit_timeout_ms, &ignored);
}

static void server_close(Server* server) { (void)server; }
#endif

/* ---- The protocol ----------------------------------------------------------------- */

typedef struct {
    Server server;
    Block block;
    /* A request and a reply event for each of the two channels. This side sets the requests and
       waits for the replies. */
    Event control_request, control_reply, realtime_request, realtime_reply;
} Connection;

/* The instance "test" turns "zorvalin Server_Msg" into "zorvalin Server_Msg.test"; an empty
   instance leaves the base name alone. */
static void name_of(char* out, size_t capacity, const char* base, const char* instance) {
    if (instance[0] == '\0') {
        snprintf(out, capacity, "%s", base);
    } else {
        snprintf(out, capacity, "%s.%s", base, instance);
    }
}

/* Copied with memcpy, so no pointer cast or alignment is relied on. The word is in the machine's
   byte order. */
static int32_t load_word(const uint8_t* block, size_t offset) {
    int32_t word;
    memcpy(&word, block + offset, sizeof word);
    return word;
}

static void store_word(uint8_t* block, size_t offset, int32_t word) {
    memcpy(block + offset, &word, sizeof word);
}

/* Waits for a reply in slices, looking between them whether the server is still there. */
static int wait_reply(Connection* c, Event* reply) {
    int waited = 0;
    int exit_code;
    while (waited < reply_timeout_ms) {
        int taken = event_wait(reply, reply_slice_ms);
        /* 1 is a reply; -1 is a failed wait and ends the exchange as a failure. */
        if (taken != 0) return taken == 1;
        /* The server may have replied and ended just after the slice ran out, as it can on
           control_quit, so the event is looked at once more before giving up. */
        if (server_wait(&c->server, 0, &exit_code)) return event_wait(reply, 0) == 1;
        waited += reply_slice_ms;
    }
    return 0;
}

/* One exchange: the arguments are in place; writes the code, sends, waits for the reply. */
static int exchange(Connection* c, size_t word, int32_t code, Event* request, Event* reply) {
    /* The code and arguments must be in the block before the event is set, because the server may
       read them as soon as it wakes. An event holds one signal at most, so a channel carries one
       exchange at a time. */
    store_word(c->block.view, word, code);
    event_set(request);
    return wait_reply(c, reply);
}

static int realtime(Connection* c, int32_t code, int32_t* answer) {
    if (!exchange(c, realtime_word, code, &c->realtime_request, &c->realtime_reply)) {
        return fail("no reply on the real-time channel");
    }
    /* The answer replaces the code in the same word and must be read before the next command is
       stored. NULL is for commands whose answer is not used. */
    if (answer != NULL) *answer = load_word(c->block.view, realtime_word);
    return 1;
}

static int control(Connection* c, int32_t code, int32_t* answer) {
    if (!exchange(c, control_word, code, &c->control_request, &c->control_reply)) {
        return fail("no reply on the control channel");
    }
    if (answer != NULL) *answer = load_word(c->block.view, control_word);
    return 1;
}

/* Starts the server and waits for its ready signal, then opens the block and the channels. */
static int connect_server(Connection* c, const char* program, const char* instance) {
    char name[128];
    Event ready;
    int waited = 0, exit_code = 0, signalled = 0;
    name_of(name, sizeof name, "zorvalin Client_ReadyServer", instance);
    /* Created before the server starts, so that its signal has an event to land in however early
       it comes. */
    if (!event_open(&ready, name)) return fail("cannot create the ready event");
    if (!server_start(&c->server, program, instance)) {
        event_close(&ready);
        return fail("cannot start the server");
    }
    while (!signalled && waited < ready_timeout_ms) {
        signalled = event_wait(&ready, 100) == 1;
        /* A server that has already ended is noticed within about 100 ms instead of after the full
           20 s. */
        if (!signalled && server_wait(&c->server, 0, &exit_code)) {
            fprintf(stderr, "raw_client: the server ended with code %d before its ready signal\n",
                    exit_code);
            event_close(&ready);
            server_close(&c->server);
            return 0;
        }
        waited += 100;
    }
    if (!signalled) {
        fail("no ready signal within 20 s");
        server_kill(&c->server);
        server_close(&c->server);
        event_close(&ready);
        return 0;
    }
    name_of(name, sizeof name, "zorvalin Common_Buff", instance);
    int opened = block_open(&c->block, name);
    name_of(name, sizeof name, "zorvalin Server_Msg", instance);
    /* After a first failure the remaining opens are skipped, and opened stays 0. */
    opened = opened && event_open(&c->control_request, name);
    name_of(name, sizeof name, "zorvalin Server_RetMsg", instance);
    opened = opened && event_open(&c->control_reply, name);
    name_of(name, sizeof name, "zorvalin Server_RealTime_Msg", instance);
    opened = opened && event_open(&c->realtime_request, name);
    name_of(name, sizeof name, "zorvalin Server_RealTime_RetMsg", instance);
    opened = opened && event_open(&c->realtime_reply, name);
    event_close(&ready);
    if (!opened) {
        server_kill(&c->server);
        server_close(&c->server);
        return fail("cannot open the block and the channel events");
    }
    return 1;
}

/* For a connection that connect_server completed. The server should have ended or been killed
   before, since this merely lets go of it. */
static void disconnect(Connection* c) {
    event_close(&c->control_request);
    event_close(&c->control_reply);
    event_close(&c->realtime_request);
    event_close(&c->realtime_reply);
    block_close(&c->block);
    server_close(&c->server);
}

/* The index of the driver of that name, or -1. */
static int32_t find_driver(Connection* c, const char* wanted) {
    int32_t count = 0, index;
    if (!realtime(c, realtime_driver_count, &count)) return -1;
    for (index = 0; index < count; ++index) {
        char name[driver_name_bytes];
        int32_t word = 0;
        /* Clears what the previous name left behind. It also wipes the argument at offset 8, so
           the index has to be stored after it, in each round. */
        memset(c->block.view + realtime_word, 0, driver_name_bytes);
        store_word(c->block.view, realtime_argument, index);
        if (!realtime(c, realtime_driver_name, &word)) return -1;
        if (word == realtime_driver_name) continue;  /* no such driver: nothing written */
        memcpy(name, c->block.view + realtime_word, driver_name_bytes);
        /* A name that fills the 64 bytes has no terminating zero of its own, and strcmp needs one. */
        name[driver_name_bytes - 1] = '\0';
        if (strcmp(name, wanted) == 0) return index;
    }
    return -1;
}

/* One second of the pattern, never more at a time than the server has room for. */
static int write_pattern(Connection* c) {
    const int32_t frame_bytes = raw_pattern_channels * 2;
    int32_t frame = 0;
    while (frame < raw_pattern_frames) {
        int32_t room = 0, frames, i, answer = -1;
        if (!control(c, control_writable_room, &room)) return 0;
        /* Room is in bytes and is rounded down to whole frames: with 4 bytes a frame, 1002 bytes
           give 250 frames. Less than one frame gives 0 and a short wait. */
        frames = room / frame_bytes;
        if (frames > raw_pattern_frames - frame) frames = raw_pattern_frames - frame;
        if (frames == 0) {
            sleep_ms(5);
            continue;
        }
        for (i = 0; i < frames * raw_pattern_channels; ++i) {
            /* i counts interleaved samples: in stereo, i = 5 is frame + 2, channel 1. */
            int16_t sample = raw_pattern_sample(frame + i / raw_pattern_channels,
                                                i % raw_pattern_channels);
            memcpy(c->block.view + pcm_offset + 2 * (size_t)i, &sample, 2);
        }
        /* The size in bytes, at 264, just below the samples. Argument 2 and 3 already hold samples
           here, so a write has room for this one argument. */
        store_word(c->block.view, control_argument1, frames * frame_bytes);
        if (!control(c, control_write, &answer)) return 0;
        /* 0 means accepted. The variable starts at -1, so it cannot look like success by itself. */
        if (answer != 0) return fail("a write was refused");
        frame += frames;
    }
    return 1;
}

/* Device closed at the end: "is playing" until it answers 0. */
static int drain(Connection* c) {
    int32_t playing = 1;
    int waited = 0;
    /* Counts the pauses, not the time of the exchanges, so the limit is 1000 polls of 10 ms each. */
    while (waited < reply_timeout_ms) {
        if (!control(c, control_is_playing, &playing)) return 0;
        if (playing == 0) return 1;
        sleep_ms(10);
        waited += 10;
    }
    return fail("the stream did not drain");
}

static int play(Connection* c, const char* driver_name) {
    int32_t driver, latency = -1, written = 0, i;
    driver = find_driver(c, driver_name);
    if (driver < 0) return fail("the driver is not in the server's list");
    /* The driver names from find_driver were written over this area, so all 13 words are cleared
       before the driver index is set. */
    for (i = 0; i < settings_words; ++i) store_word(c->block.view, settings_offset + 4 * (size_t)i, 0);
    store_word(c->block.view, driver_index_offset, driver);
    if (!realtime(c, realtime_store_settings, NULL)) return 0;

    store_word(c->block.view, control_argument1, raw_pattern_rate);
    store_word(c->block.view, control_argument2, 16);
    store_word(c->block.view, control_argument3, raw_pattern_channels);
    if (!control(c, control_open_stream, &latency)) return 0;
    /* A negative answer means refusal; 0 and above is accepted as a latency. */
    if (latency < 0) return fail("the stream was refused");

    if (!write_pattern(c)) return 0;
    if (!realtime(c, realtime_written_time, &written)) return 0;
    /* The whole pattern is one second, so the server must count exactly 1000 ms. It is asked
       before draining, while the stream is still open. */
    if (written != 1000) {
        fprintf(stderr, "raw_client: written time %ld ms after one second\n", (long)written);
        return 0;
    }
    if (!drain(c)) return 0;
    /* Stored before the command goes out, like an argument, so that it is in place when the server
       handles the end of the stream. */
    store_word(c->block.view, keep_open_offset, 0);
    return control(c, control_end_stream, NULL);
}

int main(int argc, char** argv) {
    const char* instance = getenv("ZORVALIN_INSTANCE");
    Connection c;
    int played, exit_code = -1;
    if (argc != 3) {
        fprintf(stderr, "usage: raw_client SERVER_PROGRAM DRIVER_NAME\n");
        return 2;
    }
    /* An unset variable is treated like an empty one, which leads to the plain names without a
       suffix. */
    if (instance == NULL) instance = "";
    memset(&c, 0, sizeof c);
    if (!connect_server(&c, argv[1], instance)) return 1;
    played = play(&c, argv[2]);
    /* Quit is sent even when playing failed, so that the server is not left running. Without a
       reply there is no wait for the exit and the server is killed. */
    if (!control(&c, control_quit, NULL) || !server_wait(&c.server, exit_timeout_ms, &exit_code)) {
        fail("the server did not quit");
        server_kill(&c.server);
        played = 0;
    } else if (exit_code != 0) {
        fprintf(stderr, "raw_client: the server ended with code %d\n", exit_code);
        played = 0;
    }
    /* Reached with the server ended or killed, whichever way the playing went. */
    disconnect(&c);
    if (played) printf("raw_client: one second played, the server ended with code 0\n");
    return played ? 0 : 1;
}

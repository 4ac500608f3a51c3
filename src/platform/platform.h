// The platform layer: the only seam between the server and the operating system.
// Two implementations, win32/ and posix/, behind the same plain functions. Nothing above
// this folder includes an OS header or tests _WIN32.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Auto-reset events. A set wakes exactly one wait; a set with nobody waiting stays pending
// until the next wait takes it; two sets before a wait still wake one wait only.
// Named events are visible to other processes under the same name. A named object (event
// or shared block) lives while some handle to it is open, in any process; once the last
// handle is closed, or its process has died, the name starts afresh on its next creation.
// Names are private to one user on Linux (the user id is part of the system name) and to
// one log-on session on Windows.

struct PlatformEvent;

constexpr int32_t wait_forever = -1;

enum class WaitResult { first, second, timed_out, failed };

// Creates the named event, or opens it when it already exists. Non-signalled when created.
PlatformEvent* event_create_or_open(const char* name);
// Opens an existing named event; nullptr when no such event exists.
PlatformEvent* event_open_existing(const char* name);
// A process-local event with no name.
PlatformEvent* event_create();
void event_set(PlatformEvent* event);
void event_close(PlatformEvent* event);
// Waits for one event; timeout_ms < 0 waits for ever. Answers first or timed_out.
WaitResult event_wait(PlatformEvent* event, int32_t timeout_ms);
// Waits for either event; when both are signalled the first wins and the second stays
// signalled. Never misses a set that happens before or during the wait. On Linux kernels
// without futex_waitv (before 5.16) one of the two must be unnamed: two named events answer
// failed there.
WaitResult event_wait_either(PlatformEvent* first, PlatformEvent* second, int32_t timeout_ms);

// ---------------------------------------------------------------------------------------
// The shared block: a named region of memory mapped whole, read/write, zero-filled when
// first created. Visible to other processes under the same name.

struct SharedBlock;

SharedBlock* shared_block_create_or_open(const char* name, size_t size);
uint8_t* shared_block_view(SharedBlock* block);
void shared_block_close(SharedBlock* block);

// Objects that no live process holds any more, left by processes that died without closing
// them (on Linux the name outlives its holders; Windows frees such objects with their last
// holder). Removes this user's that nobody holds; objects some process holds, or is just
// creating, are never touched. Called where a server or a client starts.
void abandoned_objects_remove();

// ---------------------------------------------------------------------------------------
// Threads.

struct PlatformThread;
using ThreadBody = void (*)(void* argument);

// Starts a thread running body(argument) at once; nullptr on failure.
PlatformThread* thread_start(ThreadBody body, void* argument);
// True when the thread has ended within timeout_ms (< 0: for ever).
bool thread_wait(PlatformThread* thread, int32_t timeout_ms);
// Forced termination, the last resort of a bounded shutdown. True when it was carried out.
bool thread_terminate(PlatformThread* thread);
// Frees the handle; the thread itself is not touched.
void thread_close(PlatformThread* thread);

// Queued calls: call(argument) runs on the target thread, in the order queued, only while
// that thread is inside wait_alertable. False when the call could not be queued.
using QueuedCall = void (*)(void* argument);
bool thread_queue_call(PlatformThread* thread, QueuedCall call, void* argument);
// Waits until stop is signalled, running the calls queued to the calling thread meanwhile;
// calls already queued when stop is seen still run before it returns. Answers first when
// stop was signalled, failed when the wait could not be made.
WaitResult wait_alertable(PlatformEvent* stop);

// ---------------------------------------------------------------------------------------
// A wake-up another library's poll() can wait for: a file descriptor that reads ready
// (POLLIN) from a set until the next clear. Linux only: nullptr elsewhere.

struct PollSignal;

PollSignal* poll_signal_create();
int32_t poll_signal_descriptor(PollSignal* signal);
void poll_signal_set(PollSignal* signal);
void poll_signal_clear(PollSignal* signal);
// True when set within timeout_ms (< 0: for ever); the signal stays set.
bool poll_signal_wait(PollSignal* signal, int32_t timeout_ms);
void poll_signal_close(PollSignal* signal);

// ---------------------------------------------------------------------------------------
// The one lock of the server. Not recursive.

struct PlatformLock;

PlatformLock* lock_create();
void lock_enter(PlatformLock* lock);
void lock_leave(PlatformLock* lock);
void lock_destroy(PlatformLock* lock);

// ---------------------------------------------------------------------------------------
// The clock: a high-resolution counter where the system has one, else a millisecond timer.

struct ClockSource {
    bool has_performance_counter;
    int64_t clock_frequency;  // ticks per second
    uint32_t timer_period;    // ms; only used without a performance counter
};

ClockSource clock_set_up();
int64_t clock_read(const ClockSource& clock);

void sleep_ms(uint32_t milliseconds);

// ---------------------------------------------------------------------------------------
// Priorities. Applied where the system allows; otherwise left as they are, silently.

// 0 normal, 1 high, 2 real-time; any other value means normal.
void process_set_priority(int32_t level);
// 0 normal, 1 above normal, 2 highest, 3 time-critical; any other value means normal.
void thread_set_priority(PlatformThread* thread, int32_t level);
void current_thread_set_priority(int32_t level);

// Keeps [address, address + bytes) resident, so that touching it never waits for a page
// fault: while a device plays at the real-time process level, what the buffer switch reads.
// False, with nothing held, where the system refuses (a memory-lock limit, a working set it
// will not grow).
bool memory_lock(const void* address, size_t bytes);
void memory_unlock(const void* address, size_t bytes);

// The multimedia class scheduler (Windows): the calling thread joins its "Pro Audio" task
// at critical priority, and leaves it again on the same thread. nullptr where the system
// has none (Linux, or a Windows without avrt.dll).
struct ProAudioTask;
ProAudioTask* pro_audio_join();
void pro_audio_leave(ProAudioTask* task);

// ---------------------------------------------------------------------------------------
// The failure notice: tells the client, through the handle it gave as its window, that the
// device could not be re-opened after a reset.

void post_failure_notice(int64_t client_window);

// The client's side: an identifier to pass as its window, and a wait for the notice.
// Windows: a message-only window, waited on by the thread that created the listener.
// Elsewhere: the named event "zorvalin Client_Notice <identifier>", held by the listener.
struct FailureNoticeListener;

FailureNoticeListener* failure_notice_listen();
int64_t failure_notice_window(FailureNoticeListener* listener);
// True when a notice arrived within timeout_ms (< 0: for ever). Each notice answers once.
bool failure_notice_wait(FailureNoticeListener* listener, int32_t timeout_ms);
void failure_notice_close(FailureNoticeListener* listener);

// ---------------------------------------------------------------------------------------
// Processes (for the client library and the tests).

struct PlatformProcess;

// Starts program with the given arguments (argv-style, without the program itself,
// terminated by nullptr). environment, when given, holds "NAME=VALUE" entries (terminated
// by nullptr) that the child gets on top of this process's environment, replacing variables
// of the same name. nullptr on failure.
PlatformProcess* process_start(const char* program, const char* const* arguments,
                               const char* const* environment = nullptr);
// True when the process has ended within timeout_ms (< 0: for ever); exit_code then holds
// its exit code (on Linux 128 + the signal for a process ended by a signal).
bool process_wait(PlatformProcess* process, int32_t timeout_ms, int32_t* exit_code);
void process_kill(PlatformProcess* process);
uint32_t process_id(PlatformProcess* process);
// CPU time (user and system) the running process has used so far, in seconds; -1 when it
// cannot be read.
double process_cpu_seconds(PlatformProcess* process);
void process_close(PlatformProcess* process);
// The folder that holds the running executable, with a trailing separator.
bool executable_folder(char* path, size_t capacity);
uint32_t current_process_id();
// Ends the calling process at once with exit_code: no destructors, no library clean-up,
// nothing that could wait on a thread stuck inside a driver.
[[noreturn]] void process_exit_now(int32_t exit_code);

// A crash of this process (in a driver, say) ends it at once with the crash's code as its
// exit code: no error dialog, no debugger, nothing that waits for a person.
void crash_quietly();

// The value of an environment variable of this process; nullptr when it is not set.
const char* environment_value(const char* name);
// Sets (or, with nullptr, removes) an environment variable of this process, which the
// programs it starts afterwards inherit.
bool environment_set(const char* name, const char* value);

// The folder, with a trailing separator, of the module (the executable or a shared library)
// whose code holds address, with links resolved on Linux. On Windows the path is in the
// ANSI code page, as process_start takes it; false when it cannot be written there, cannot
// be found or does not fit in capacity.
bool module_folder(const void* address, char* folder, size_t capacity);
// True when path names a file, not a folder, that this process may start as a program.
bool program_file_exists(const char* path);

// Watching a process that is not our child: the server watches its client.
struct ProcessWatch;

// nullptr when no running process has that id.
ProcessWatch* process_watch_open(uint32_t process_id);
// True when the process has ended within timeout_ms (< 0: for ever); false on a time-out
// or after process_watch_cancel.
bool process_watch_wait(ProcessWatch* watch, int32_t timeout_ms);
// Makes a process_watch_wait in progress, or the next one, answer false. Any thread.
void process_watch_cancel(ProcessWatch* watch);
void process_watch_close(ProcessWatch* watch);

// Requests from outside to end this process (SIGTERM, SIGINT and SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break and closing the console on Windows) no longer end it at once: a thread takes
// them and ends the process in order. A request the process inherited as ignored, or held
// back (a player keeps the terminal's Ctrl-C from its server), stays so. One watch per
// process, opened before the process starts any thread.
struct TerminationWatch;

// nullptr when the requests cannot be taken; they then end the process as before.
TerminationWatch* termination_watch_open();
// True once a request has arrived within timeout_ms (< 0: for ever); false on a time-out
// or after termination_watch_cancel.
bool termination_watch_wait(TerminationWatch* watch, int32_t timeout_ms);
// Makes a termination_watch_wait in progress, or the next one, answer false. Any thread.
void termination_watch_cancel(TerminationWatch* watch);
// Requests end the process as before again; one that came and was not yet acted on may
// end it here.
void termination_watch_close(TerminationWatch* watch);
// Ends the process as the first request taken would have ended it unwatched, so that its
// parent sees the same end (on POSIX: killed by that signal).
[[noreturn]] void process_end_as_requested();

// ---------------------------------------------------------------------------------------
// The claim on a set of names: at most one live process holds the claim of a name. A
// process that dies gives its claim up with it, so what a dead holder leaves behind never
// stands in the way of the next one.

struct NameClaim;

enum class ClaimResult { taken, held_by_another, failed };

// Takes the claim of name for this process. held_by_another: a live process holds it;
// *holder then holds that process's id, or 0 when it cannot be known.
ClaimResult name_claim_take(const char* name, NameClaim** claim, uint32_t* holder);
// The id of the live process holding the claim of name; 0 when none does or it is unknown.
uint32_t name_claim_holder(const char* name);
// On the thread that took the claim (Windows ties it to that thread).
void name_claim_release(NameClaim* claim);

// ---------------------------------------------------------------------------------------
// Arithmetic the Windows API defines: a * b / c with a 64-bit intermediate, rounded to the
// nearest integer, halves away from zero. -1 when c is 0 or the result does not fit.

int32_t mul_div(int32_t a, int32_t b, int32_t c);

// Terminal and signals on POSIX systems.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace {

std::atomic<bool> stop_flag{false};
std::atomic<int> stop_signal{0};  // the first signal that asked for the stop
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

sigset_t mask_before_child_start;

void on_stop_signal(int signal) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal);
    stop_flag = true;
}

}  // namespace

void stop_request_watch() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool stop_requested() { return stop_flag; }

int stop_request_exit_code() {
    const int signal = stop_signal.load();
    return signal != 0 ? 128 + signal : 128 + SIGINT;
}

// A child inherits the blocked set: the server never sees the terminal's SIGINT, which
// reaches the whole foreground process group, and is quit by the player instead.
void child_start_section_begin() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &mask_before_child_start);
}

std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void child_start_section_end() { pthread_sigmask(SIG_SETMASK, &mask_before_child_start, nullptr); }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void standard_input_binary() {}

int32_t terminal_columns(std::FILE* stream) {
    winsize size {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

struct KeyInput {
    termios saved;
    char pending[8];
    size_t pending_count = 0;
};

KeyInput* keys_open() {
    // Only a terminal we own: a player in the background must not touch its settings.
    if (isatty(STDIN_FILENO) != 1 || tcgetpgrp(STDIN_FILENO) != getpgrp()) return nullptr;
    KeyInput* keys = new KeyInput();
    if (tcgetattr(STDIN_FILENO, &keys->saved) != 0) {
        delete keys;
        return nullptr;
    }
    termios raw = keys->saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    return keys;
}

// The key at the start of the pending bytes, and how many bytes it takes; 0 bytes when a
// sequence is still incomplete.
static Key decode_key(const char* bytes, size_t count, size_t& used) {
    used = 1;
    if (bytes[0] == ' ') return Key::pause;
    if (bytes[0] == 'q' || bytes[0] == 'Q') return Key::quit;
    if (bytes[0] != '\x1b') return Key::none;
    if (count < 3) {
        used = 0;
        return Key::none;
    }
    if (bytes[1] != '[' && bytes[1] != 'O') return Key::none;
    used = 3;
    if (bytes[2] == 'C') return Key::seek_forward;
    if (bytes[2] == 'D') return Key::seek_back;
    return Key::none;
}

Key keys_poll(KeyInput* keys) {
    if (keys == nullptr) return Key::none;
    const size_t room = sizeof keys->pending - keys->pending_count;
    const ssize_t got = read(STDIN_FILENO, keys->pending + keys->pending_count, room);
    if (got > 0) keys->pending_count += static_cast<size_t>(got);
    while (keys->pending_count > 0) {
        size_t used = 0;
        const Key key = decode_key(keys->pending, keys->pending_count, used);
        if (used == 0) {
            // A lone Escape never completes: drop it once the buffer is full.
            if (keys->pending_count < sizeof keys->pending) return Key::none;
            used = 1;
        }
        keys->pending_count -= used;
        std::memmove(keys->pending, keys->pending + used, keys->pending_count);
        if (key != Key::none) return key;
    }
    return Key::none;
}

void keys_close(KeyInput* keys) {
    if (keys == nullptr) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys->saved);
    delete keys;
}

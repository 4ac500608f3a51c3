// Console and Ctrl-C on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>

#include "terminal.h"

namespace {

std::atomic<bool> stop_flag{false};

// Runs on a thread of its own. For a closing console the process ends when this returns,
// so it gives the player's main loop time to quit the server first.
BOOL WINAPI on_console_event(DWORD event) {
    stop_flag = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(5000);
    }
    return TRUE;
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

void stop_request_watch() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool stop_requested() { return stop_flag; }

int stop_request_exit_code() { return 130; }  // as POSIX shells count Ctrl-C

// The server is a windowless program with no console: Ctrl-C never reaches it.
void child_start_section_begin() {}
void child_start_section_end() {}

std::string environment_text(const char* name) {
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

bool is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

void standard_input_binary() { _setmode(_fileno(stdin), _O_BINARY); }

int32_t terminal_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle_of(stream), &info) == 0) return 80;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

struct KeyInput {
    HANDLE input;
};

KeyInput* keys_open() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) return nullptr;
    return new KeyInput{input};
}

Key keys_poll(KeyInput* keys) {
    if (keys == nullptr) return Key::none;
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(keys->input, &waiting) != 0 && waiting > 0) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (ReadConsoleInputW(keys->input, &record, 1, &read) == 0 || read == 0) break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        switch (record.Event.KeyEvent.wVirtualKeyCode) {
            case VK_SPACE: return Key::pause;
            case VK_LEFT: return Key::seek_back;
            case VK_RIGHT: return Key::seek_forward;
            case 'Q': return Key::quit;
            default: break;
        }
    }
    return Key::none;
}

void keys_close(KeyInput* keys) { delete keys; }

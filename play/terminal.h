// What the player needs from the terminal and the operating system's signals: the stop
// request of Ctrl-C, keys, and whether the output is a terminal. Implemented once per
// system (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Ctrl-C (and on POSIX a termination request or hang-up) sets the stop request instead of
// ending the process. Installed once; stop_requested may be asked from any thread.
void stop_request_watch();
bool stop_requested();
// The exit code of a player stopped that way, as shells count the signal: 130 for Ctrl-C,
// 143 for a termination request, 129 for a hang-up (130 where no signal is known).
int stop_request_exit_code();

// Around the start of the server: the server is stopped by the player, never directly by a
// Ctrl-C meant for the player, so a child started in between does not take the terminal's
// interrupt (on POSIX the interrupt is held back in the child; the player gets its own as
// soon as the section ends).
void child_start_section_begin();
void child_start_section_end();

// The value of an environment variable, "" when unset. (On Windows the process's own
// environment block, which SetEnvironmentVariable changes and getenv does not see.)
std::string environment_text(const char* name);

bool is_terminal(std::FILE* stream);
// Standard input as bytes, untranslated (Windows translates line ends in text mode).
void standard_input_binary();
// Columns of the terminal the stream writes to; 80 when unknown.
int32_t terminal_columns(std::FILE* stream);

enum class Key { none, pause, seek_back, seek_forward, quit };

// Key input from the terminal, when standard input is one in the foreground; otherwise
// keys_open answers nullptr and there are no keys. keys_close restores the terminal.
struct KeyInput;
KeyInput* keys_open();
Key keys_poll(KeyInput* keys);  // never blocks
void keys_close(KeyInput* keys);

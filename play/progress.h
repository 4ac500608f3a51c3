// The player's progress output: a live line redrawn in place on a terminal, plain lines
// now and then otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ProgressInfo {
    std::string name;
    int32_t file_number = 1;
    int32_t file_count = 1;
    int64_t position_ms = 0;
    int64_t duration_ms = 0;
    int64_t written_ms = 0;
    int32_t latency_ms = 0;
    bool paused = false;
    int32_t restarts = 0;  // servers started again after a crash while playing
    int64_t underrun_frames = 0;  // silence the device played for want of audio
};

// "m:ss.t" below an hour, "h:mm:ss" from an hour on; negative times show as 0.
std::string format_clock(int64_t ms);
// The line without a bar, as plain output shows it.
std::string progress_text(const ProgressInfo& info);
// The live line: the text and a bar, fitted into columns - 1 characters by shortening the
// name.
std::string progress_bar_line(const ProgressInfo& info, int32_t columns);

struct ProgressDisplay {
    std::FILE* out = nullptr;
    bool live = false;   // a terminal: one line redrawn in place
    bool quiet = false;
    int32_t columns = 80;
    size_t shown_length = 0;  // of the live line on screen; 0 when none is
    int64_t last_shown_ms = -1;
};

// The steady clock in milliseconds: what the player times its displays and waits by.
int64_t now_ms();

// Shows the progress when it is due (live: every 100 ms; plain: every 5 s) or forced.
void progress_show(ProgressDisplay& display, const ProgressInfo& info, int64_t now_ms, bool force);
// Ends a live line on screen, so that the next text starts on a line of its own.
void progress_end_line(ProgressDisplay& display);

/*
 * Formats playback progress as text and writes it to a stream, at most once per interval unless
 * forced. progress_show picks the form: plain mode prints the whole text on a new line, live mode
 * has progress_bar_line fit text and bar to the terminal and redraws over the previous line.
 * ProgressDisplay carries the state between calls, namely when something was last shown and how
 * many characters are on screen. Other output must call progress_end_line first, or it continues
 * on the live line.
 */
#include "progress.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int32_t bar_width = 20;
constexpr size_t shortest_name = 8 + 3;  // characters kept, and the dots
constexpr int64_t live_interval_ms = 100;
constexpr int64_t plain_interval_ms = 5000;

std::string progress_text_named(const ProgressInfo& info, const std::string& name) {
    std::string text = "[" + std::to_string(info.file_number) + "/" +
                       std::to_string(info.file_count) + "] " + name + "  " +
                       format_clock(info.position_ms) +
                       (info.duration_ms < 0 ? std::string() : " / " + format_clock(info.duration_ms)) +
                       "  written " + format_clock(info.written_ms) + "  latency " +
                       std::to_string(info.latency_ms) + " ms";
    if (info.paused) text += "  paused";
    if (info.underrun_frames > 0) text += "  underruns " + std::to_string(info.underrun_frames);
    if (info.restarts > 0) text += "  driver crashed, restarted (" + std::to_string(info.restarts) + ")";
    return text;
}

// A quarter of the way, 45000 of 180000 ms, fills 45000 * 20 / 180000 = 5 of 20 cells. An unknown
// or zero duration gives an empty bar, and the clamp holds a position past the end at 20.
std::string bar(const ProgressInfo& info) {
    int64_t filled = 0;
    if (info.duration_ms > 0) {
        filled = std::clamp<int64_t>(info.position_ms * bar_width / info.duration_ms, 0, bar_width);
    }
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(bar_width - filled), '-') + "]";
}

}  // namespace

// Digits are cut, not rounded: 83456 ms gives "1:23.4", and 3725000 ms gives "1:02:05".
std::string format_clock(int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    char text[32];
    const int64_t seconds = ms / 1000;
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60), static_cast<long long>(ms % 1000 / 100));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string progress_text(const ProgressInfo& info) { return progress_text_named(info, info.name); }

// The name shortened so that the line fits limit; empty when even a short name does not.
std::string fitted(const ProgressInfo& info, const std::string& tail, size_t limit) {
    const std::string full = progress_text(info) + tail;
    if (full.size() <= limit) return full;
    const size_t excess = full.size() - limit;
    // At least 8 characters of the name must remain, which also keeps the unsigned subtraction
    // below from wrapping. With an excess of 11, a name of 30 keeps 16 characters plus three dots,
    // 19 in all, exactly 11 fewer.
    if (info.name.size() < excess + shortest_name) return "";
    const std::string name = info.name.substr(0, info.name.size() - excess - 3) + "...";
    return progress_text_named(info, name) + tail;
}

std::string progress_bar_line(const ProgressInfo& info, int32_t columns) {
    // One column stays free, since filling the last one can make a terminal wrap and break the
    // redraw. The minimum of 1 keeps the cast from a negative number.
    const size_t limit = static_cast<size_t>(std::max(columns - 1, 1));
    // The bar goes first when room is short, then the name shrinks; a terminal too narrow
    // for that gets the line cut.
    std::string line = fitted(info, "  " + bar(info), limit);
    if (line.empty()) line = fitted(info, "", limit);
    if (line.empty()) line = progress_text(info).substr(0, limit);
    return line;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void progress_show(ProgressDisplay& display, const ProgressInfo& info, int64_t now_ms, bool force) {
    if (display.quiet || display.out == nullptr) return;
    const int64_t interval = display.live ? live_interval_ms : plain_interval_ms;
    // The initial last_shown_ms of -1 lets the first call through. A forced display also restarts
    // the interval.
    if (!force && display.last_shown_ms >= 0 && now_ms - display.last_shown_ms < interval) return;
    display.last_shown_ms = now_ms;
    if (!display.live) {
        std::fprintf(display.out, "%s\n", progress_text(info).c_str());
        std::fflush(display.out);
        return;
    }
    const std::string line = progress_bar_line(info, display.columns);
    // Spaces over what is left of a longer line before it.
    const size_t blank = display.shown_length > line.size() ? display.shown_length - line.size() : 0;
    std::fprintf(display.out, "\r%s%s", line.c_str(), std::string(blank, ' ').c_str());
    std::fflush(display.out);
    // The blanks count as well, so this stays at the longest line drawn until progress_end_line
    // resets it.
    display.shown_length = line.size() + blank;
}

void progress_end_line(ProgressDisplay& display) {
    // Plain output leaves shown_length at 0, so the call does nothing there.
    if (display.shown_length == 0) return;
    std::fprintf(display.out, "\n");
    std::fflush(display.out);
    display.shown_length = 0;
}

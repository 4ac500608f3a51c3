#include "playback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "stream_open.h"

namespace {

constexpr uint32_t idle_sleep_ms = 5;
constexpr int64_t stall_limit_ms = 10000;
constexpr int32_t seek_step_ms = 5000;
constexpr int32_t batch_ms = 50;
// A driver that crashes this often is not worth another start.
constexpr size_t crashes_to_give_up = 3;
constexpr int64_t crash_window_ms = 60000;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// server_gone: the server process has ended under a call.
enum class Step { going, done, stopped, quit, failed, server_gone };

// One source played as one stream.
struct StreamPlay {
    PlaybackSetup& setup;
    AudioSource& source;
    int32_t file_number;
    int32_t file_count;
    int32_t frame_bytes;
    int64_t batch_frames;
    std::vector<uint8_t> batch;
    bool paused = false;
    bool all_written = false;
    int64_t end_written_ms = 0;  // the written time when the source ran out
    int32_t last_position = -1;
    int64_t last_activity_ms = 0;
    int64_t source_frame = 0;  // the next frame the source will read
};

// -1 for a stream whose length is unknown.
int64_t duration_ms(const AudioFormat& format) {
    if (format.frames < 0) return -1;
    return format.rate > 0 ? format.frames * 1000 / format.rate : 0;
}

void show_progress(StreamPlay& play, int64_t position, int64_t written, bool force) {
    ProgressInfo info;
    info.name = play.source.name;
    info.file_number = play.file_number;
    info.file_count = play.file_count;
    info.position_ms = position;
    info.duration_ms = duration_ms(play.source.format);
    // Silence written behind the end of a stream is no part of it.
    info.written_ms = play.all_written ? std::min<int64_t>(written, play.end_written_ms) : written;
    // What the listener waits for: what is written and not yet heard. (The open's answer
    // counts a resampler's fixed allowance, which is no measure of it.)
    info.latency_ms = static_cast<int32_t>(std::max<int64_t>(info.written_ms - position, 0));
    info.paused = play.paused;
    info.restarts = play.setup.restarts;
    progress_show(*play.setup.display, info, now_ms(), force);
}

void seek_to(StreamPlay& play, int64_t target) {
    client_seek(play.setup.client, static_cast<int32_t>(target));
    // The server counts the written bytes from the same frame: rate x ms / 1000, truncated.
    const int64_t frame = target * play.source.format.rate / 1000;
    if (!play.source.seek(play.source.state, frame)) {
        report(play.setup, play.source.name + ": cannot seek to " + format_clock(target));
        return;
    }
    play.source_frame = frame;
    play.all_written = false;
}

void seek_by(StreamPlay& play, int32_t step_ms) {
    if (play.source.format.frames < 0) {
        report(play.setup, play.source.name + ": a stream cannot seek");
        return;
    }
    const int64_t position = std::max(client_play_position(play.setup.client), 0);
    seek_to(play, std::clamp<int64_t>(position + step_ms, 0, duration_ms(play.source.format)));
}

// Answers true for the key that quits.
bool handle_key(StreamPlay& play, Key key) {
    switch (key) {
        case Key::pause:
            play.paused = !play.paused;
            client_pause(play.setup.client, play.paused);
            break;
        case Key::seek_back: seek_by(play, -seek_step_ms); break;
        case Key::seek_forward: seek_by(play, seek_step_ms); break;
        case Key::quit: return true;
        case Key::none: break;
    }
    return false;
}

// Writes the next batch the server has room for. wrote tells whether anything was sent.
Step feed(StreamPlay& play, bool& wrote) {
    ZorvalinClient* client = play.setup.client;
    const int32_t room = client_writable_bytes(client);
    if (room == client_no_answer) return Step::server_gone;
    const int64_t frames = std::min<int64_t>(room / play.frame_bytes, play.batch_frames);
    if (frames <= 0) return Step::going;
    const int64_t got = play.source.read(play.source.state, play.batch.data(), frames);
    if (got < 0) {
        report(play.setup, play.source.name + ": read error");
        return Step::failed;
    }
    if (got == 0) {
        const AudioFormat& format = play.source.format;
        if (play.source_frame < format.frames) {
            report(play.setup, "warning: " + play.source.name + ": the file ends early, at " +
                                   format_clock(play.source_frame * 1000 / format.rate) +
                                   " of " + format_clock(duration_ms(format)));
            play.source_frame = format.frames;  // said once
        }
        play.all_written = true;
        play.end_written_ms = client_written_time(client);
        return Step::going;
    }
    play.source_frame += got;
    const int32_t result = client_write(client, play.batch.data(), static_cast<int32_t>(got * play.frame_bytes));
    if (result == client_no_answer) {
        // What the read took is lost with the server; the restart seeks back to what played.
        return Step::server_gone;
    }
    if (result != 0) {
        report(play.setup, "the server has closed the stream: the device failed");
        return Step::failed;
    }
    wrote = true;
    return Step::going;
}

// Waits, one look per call, until what was written has been played.
Step finish(StreamPlay& play, int32_t position, bool& wrote) {
    ZorvalinClient* client = play.setup.client;
    // Asking for room also lets the server carry out a reset the driver asked for.
    const int32_t room = client_writable_bytes(client);
    if (room == client_no_answer) return Step::server_gone;
    if (!play.setup.options->keep_device_open) {
        const int32_t playing = client_is_playing(client);
        if (playing == client_no_answer) return Step::server_gone;
        return playing == 0 ? Step::done : Step::going;
    }
    // With the device kept open the server leaves the drain to us. Silence behind the last
    // frames starts a driver that a stream shorter than the ring never started, and pushes
    // out what a resampler still holds; it is cut off once the stream's end has played.
    if (position >= play.end_written_ms) return Step::done;
    const int64_t frames = std::min<int64_t>(room / play.frame_bytes, play.batch_frames);
    if (frames > 0) {
        const uint8_t silence = play.source.format.bits == 8 ? 0x80 : 0x00;
        std::memset(play.batch.data(), silence, static_cast<size_t>(frames * play.frame_bytes));
        if (client_write(client, play.batch.data(), static_cast<int32_t>(frames * play.frame_bytes)) == 0)
            wrote = true;
    }
    return Step::going;
}

// True when the device has not moved for too long while it should.
bool stalled(StreamPlay& play, int32_t position, bool wrote) {
    const int64_t now = now_ms();
    if (play.paused || position != play.last_position || (wrote && !play.all_written)) {
        play.last_position = position;
        play.last_activity_ms = now;
        return false;
    }
    return now - play.last_activity_ms > stall_limit_ms;
}

// After the server died under a stream: a fresh server, the stream opened again, and
// playback going on from the last position the old server reported.
Step resume_after_crash(StreamPlay& play) {
    if (!restart_server(play.setup)) return Step::failed;
    const AudioFormat& format = play.source.format;
    const int32_t latency =
        client_open_stream(play.setup.client, format.rate, format.bits, format.channels);
    if (latency < 0) {
        report(play.setup, "the stream could not be opened again after the restart");
        return Step::failed;
    }
    // A stream goes on from where it is: what the dead server held is lost.
    if (format.frames >= 0) seek_to(play, std::clamp<int64_t>(play.last_position, 0, duration_ms(format)));
    if (play.paused) client_pause(play.setup.client, true);
    play.last_activity_ms = now_ms();
    return Step::going;
}

// Plays one stream to its end; with continues_gaplessly it returns as soon as everything
// is written, and the next stream plays on behind what is queued.
Step play_stream(StreamPlay& play, bool continues_gaplessly) {
    PlaybackSetup& setup = play.setup;
    play.last_activity_ms = now_ms();
    for (;;) {
        if (stop_requested()) return Step::stopped;
        if (handle_key(play, keys_poll(setup.keys))) return Step::quit;
        if (client_wait_failure_notice(setup.client, 0)) {
            report(setup, "the device failed and could not be opened again");
            return Step::failed;
        }
        const int32_t position = client_play_position(setup.client);
        const int32_t written = client_written_time(setup.client);
        Step step = Step::going;
        if (position == client_no_answer || written == client_no_answer) {
            step = Step::server_gone;
        } else {
            show_progress(play, position, written, false);
        }

        bool wrote = false;
        if (step == Step::going && !play.all_written) step = feed(play, wrote);
        if (step == Step::going && play.all_written) {
            if (continues_gaplessly) return Step::done;
            step = finish(play, position, wrote);
        }
        if (step == Step::server_gone) {
            step = resume_after_crash(play);
            if (step != Step::going) return step;
            continue;
        }
        if (step == Step::done) {
            show_progress(play, std::min<int64_t>(position, play.end_written_ms), written, true);
            return step;
        }
        if (step != Step::going) return step;
        if (stalled(play, position, wrote)) {
            report(setup, "playback stalled: the device has not advanced for 10 s");
            return Step::failed;
        }
        if (!wrote) sleep_ms(idle_sleep_ms);
    }
}

bool continues_format(const AudioFormat& a, const AudioFormat& b) {
    return a.rate == b.rate && a.channels == b.channels;
}

}  // namespace

std::string describe_format(const AudioFormat& format) {
    const int32_t bits = format.bits < 0 ? -format.bits : format.bits;
    return std::to_string(format.rate) + " Hz, " + std::to_string(bits) +
           (format.bits < 0 ? "-bit float, " : "-bit, ") + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}

bool open_queued_source(const QueuedSource& queued, const PlayerOptions& options,
                        AudioSource& source, std::string& problem) {
    if (queued.path.empty()) {
        open_demo_signal(options.demo_rate, source);
        return true;
    }
    if (queued.standard_input != nullptr) {
        source = *queued.standard_input;
        *queued.standard_input = AudioSource{};
        return true;
    }
    return open_audio_file(queued.path, source, problem);
}

std::string describe_server_end(int32_t exit_code) {
    const uint32_t code = static_cast<uint32_t>(exit_code);
    char text[48];
    if (code >= 0xC0000000u) {
        std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
    } else if (exit_code > 128 && exit_code < 128 + 64) {
        std::snprintf(text, sizeof text, "signal %d", exit_code - 128);
    } else {
        std::snprintf(text, sizeof text, "exit code %d", exit_code);
    }
    return text;
}

void report(PlaybackSetup& setup, const std::string& message) {
    progress_end_line(*setup.display);
    std::fprintf(setup.err, "zorvalin-play: %s\n", message.c_str());
    std::fflush(setup.err);
}

bool restart_server(PlaybackSetup& setup) {
    int32_t exit_code = 0;
    const std::string why = "the server ended unexpectedly (" +
                            (client_server_ended(setup.client, &exit_code)
                                 ? describe_server_end(exit_code)
                                 : std::string("it does not answer")) + ")";
    if (!setup.options->restart || setup.restart.start == nullptr) {
        report(setup, why);
        return false;
    }
    const int64_t now = now_ms();
    std::vector<int64_t>& crashes = setup.crash_times_ms;
    crashes.erase(std::remove_if(crashes.begin(), crashes.end(),
                                 [&](int64_t at) { return now - at >= crash_window_ms; }),
                  crashes.end());
    crashes.push_back(now);
    if (crashes.size() >= crashes_to_give_up) {
        report(setup, why + "; the driver crashed " + std::to_string(crashes.size()) +
                          " times within 60 s: giving up");
        return false;
    }
    std::string problem;
    ZorvalinClient* fresh = setup.restart.start(setup.restart.context, problem);
    if (fresh == nullptr) {
        report(setup, why + " and could not be started again: " + problem);
        return false;
    }
    client_abandon(setup.client);
    setup.client = fresh;
    setup.restarts += 1;
    report(setup, why + ": driver crashed, restarted (" + std::to_string(setup.restarts) + ")");
    return true;
}

PlaybackOutcome play_queue(PlaybackSetup& setup, const std::vector<QueuedSource>& queue) {
    const PlayerOptions& options = *setup.options;
    const int32_t count = static_cast<int32_t>(queue.size());
    for (int32_t i = 0; i < count; ++i) {
        AudioSource source;
        std::string problem;
        if (!open_queued_source(queue[i], options, source, problem)) {
            report(setup, queue[i].path + ": " + problem + "; it is skipped");
            setup.some_failed = true;
            continue;
        }
        // A downmix replaces the source's format by its mix's.
        const AudioFormat file_format = source.format;
        const AudioFormat& format = source.format;
        const int32_t latency = open_source_stream(setup, source);
        if (latency < 0) {
            close_audio_source(source);
            return PlaybackOutcome::failed;
        }
        if (!setup.display->quiet) {
            progress_end_line(*setup.display);
            const int64_t duration = duration_ms(file_format);
            std::fprintf(setup.display->out, "Playing [%d/%d] %s: %s, %s\n", i + 1, count,
                         source.name.c_str(), describe_format(file_format).c_str(),
                         duration < 0 ? "length unknown" : format_clock(duration).c_str());
            std::fflush(setup.display->out);
        }
        if (!source.warning.empty()) report(setup, "warning: " + source.name + ": " + source.warning);

        StreamPlay play{setup, source, i + 1, count, format.frame_bytes(),
                        std::max<int64_t>(format.rate * batch_ms / 1000, 256), {}};
        play.batch.resize(static_cast<size_t>(play.batch_frames * play.frame_bytes));
        const bool has_next = i + 1 < count;
        const bool gapless = options.keep_device_open && has_next &&
                             continues_format(file_format, queue[i + 1].format);
        const Step step = play_stream(play, gapless);
        close_audio_source(source);
        if (step != Step::done) {
            progress_end_line(*setup.display);
            client_end_stream(setup.client, false);
            if (step == Step::stopped) return PlaybackOutcome::stopped;
            return step == Step::quit ? PlaybackOutcome::quit : PlaybackOutcome::failed;
        }
        client_end_stream(setup.client, options.keep_device_open && has_next);
    }
    progress_end_line(*setup.display);
    return PlaybackOutcome::finished;
}

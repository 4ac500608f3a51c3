#include "stream_play.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>


namespace {

constexpr int64_t stall_limit_ms = 10000;
// The position, the written time and the underruns are asked as often as the progress
// line changes; the writes follow the rings, through the library's pacing.
constexpr int64_t look_interval_ms = 100;
constexpr int32_t feed_wait_ms = 20;
constexpr int32_t seek_step_ms = 5000;
constexpr int32_t batch_ms = 50;
// How long one look at the drain may wait, so that keys and the progress line stay live.
constexpr int32_t drain_step_ms = 50;

// server_gone: the server process has ended under a call.
enum class Step { going, done, stopped, quit, failed, server_gone };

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
    // The last look at the server, and when the next one is due.
    int32_t position = 0;
    int32_t written = 0;
    int64_t underrun_frames = 0;
    // What the listener waits for: the most written and not yet heard at any look so far;
    // -1 until something has been written.
    int64_t latency_ms = -1;
    int64_t next_look_ms = 0;
    bool wrote_since_look = false;
};

ZorvalinClient* client_of(const StreamPlay& play) { return play.setup.session->client; }

void report(StreamPlay& play, const std::string& message) { session_report(*play.setup.session, message); }

// -1 for a stream whose length is unknown.
int64_t duration_ms(const AudioFormat& format) {
    if (format.frames < 0) return -1;
    return format.rate > 0 ? format.frames * 1000 / format.rate : 0;
}

void show_progress(StreamPlay& play, int64_t position, int64_t written, bool force) {
    // (The underruns come from the last look.)
    // Silence the drain writes behind the end of a stream is no part of it.
    const int64_t stream_written = play.all_written ? std::min<int64_t>(written, play.end_written_ms) : written;
    // The queue is at its fullest while the stream is fed and empty once it has drained, so
    // the line keeps the most it has seen, not what this look sees. (The open's answer
    // counts a resampler's fixed allowance, which is no measure of it.)
    if (stream_written > 0) {
        play.latency_ms = std::max(play.latency_ms, stream_written - std::max<int64_t>(position, 0));
    }
    // Nothing to tell before the first write; off a terminal the first line would otherwise
    // stand for seconds with a latency of 0.
    if (play.latency_ms < 0 && !force) return;
    ProgressInfo info;
    info.name = play.source.name;
    info.file_number = play.file_number;
    info.file_count = play.file_count;
    info.position_ms = position;
    info.duration_ms = duration_ms(play.source.format);
    info.written_ms = stream_written;
    info.latency_ms = static_cast<int32_t>(std::max<int64_t>(play.latency_ms, 0));
    info.paused = play.paused;
    info.restarts = play.setup.session->restarts;
    info.underrun_frames = play.underrun_frames;
    progress_show(*play.setup.session->display, info, now_ms(), force);
}

void seek_to(StreamPlay& play, int64_t target) {
    zorvalin_seek(client_of(play), static_cast<int32_t>(target));
    // The server counts the written bytes from the same frame: rate x ms / 1000, truncated.
    const int64_t frame = target * play.source.format.rate / 1000;
    if (!play.source.seek(play.source.state, frame)) {
        report(play, play.source.name + ": cannot seek to " + format_clock(target));
        return;
    }
    play.source_frame = frame;
    play.all_written = false;
}

void seek_by(StreamPlay& play, int32_t step_ms) {
    if (play.source.format.frames < 0) {
        report(play, play.source.name + ": a stream cannot seek");
        return;
    }
    const int64_t position = std::max(zorvalin_play_position_ms(client_of(play)), 0);
    seek_to(play, std::clamp<int64_t>(position + step_ms, 0, duration_ms(play.source.format)));
}

// Answers true for the key that quits.
bool handle_key(StreamPlay& play, Key key) {
    switch (key) {
        case Key::pause:
            play.paused = !play.paused;
            zorvalin_pause(client_of(play), play.paused ? 1 : 0);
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
    ZorvalinClient* client = client_of(play);
    // Back when a batch fits, or when the rings are half empty, whichever comes first.
    const int32_t room = zorvalin_wait_writable(
        client, static_cast<int32_t>(play.batch_frames * play.frame_bytes), feed_wait_ms);
    if (room == ZORVALIN_NO_ANSWER) return Step::server_gone;
    const int64_t frames = std::min<int64_t>(room / play.frame_bytes, play.batch_frames);
    if (frames <= 0) return Step::going;
    const int64_t got = play.source.read(play.source.state, play.batch.data(), frames);
    if (got < 0) {
        report(play, play.source.name + ": read error");
        return Step::failed;
    }
    if (got == 0) {
        const AudioFormat& format = play.source.format;
        if (play.source_frame < format.frames) {
            report(play, "warning: " + play.source.name + ": the file ends early, at " +
                             format_clock(play.source_frame * 1000 / format.rate) + " of " +
                             format_clock(duration_ms(format)));
            play.source_frame = format.frames;  // said once
        }
        play.all_written = true;
        play.end_written_ms = zorvalin_written_time_ms(client);
        return Step::going;
    }
    play.source_frame += got;
    const int32_t result = zorvalin_write(client, play.batch.data(), static_cast<int32_t>(got * play.frame_bytes));
    if (result == ZORVALIN_NO_ANSWER) return Step::server_gone;
    // The server was restarted instead: the batch is read again after the seek back.
    if (result == ZORVALIN_RESTARTED) return Step::going;
    if (result != 0) {
        report(play, "the server has closed the stream: the device failed");
        return Step::failed;
    }
    wrote = true;
    return Step::going;
}

// One look at the drain: done once everything written has been played.
Step finish(StreamPlay& play) {
    ZorvalinClient* client = client_of(play);
    // Asking for room also lets the server carry out a reset the driver asked for.
    if (zorvalin_writable_bytes(client) == ZORVALIN_NO_ANSWER) return Step::server_gone;
    // Paused, nothing drains: a look now and then, for the keys.
    if (play.paused) std::this_thread::sleep_for(std::chrono::milliseconds(feed_wait_ms));
    const int32_t drained = zorvalin_drain(client, play.paused ? 0 : drain_step_ms);
    if (drained == ZORVALIN_NO_ANSWER) return Step::server_gone;
    return drained == 0 ? Step::done : Step::going;
}

// Why the server's re-open of the device after a reset failed, as it recorded it; empty
// when it cannot tell. A driver that would not start again says why in its own words.
std::string reopen_failure(StreamPlay& play) {
    ZorvalinOpenFailure failure{};
    if (zorvalin_open_failure(client_of(play), &failure) != 0 || failure.reason == ZORVALIN_OPEN_OK) return "";
    if (failure.reason == ZORVALIN_OPEN_DRIVER_NOT_STARTED && failure.driver_message[0] != '\0') {
        return std::string(failure.driver_message, strnlen(failure.driver_message, sizeof failure.driver_message));
    }
    char text[256];
    zorvalin_open_failure_text(&failure, text, sizeof text);
    return text;
}

// True when the device has not moved for too long while it should.
bool stalled(StreamPlay& play, int32_t position, bool wrote) {
    const int64_t now = now_ms();
    if (play.paused || position != play.last_position || wrote) {
        play.last_position = position;
        play.last_activity_ms = now;
        return false;
    }
    return now - play.last_activity_ms > stall_limit_ms;
}

// Asks the server where the stream is and shows it; server_gone when it does not answer.
Step look(StreamPlay& play, bool force) {
    ZorvalinClient* client = client_of(play);
    const int32_t position = zorvalin_play_position_ms(client);
    const int32_t written = zorvalin_written_time_ms(client);
    const int64_t underruns = zorvalin_underrun_frames(client);
    if (position == ZORVALIN_NO_ANSWER || written == ZORVALIN_NO_ANSWER ||
        underruns == ZORVALIN_NO_ANSWER) {
        return Step::server_gone;
    }
    // A restart answered in place of one of them: the next look tells.
    if (position == ZORVALIN_RESTARTED || written == ZORVALIN_RESTARTED ||
        underruns == ZORVALIN_RESTARTED) {
        return Step::going;
    }
    play.position = position;
    play.written = written;
    if (underruns >= 0) play.underrun_frames = underruns;  // an older server cannot tell
    play.next_look_ms = now_ms() + look_interval_ms;
    const int64_t shown = force ? std::min<int64_t>(std::max(position, 0), play.end_written_ms) : position;
    show_progress(play, shown, written, force);
    return Step::going;
}

// After the library restarted a server that died under the stream (and opened the stream
// again where the writes were): playback goes back to the last position the old server
// reported, so that what the dead server held is heard after all.
void resume_after_restart(StreamPlay& play) {
    ServerSession& session = *play.setup.session;
    if (!session_note_restarts(session)) return;
    const AudioFormat& format = play.source.format;
    if (format.frames >= 0) seek_to(play, std::clamp<int64_t>(play.last_position, 0, duration_ms(format)));
    if (play.paused) zorvalin_pause(session.client, 1);
    play.last_activity_ms = now_ms();
}

Step play_steps(StreamPlay& play, bool continues_gaplessly) {
    PlaybackSetup& setup = play.setup;
    play.last_activity_ms = now_ms();
    for (;;) {
        if (stop_requested()) return Step::stopped;
        if (handle_key(play, keys_poll(setup.keys))) return Step::quit;
        if (zorvalin_wait_failure_notice(client_of(play), 0) != 0) {
            const std::string why = reopen_failure(play);
            report(play, "the device failed and could not be opened again" + (why.empty() ? "" : ": " + why));
            return Step::failed;
        }
        Step step = Step::going;
        if (now_ms() >= play.next_look_ms) {
            step = look(play, false);
            if (step == Step::going && stalled(play, play.position, play.wrote_since_look)) {
                report(play, "playback stalled: the device has not advanced for 10 s");
                return Step::failed;
            }
            play.wrote_since_look = false;
        }

        bool wrote = false;
        if (step == Step::going && !play.all_written) step = feed(play, wrote);
        if (step == Step::going && play.all_written) {
            if (continues_gaplessly) return Step::done;
            step = finish(play);
        }
        play.wrote_since_look = play.wrote_since_look || wrote;
        if (step == Step::server_gone) {
            session_restart(*setup.session);  // says why it was not restarted
            return Step::failed;
        }
        resume_after_restart(play);
        if (step == Step::done) {
            // The last line: where the stream ended, with its underruns.
            if (look(play, true) == Step::server_gone) return Step::done;
            return step;
        }
        if (step != Step::going) return step;
    }
}

}  // namespace

StreamEnd play_stream(PlaybackSetup& setup, AudioSource& source, int32_t file_number,
                      int32_t file_count, bool continues_gaplessly) {
    const AudioFormat& format = source.format;
    StreamPlay play{setup, source, file_number, file_count, format.frame_bytes(),
                    std::max<int64_t>(format.rate * batch_ms / 1000, 256), {}};
    play.batch.resize(static_cast<size_t>(play.batch_frames * play.frame_bytes));
    switch (play_steps(play, continues_gaplessly)) {
        case Step::done: return StreamEnd::played;
        case Step::stopped: return StreamEnd::stopped;
        case Step::quit: return StreamEnd::quit;
        default: return StreamEnd::failed;
    }
}

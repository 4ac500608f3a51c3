/*
 * Plays the queue in order, each entry as a stream of its own. For every entry play_queue opens
 * the source, opens a stream for it, announces it, plays it, closes the source and ends the
 * stream. An entry that cannot be opened is skipped and noted in the setup, while a stream that
 * cannot be opened or played ends the whole queue.
 */
#include "playback.h"

#include <algorithm>
#include <cstdio>

#include "stream_open.h"
#include "stream_play.h"

namespace {

// Whether b can follow a on the running device without a gap: the same channels, and the
// same rate unless the device runs at the fixed resampling rate whatever the file's.
bool continues_format(const PlayerOptions& options, const AudioFormat& a, const AudioFormat& b) {
    // With resampling on, a 44100 Hz file followed by one at 48000 Hz continues; a change in the
    // channel count never does.
    return a.channels == b.channels && (a.rate == b.rate || options.resample);
}

// Opens a queued source (a file, or the demonstration signal at the options' rate).
bool open_queued_source(const QueuedSource& queued, const PlayerOptions& options,
                        AudioSource& source, std::string& problem) {
    if (queued.path.empty()) {
        open_demo_signal(options.demo_rate, source);
        return true;
    }
    if (queued.standard_input != nullptr) {
        // Ownership moves to the stream. The shared source is emptied so that run_player's closing
        // call does not meet the same state again.
        source = *queued.standard_input;
        *queued.standard_input = AudioSource{};
        return true;
    }
    return open_audio_file(queued.path, source, problem);
}

void announce(const PlaybackSetup& setup, const AudioSource& source, const AudioFormat& file_format,
              int32_t number, int32_t count) {
    ProgressDisplay& display = *setup.session->display;
    if (display.quiet) return;
    progress_end_line(display);
    // 441000 frames at 44100 Hz give 10000 ms; an unknown length or rate gives -1 and is printed
    // as such.
    const int64_t duration = file_format.frames < 0 || file_format.rate <= 0
                                 ? -1
                                 : file_format.frames * 1000 / file_format.rate;
    std::fprintf(display.out, "Playing [%d/%d] %s: %s, %s\n", number, count, source.name.c_str(),
                 describe_format(file_format).c_str(),
                 duration < 0 ? "length unknown" : format_clock(duration).c_str());
    std::fflush(display.out);
}

}  // namespace

PlaybackOutcome play_queue(PlaybackSetup& setup, const std::vector<QueuedSource>& queue) {
    const PlayerOptions& options = *setup.options;
    ServerSession& session = *setup.session;
    const int32_t count = static_cast<int32_t>(queue.size());
    for (int32_t i = 0; i < count; ++i) {
        AudioSource source;
        std::string problem;
        if (!open_queued_source(queue[i], options, source, problem)) {
            session_report(session, queue[i].path + ": " + problem + "; it is skipped");
            setup.some_failed = true;
            continue;
        }
        // A downmix replaces the source's format by its mix's.
        const AudioFormat file_format = source.format;
        // Unlike an unreadable file, this stops the queue. The source is still open here and has
        // to be closed first.
        if (open_source_stream(setup, source) < 0) {
            close_audio_source(source);
            return PlaybackOutcome::failed;
        }
        announce(setup, source, file_format, i + 1, count);
        if (!source.warning.empty()) session_report(session, "warning: " + source.name + ": " + source.warning);

        const bool has_next = i + 1 < count;
        // Compares the formats of the files, not of a mix. The next entry's format was learnt when
        // the queue was built, so that file need not be open yet.
        const bool gapless = options.keep_device_open && has_next &&
                             continues_format(options, file_format, queue[i + 1].format);
        const StreamEnd end = play_stream(setup, source, i + 1, count, gapless);
        // Closed before the result is looked at, so that each way out below leaves no source open.
        close_audio_source(source);
        if (end != StreamEnd::played) {
            progress_end_line(*session.display);
            zorvalin_end_stream(session.client, 0);
            if (end == StreamEnd::stopped) return PlaybackOutcome::stopped;
            return end == StreamEnd::quit ? PlaybackOutcome::quit : PlaybackOutcome::failed;
        }
        // Passes 1 whenever the option is set and another entry follows, even if the formats
        // differ; gapless above asks for more.
        zorvalin_end_stream(session.client, options.keep_device_open && has_next ? 1 : 0);
    }
    progress_end_line(*session.display);
    return PlaybackOutcome::finished;
}

/*
 * Opens the device for a source, or ends with a negative answer and a message for the user. The
 * open is tried first unless the known output count already rules it out; a refusal is then looked
 * up in the server's failure record. Too few outputs leads to a mix down that replaces the source
 * and goes through the whole open again, so the functions here call each other in a circle. The
 * output count learned from a refusal stays in the shared setup.
 */
#include "stream_open.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "downmix.h"

namespace {

// The outputs a stream of format takes from the first channel on.
int32_t outputs_needed(const PlaybackSetup& setup, const AudioFormat& format) {
    return format.channels == 1 && setup.options->mono_to_stereo ? 2 : format.channels;
}

// The start value only gets the loop going: the open is asked again for as long as the answer is a
// restart. Restarts are told after each try, and the result is dropped because there is no
// position to go back to yet.
int32_t open_with_restarts(PlaybackSetup& setup, const AudioFormat& format) {
    ServerSession& session = *setup.session;
    // A server that died between streams, or in the open itself, is started afresh by the
    // library; a crash it gave up on is told here.
    int32_t latency = ZORVALIN_RESTARTED;
    while (latency == ZORVALIN_RESTARTED) {
        latency = zorvalin_open_stream(session.client, format.rate, format.bits, format.channels);
        session_note_restarts(session);
    }
    if (latency == ZORVALIN_NO_ANSWER) session_restart(session);
    return latency;
}

std::string counted(int32_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string refused(const PlaybackSetup& setup, const AudioSource& source) {
    return "the driver \"" + setup.driver_name + "\" could not be opened for " + source.name +
           " (" + describe_format(source.format) + ")";
}

// A source with more channels than the device offers from the first channel on: mixed down
// with --downmix, else said in those words.
int32_t play_on_too_few_outputs(PlaybackSetup& setup, AudioSource& source) {
    const PlayerOptions& options = *setup.options;
    // With 8 outputs and first channel 6, 2 are available; a first channel past the last output
    // gives 0, not a negative count.
    const int32_t available = std::max(setup.device_outputs - options.first_channel, 0);
    const int32_t channels = source.format.channels;
    // A 6-channel source on those 2 outputs is wrapped to 2 channels, and the second open needs 6
    // + 2 = 8 outputs, which fits. Requiring more channels than outputs also ends the circle: a
    // mono source widened to 2 cannot be mixed down further and gets the message.
    if (options.downmix && available >= 1 && channels > available) {
        const DownmixMatrix matrix = downmix_matrix(source.channel_names, channels, available);
        ProgressDisplay& display = *setup.session->display;
        if (!display.quiet) {
            progress_end_line(display);
            std::fprintf(display.out, "%s: %s\n", source.name.c_str(), describe_downmix(matrix).c_str());
        }
        if (!wrap_in_downmix(source, matrix)) {
            session_report(*setup.session, source.name + ": out of memory");
            return -1;
        }
        return open_source_stream(setup, source);
    }
    std::string message = source.name + " has " + counted(channels, "channel");
    if (outputs_needed(setup, source.format) != channels) message += ", played on 2 with --mono-to-stereo";
    message += ", but the device \"" + setup.driver_name + "\" has " +
               counted(setup.device_outputs, "output") + ", " +
               (available == 0 ? std::string("none") : std::to_string(available)) +
               " of them from first channel " + std::to_string(options.first_channel) + " on";
    if (available == 0) message += "; --first-channel below " + std::to_string(setup.device_outputs) + " uses them";
    else if (channels > available) message += "; --downmix mixes the file down to them";
    session_report(*setup.session, message);
    return -1;
}

// What the server tells of the refused open of source, said once.
int32_t explain_refused_open(PlaybackSetup& setup, AudioSource& source) {
    ServerSession& session = *setup.session;
    ZorvalinOpenFailure failure{};
    const int32_t answer = zorvalin_open_failure(session.client, &failure);
    if (answer == ZORVALIN_NO_ANSWER) {
        session_report(session, "the server stopped answering after the driver refused " + source.name);
        return ZORVALIN_NO_ANSWER;
    }
    if (answer != 0) {
        session_report(session, refused(setup, source));
        return -1;
    }
    if (failure.reason == ZORVALIN_OPEN_TOO_MANY_CHANNELS ||
        failure.reason == ZORVALIN_OPEN_FIRST_CHANNEL_PAST_OUTPUTS) {
        // Kept for later opens, which can then be turned down or mixed without asking the driver
        // first.
        setup.device_outputs = failure.device_outputs;
        return play_on_too_few_outputs(setup, source);
    }
    char text[256];
    zorvalin_open_failure_text(&failure, text, sizeof text);
    std::string message = refused(setup, source) + ": " + text;
    if (failure.reason == ZORVALIN_OPEN_RATE_REFUSED && !setup.options->resample) {
        message += "; if the device runs at another rate, --resample RATE converts to it";
    }
    session_report(session, message);
    return -1;
}

}  // namespace

int32_t open_source_stream(PlaybackSetup& setup, AudioSource& source) {
    const int32_t needed = setup.options->first_channel + outputs_needed(setup, source.format);
    // A count of 0 skips this check and leaves the decision to the driver.
    if (setup.device_outputs > 0 && needed > setup.device_outputs) return play_on_too_few_outputs(setup, source);
    const int32_t latency = open_with_restarts(setup, source.format);
    // A server that is gone was already reported in open_with_restarts, so only a refusal is
    // explained.
    if (latency >= 0 || latency == ZORVALIN_NO_ANSWER) return latency;
    return explain_refused_open(setup, source);
}

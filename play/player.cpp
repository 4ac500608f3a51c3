/*
 * Runs the player from its arguments to its exit code. run_player parses the options, builds the
 * queue, starts the server session and hands both to play_with_server, which picks the driver,
 * stores the settings and plays. Standard input is the one source that stays open from the queue's
 * building to its playing, so run_player holds it and closes it on each path after that. Skipped
 * files do not stop the rest, but they turn a successful result into a failed one.
 */
#include "player.h"

#include <string>
#include <vector>

#include "audio_source.h"
#include "driver_choice.h"
#include "playback.h"
#include "player_options.h"
#include "progress.h"
#include "server_session.h"
#include "terminal.h"
#include "zorvalin/client.h"

namespace {

// Where this machine's server finds its drivers, for a message when it lists none.
std::string driver_list_location() {
    char text[1024];
    zorvalin_driver_list_location(text, sizeof text);
    return text;
}

void complain(const PlayerContext& context, const std::string& message) {
    std::fprintf(context.err, "zorvalin-play: %s\n", message.c_str());
    std::fflush(context.err);
}

// Standard input, kept open to be played: false, said, when it cannot be.
bool open_piped_input(const PlayerOptions& options, const PlayerContext& context, AudioSource& source) {
    // Keys come from a terminal on standard input, and a stream cannot come from one.
    if (is_terminal(stdin)) {
        complain(context, "-: standard input is a terminal; pipe a stream into it; it is skipped");
        return false;
    }
    AudioFormat raw;
    // open_standard_input tells the two cases apart by the rate: 0 means a stream for the file
    // reader. The length of raw input is not known yet, hence -1.
    if (options.raw) raw = AudioFormat{options.raw_rate, options.raw_bits, options.raw_channels, -1};
    std::string problem;
    if (!open_standard_input(raw, source, problem)) {
        complain(context, "-: " + problem + "; it is skipped");
        return false;
    }
    return true;
}

// Every file is opened once before the server starts: one that cannot be read is reported
// and left out (some_failed), as are files without audio; the rest play. False when
// nothing is left to play.
bool build_queue(const PlayerOptions& options, const PlayerContext& context,
                 std::vector<QueuedSource>& queue, AudioSource& standard_input, bool& some_failed) {
    if (options.demo) {
        AudioSource demo;
        // Opened only to learn its format. The empty path in the queue makes playback open it
        // again.
        open_demo_signal(options.demo_rate, demo);
        queue.push_back({"", demo.format});
        close_audio_source(demo);
        return true;
    }
    for (const std::string& path : options.files) {
        AudioSource source;
        std::string problem;
        if (path == "-") {
            if (open_piped_input(options, context, standard_input)) {
                // The entry points at the caller's source, which must therefore outlive the queue.
                // It is not closed here as files are, because a pipe cannot be opened a second
                // time.
                queue.push_back({path, standard_input.format, &standard_input});
            } else {
                some_failed = true;
            }
            continue;
        }
        if (!open_audio_file(path, source, problem)) {
            complain(context, path + ": " + problem + "; it is skipped");
            some_failed = true;
            continue;
        }
        const AudioFormat format = source.format;
        close_audio_source(source);
        // Only a length known to be 0 is left out; -1, unknown, plays. Such a file does not set
        // some_failed, so it leaves the exit code alone as long as something else plays.
        if (format.frames == 0) {
            complain(context, "warning: " + path + " holds no audio; it is skipped");
            continue;
        }
        queue.push_back({path, format});
    }
    if (queue.empty()) {
        complain(context, "nothing to play");
        return false;
    }
    return true;
}

bool read_driver_names(ZorvalinClient* client, std::vector<std::string>& names) {
    const int32_t count = zorvalin_driver_count(client);
    if (count == ZORVALIN_NO_ANSWER || count < 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        char name[ZORVALIN_DRIVER_NAME_BYTES];
        // One missing name fails the whole list, since a position in names is later used as the
        // server's driver index.
        if (zorvalin_driver_name(client, i, name) != 1) return false;
        names.push_back(name);
    }
    return true;
}

ZorvalinSettings settings_from(const PlayerOptions& options, int32_t driver_index) {
    // The braces zero the fields that are not set below.
    ZorvalinSettings settings{};
    settings.driver_index = driver_index;
    settings.process_priority = options.process_priority;
    settings.thread_priority = options.thread_priority;
    settings.buffer_depth = options.buffer_depth;
    settings.first_channel = options.first_channel;
    settings.keep_device_open = options.keep_device_open ? 1 : 0;
    settings.mono_to_stereo = options.mono_to_stereo ? 1 : 0;
    settings.resample_enabled = options.resample ? 1 : 0;
    settings.resampler_priority = options.resampler_priority;
    settings.resample_rate = options.resample_rate;
    settings.resample_quality = options.resample_quality;
    return settings;
}

// Plays with the started server; the session follows the restarts, so that the caller
// quits the server that runs at the end.
int play_with_server(ServerSession& session, const PlayerOptions& options,
                     const std::vector<QueuedSource>& queue, const PlayerContext& context) {
    std::vector<std::string> names;
    if (!read_driver_names(session.client, names)) {
        complain(context, "the server does not answer");
        return player_exit_failed;
    }
    // Listing comes before the choice of a driver, so a driver argument that matches nothing does
    // not get in its way. An empty list counts as a failure.
    if (options.list_drivers) {
        if (names.empty()) {
            complain(context, "no ASIO driver is registered in " + driver_list_location());
            return player_exit_failed;
        }
        for (size_t i = 0; i < names.size(); ++i) std::fprintf(context.out, "%zu: %s\n", i, names[i].c_str());
        return player_exit_ok;
    }
    int32_t driver_index = 0;
    std::string error;
    if (!choose_driver(names, options.driver, driver_index, error)) {
        // With an empty list the message says where drivers are looked for; otherwise it points to
        // the option that lists them.
        complain(context, error + (names.empty() ? " in " + driver_list_location()
                                                 : std::string(" (see --list-drivers)")));
        return player_exit_failed;
    }
    if (!session_store_settings(session, settings_from(options, driver_index))) {
        complain(context, "the server does not answer");
        return player_exit_failed;
    }
    // The thread that writes runs at the level of the server's threads that take the
    // writes: a server raised above a busy machine is no help to a player left below it.
    zorvalin_set_current_thread_priority(options.thread_priority);

    ProgressDisplay display;
    display.out = context.out;
    display.live = is_terminal(context.out);
    display.quiet = options.quiet;
    display.columns = terminal_columns(context.out);
    // The display is local to this function while the session lives on in run_player, so the
    // pointer is cleared again after playing.
    session.display = &display;
    session_allow_restarts(session, options.restart);
    PlaybackSetup setup;
    setup.session = &session;
    setup.options = &options;
    // choose_driver succeeds only with an index inside names, so this access needs no check.
    setup.driver_name = names[static_cast<size_t>(driver_index)];
    // Keys only where a person watches the output.
    setup.keys = display.live ? keys_open() : nullptr;
    const PlaybackOutcome outcome = play_queue(setup, queue);
    zorvalin_set_current_thread_priority(0);
    keys_close(setup.keys);
    session.display = nullptr;
    // Quitting with the key is a normal end and gives the ok code; a stop request gives a code of
    // its own.
    if (outcome == PlaybackOutcome::stopped || outcome == PlaybackOutcome::quit) {
        if (!options.quiet) std::fprintf(context.out, "Stopped.\n");
        return outcome == PlaybackOutcome::stopped ? stop_request_exit_code() : player_exit_ok;
    }
    // setup.some_failed covers files that could be read when the queue was built but not when
    // their turn came. run_player adds those that already failed earlier.
    return outcome == PlaybackOutcome::finished && !setup.some_failed ? player_exit_ok
                                                                      : player_exit_failed;
}

}  // namespace

int run_player(int argc, const char* const* argv, const PlayerContext& context) {
    PlayerOptions options;
    std::string error;
    if (!parse_player_options(argc, argv, options, error)) {
        complain(context, error);
        return player_exit_usage;
    }
    if (options.show_help) {
        std::fputs(player_usage(), context.out);
        return player_exit_ok;
    }
    if (options.show_version) {
        std::fprintf(context.out, "%s\n", player_version_text());
        return player_exit_ok;
    }
    // Printed after the help and version exits, so neither is mixed with warnings.
    for (const std::string& warning : options.warnings) complain(context, "warning: " + warning);
    std::vector<QueuedSource> queue;
    AudioSource standard_input;  // until a stream takes it
    bool some_failed = false;
    // Listing drivers needs the server but no files, so none is opened and "nothing to play"
    // cannot stop it.
    if (!options.list_drivers && !build_queue(options, context, queue, standard_input, some_failed)) {
        close_audio_source(standard_input);
        return player_exit_failed;
    }

    ServerSession session;
    session.server_path = context.server_path;
    session.err = context.err;
    std::string problem;
    // Started only once there is something to play or to list, so a queue with no usable file ends
    // without a server.
    if (!session_start(session, problem)) {
        complain(context, problem);
        close_audio_source(standard_input);
        return player_exit_failed;
    }
    int result = play_with_server(session, options, queue, context);
    // If a stream took standard input, an empty source is left here. If playing ended before its
    // turn, this closes the one still open.
    close_audio_source(standard_input);
    // Only an ok result is changed, so the exit code of a stop request is kept.
    if (result == player_exit_ok && some_failed && !options.list_drivers) result = player_exit_failed;
    // The session was passed by reference and follows restarts, so this quits the server running
    // now, not necessarily the one started above.
    session_quit(session);
    return result;
}

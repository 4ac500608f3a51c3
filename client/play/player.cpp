/*
 * Carries one player command from its arguments to an exit code. run_player parses the options,
 * builds the queue of sources, starts the server and passes the client to play_with_server, which
 * picks a driver, stores the settings and calls play_queue. The client pointer goes by reference
 * because start_again can replace the server during playback, and the final shutdown has to reach
 * the newest one. Standard input is opened while the queue is built but belongs to run_player, so
 * it has to outlive the playback that refers to it.
 */
#include "player.h"

#include <string>
#include <vector>

#include "audio_source.h"
#include "driver_choice.h"
#include "playback.h"
#include "player_options.h"
#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "progress.h"
#include "server/object_names.h"
#include "terminal.h"
#include "zorvalin_client.h"

namespace {

// Applies to the first start and to each restart alike.
constexpr int32_t server_ready_timeout_ms = 20000;
constexpr int32_t server_quit_timeout_ms = 5000;

void complain(const PlayerContext& context, const std::string& message) {
    std::fprintf(context.err, "zorvalin-play: %s\n", message.c_str());
    std::fflush(context.err);
}

// Serves both the first start and a restart, so the two report the same words for the same
// failure.
std::string start_failure_message(const ClientStartFailure& failure, const std::string& server) {
    switch (failure.error) {
        case ClientStartError::bad_instance: {
            // The variable can be unset, and appending a null pointer to a std::string is
            // undefined, hence the check in the next statement.
            const char* instance = environment_value(instance_variable);
            return std::string(instance_variable) + " \"" + (instance != nullptr ? instance : "") +
                   "\" is not an instance name: 1 to 32 characters from A-Z, a-z, 0-9, _ and -";
        }
        case ClientStartError::names_taken:
            // A process number of 0 drops the parenthesis: 4120 gives "another zorvalin-server
            // (process 4120) is serving these names", 0 gives "another zorvalin-server is serving
            // these names".
            return "another zorvalin-server" +
                   (failure.other_server != 0
                        ? " (process " + std::to_string(failure.other_server) + ")"
                        : std::string()) +
                   " is serving these names; stop it, or set ZORVALIN_INSTANCE to a name of "
                   "your own to play beside it";
        case ClientStartError::ended:
            return "the server ended before it was ready (exit code " +
                   std::to_string(failure.server_exit_code) + "): " + server;
        case ClientStartError::not_ready:
            return "the server gave no ready signal in time (" + server + ")";
        default:
            return "the server did not start (" + server + ")";
    }
}

// Standard input, kept open to be played: false, said, when it cannot be.
bool open_piped_input(const PlayerOptions& options, const PlayerContext& context, AudioSource& source) {
    // Keys come from a terminal on standard input, and a stream cannot come from one.
    if (is_terminal(stdin)) {
        complain(context, "-: standard input is a terminal; pipe a stream into it; it is skipped");
        return false;
    }
    AudioFormat raw;
    // Only raw input takes its format from the options. Otherwise the default-constructed format
    // goes into the open, and the queue uses what source.format holds afterwards.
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
    // The demonstration wins over named files, which are then not looked at. The signal is opened
    // only to learn its format; the empty path marks it in the queue.
    if (options.demo) {
        AudioSource demo;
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
                // The entry keeps a pointer to the caller's object, which therefore stays open
                // here, while a file is closed again and queued by its path alone.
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
        // Copied before the close, so that the queue entry does not depend on what closing leaves
        // in source.
        const AudioFormat format = source.format;
        close_audio_source(source);
        // An empty file is only a warning: some_failed stays as it was, so the exit code does not
        // change as long as something else plays.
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

// Fills names in the server's order, so a position in names is also the driver index the settings
// carry. On false, names may hold the part read so far.
bool read_driver_names(ZorvalinClient* client, std::vector<std::string>& names) {
    const int32_t count = client_driver_count(client);
    if (count == client_no_answer || count < 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        char name[64];
        if (!client_driver_name(client, i, name)) return false;
        names.push_back(name);
    }
    return true;
}

// The window is passed apart from the options because it belongs to one running server, while the
// rest holds for the whole command.
ClientSettings settings_from(const PlayerOptions& options, int32_t driver_index, int64_t window) {
    ClientSettings settings;
    settings.client_window = window;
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

// What a restart needs to bring up a server like the first one.
struct RestartContext {
    const PlayerContext* context;
    // Kept from one restart to the next; only client_window is replaced each time.
    ClientSettings settings;
};

// The callback playback uses when the server is gone. Returns a client that already has its
// settings stored, or null with problem filled in; restart_context has to be the RestartContext
// set up in play_with_server.
ZorvalinClient* start_again(void* restart_context, std::string& problem) {
    RestartContext& restart = *static_cast<RestartContext*>(restart_context);
    child_start_section_begin();
    ClientStartFailure failure;
    ZorvalinClient* client = client_start(restart.context->server_path.c_str(),
                                          server_ready_timeout_ms, nullptr, &failure);
    // Ended before the result is looked at, so a failed start leaves the section too.
    child_start_section_end();
    if (client == nullptr) {
        problem = start_failure_message(failure, restart.context->server_path);
        return nullptr;
    }
    // The notice window is made per client, so the one stored for the old server is of no use to
    // the new one.
    restart.settings.client_window = client_notice_window(client);
    if (!client_store_settings(client, restart.settings)) {
        problem = "the server does not answer";
        // No caller has seen this client yet, so it has to be given up here.
        client_abandon(client);
        return nullptr;
    }
    return client;
}

// Plays with the started server; client follows the restarts, so that the caller quits the
// server that runs at the end.
int play_with_server(ZorvalinClient*& client, const PlayerOptions& options,
                     const std::vector<QueuedSource>& queue, const PlayerContext& context) {
    std::vector<std::string> names;
    if (!read_driver_names(client, names)) {
        complain(context, "the server does not answer");
        return player_exit_failed;
    }
    // Listing ends here, before a driver is chosen or settings are stored.
    if (options.list_drivers) {
        if (names.empty()) {
            complain(context, "no ASIO driver is registered in " + installed_drivers_place());
            return player_exit_failed;
        }
        for (size_t i = 0; i < names.size(); ++i) std::fprintf(context.out, "%zu: %s\n", i, names[i].c_str());
        return player_exit_ok;
    }
    int32_t driver_index = 0;
    std::string error;
    if (!choose_driver(names, options.driver, driver_index, error)) {
        complain(context, error + (names.empty() ? " in " + installed_drivers_place()
                                                 : std::string(" (see --list-drivers)")));
        return player_exit_failed;
    }
    const int64_t window = client_notice_window(client);
    // Lives in this call's frame while setup.restart points to it, so the callback may run only
    // until play_queue returns.
    RestartContext restart{&context, settings_from(options, driver_index, window)};
    if (!client_store_settings(client, restart.settings)) {
        complain(context, "the server does not answer");
        return player_exit_failed;
    }

    ProgressDisplay display;
    display.out = context.out;
    display.live = is_terminal(context.out);
    display.quiet = options.quiet;
    display.columns = terminal_columns(context.out);
    PlaybackSetup setup;
    setup.client = client;
    setup.options = &options;
    setup.settings = restart.settings;
    setup.driver_name = names[static_cast<size_t>(driver_index)];
    setup.err = context.err;
    setup.display = &display;
    // Keys only where a person watches the output.
    setup.keys = display.live ? keys_open() : nullptr;
    setup.restart = {start_again, &restart};
    const PlaybackOutcome outcome = play_queue(setup, queue);
    // Taken over before any of the returns below, as a restart may have left the caller's pointer
    // on a server that is gone.
    client = setup.client;
    keys_close(setup.keys);
    // Quitting by key counts as success, while an interruption has an exit code of its own.
    if (outcome == PlaybackOutcome::stopped || outcome == PlaybackOutcome::quit) {
        if (!options.quiet) std::fprintf(context.out, "Stopped.\n");
        return outcome == PlaybackOutcome::stopped ? player_exit_stopped : player_exit_ok;
    }
    // A queue played to its end still fails when a source was skipped on the way.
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
    for (const std::string& warning : options.warnings) complain(context, "warning: " + warning);
    std::vector<QueuedSource> queue;
    AudioSource standard_input;  // until a stream takes it
    bool some_failed = false;
    // Listing drivers needs no sources, so the files and standard input are left unopened then.
    if (!options.list_drivers && !build_queue(options, context, queue, standard_input, some_failed)) {
        close_audio_source(standard_input);
        return player_exit_failed;
    }

    child_start_section_begin();
    ClientStartFailure failure;
    ZorvalinClient* client =
        client_start(context.server_path.c_str(), server_ready_timeout_ms, nullptr, &failure);
    child_start_section_end();
    if (client == nullptr) {
        complain(context, start_failure_message(failure, context.server_path));
        close_audio_source(standard_input);
        return player_exit_failed;
    }
    int result = play_with_server(client, options, queue, context);
    close_audio_source(standard_input);
    // Adds the sources skipped before the server started, which playback does not know of. With
    // three files, one of them unreadable, the other two play and ok becomes failed; a stopped
    // result stays stopped.
    if (result == player_exit_ok && some_failed && !options.list_drivers) result = player_exit_failed;
    // Reached after failed playback as well. A bad server exit only adds a warning and leaves the
    // result alone.
    const int32_t server_exit = client_shutdown(client, server_quit_timeout_ms);
    if (server_exit != 0) {
        complain(context, "warning: the server did not quit cleanly (exit code " +
                              std::to_string(server_exit) + ")");
    }
    return result;
}

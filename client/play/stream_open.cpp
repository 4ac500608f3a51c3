#include "stream_open.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "downmix.h"

namespace {

// Rates tried when a stream's own rate is refused, to tell a rate the driver does not take
// from a driver that does not start.
constexpr int32_t common_rates[] = {44100, 48000, 96000};

// The outputs a stream of format takes from the first channel on.
int32_t outputs_needed(const PlaybackSetup& setup, const AudioFormat& format) {
    return format.channels == 1 && setup.options->mono_to_stereo ? 2 : format.channels;
}

int32_t open_with_restarts(PlaybackSetup& setup, const AudioFormat& format) {
    int32_t latency = client_open_stream(setup.client, format.rate, format.bits, format.channels);
    // A server that died between streams, or in the open itself, is started afresh.
    while (latency == client_no_answer && restart_server(setup)) {
        latency = client_open_stream(setup.client, format.rate, format.bits, format.channels);
    }
    return latency;
}

// 1 when the device opens a stream of channels at rate from its output 0 (closed again at
// once), 0 when it does not, client_no_answer when the server is gone.
int32_t device_opens(PlaybackSetup& setup, int32_t rate, int32_t bits, int32_t channels) {
    const int32_t latency = client_open_stream(setup.client, rate, bits, channels);
    if (latency == client_no_answer) return client_no_answer;
    if (latency < 0) return 0;
    return client_end_stream(setup.client, false) ? 1 : client_no_answer;
}

std::string counted(int32_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// A source with more channels than the device offers from the first channel on: mixed down
// with --downmix, else said in those words.
int32_t play_on_too_few_outputs(PlaybackSetup& setup, AudioSource& source) {
    const PlayerOptions& options = *setup.options;
    const int32_t available = std::max(setup.device_outputs - options.first_channel, 0);
    const int32_t channels = source.format.channels;
    if (options.downmix && available >= 1 && channels > available) {
        const DownmixMatrix matrix = downmix_matrix(source.channel_names, channels, available);
        if (!setup.display->quiet) {
            progress_end_line(*setup.display);
            std::fprintf(setup.display->out, "%s: %s\n", source.name.c_str(), describe_downmix(matrix).c_str());
        }
        if (!wrap_in_downmix(source, matrix)) {
            report(setup, source.name + ": out of memory");
            return -1;
        }
        const int32_t latency = open_with_restarts(setup, source.format);
        if (latency == -1) {
            report(setup, "the driver \"" + setup.driver_name + "\" could not be opened for the mix of " +
                              source.name + " (" + describe_format(source.format) + ")");
        }
        return latency;
    }
    std::string message = source.name + " has " + counted(channels, "channel");
    if (outputs_needed(setup, source.format) != channels) message += ", played on 2 with --mono-to-stereo";
    message += ", but the device \"" + setup.driver_name + "\" has " +
               counted(setup.device_outputs, "output") + ", " +
               (available == 0 ? std::string("none") : std::to_string(available)) +
               " of them from first channel " + std::to_string(options.first_channel) + " on";
    if (available == 0) message += "; --first-channel below " + std::to_string(setup.device_outputs) + " uses them";
    else if (channels > available) message += "; --downmix mixes the file down to them";
    report(setup, message);
    return -1;
}

int32_t server_gone_while_asking(PlaybackSetup& setup, const AudioSource& source) {
    report(setup, "the server stopped answering while the driver was asked why it refused " + source.name);
    return client_no_answer;
}

// What is wrong when the driver refused the stream of source. Asks the driver with the rate
// alone (one channel from output 0), then finds its outputs by halving; the probes run with
// the first channel and mono expansion off, and the settings are put back after.
int32_t explain_refused_open(PlaybackSetup& setup, AudioSource& source) {
    const PlayerOptions& options = *setup.options;
    const AudioFormat format = source.format;
    // The notice window is the running server's: a restart made a new one.
    ClientSettings settings = setup.settings;
    settings.client_window = client_notice_window(setup.client);
    ClientSettings probe = settings;
    probe.first_channel = 0;
    probe.mono_to_stereo = 0;
    probe.keep_device_open = 0;
    if (!client_store_settings(setup.client, probe)) {
        return server_gone_while_asking(setup, source);
    }
    int32_t opens_at_rate = device_opens(setup, format.rate, format.bits, 1);
    bool opens_at_other_rate = false;
    int32_t outputs = 0;  // 0: enough for the stream, or unknown
    if (opens_at_rate == 1) {
        const int32_t needed = options.first_channel + outputs_needed(setup, format);
        int32_t low = 1;  // opens
        int32_t high = needed;
        int32_t answer = device_opens(setup, format.rate, format.bits, high);
        if (answer == 0) {
            while (answer != client_no_answer && high - low > 1) {
                const int32_t middle = low + (high - low) / 2;
                answer = device_opens(setup, format.rate, format.bits, middle);
                if (answer == 1) low = middle;
                else high = middle;
            }
            outputs = low;
        }
        if (answer == client_no_answer) opens_at_rate = client_no_answer;
    } else if (opens_at_rate == 0 && !options.resample) {
        for (int32_t rate : common_rates) {
            if (rate == format.rate) continue;
            const int32_t answer = device_opens(setup, rate, format.bits, 1);
            if (answer == client_no_answer) opens_at_rate = client_no_answer;
            if (answer != 0) {
                opens_at_other_rate = answer == 1;
                break;
            }
        }
    }
    if (opens_at_rate == client_no_answer || !client_store_settings(setup.client, settings)) {
        return server_gone_while_asking(setup, source);
    }
    if (outputs > 0) {
        setup.device_outputs = outputs;
        return play_on_too_few_outputs(setup, source);
    }
    std::string message = "the driver \"" + setup.driver_name + "\" could not be opened for " +
                          source.name + " (" + describe_format(format) + ")";
    if (opens_at_rate == 0 && opens_at_other_rate) {
        message += ": it does not take " + std::to_string(format.rate) +
                   " Hz; if the device runs at another rate, --resample RATE converts to it";
    } else if (opens_at_rate == 0 && !options.resample) {
        message += ": it does not start at any common rate";
    }
    report(setup, message);
    return -1;
}

}  // namespace

int32_t open_source_stream(PlaybackSetup& setup, AudioSource& source) {
    const int32_t needed = setup.options->first_channel + outputs_needed(setup, source.format);
    if (setup.device_outputs > 0 && needed > setup.device_outputs) return play_on_too_few_outputs(setup, source);
    const int32_t latency = open_with_restarts(setup, source.format);
    if (latency >= 0 || latency == client_no_answer) return latency;
    return explain_refused_open(setup, source);
}

/*
 * Opens an ALSA playback device, settles how it will be played and installs that choice. A layout
 * is chosen once from what the device and the settings allow, and configuring then asks for
 * exactly those values. Choosing and rate queries work on a scratch parameter set, so only
 * configuring changes the device. The functions that use an open device take its lock themselves,
 * so a caller must not hold it already. Failures come back as text for the user.
 */
#include "alsa_device.h"

#include <cerrno>

namespace {

// Nothing between the engine and the device: ALSA's own conversions of format, rate and
// channel count and its software volume are left out, so that a plug device offers what
// its slave takes, and the engine's converters and resampler do that work.
constexpr int open_mode = SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS |
                          SND_PCM_NO_AUTO_FORMAT | SND_PCM_NO_SOFTVOL;

// A device that takes any number of outputs (a software device) is offered as stereo.
constexpr unsigned most_outputs_offered = 64;
// Tried in this order; the first entry is also the target when the device takes neither.
constexpr unsigned first_rates[] = {48000, 44100};

std::string quoted(const std::string& name) { return "The ALSA device \"" + name + "\""; }

// Frees the parameter set on every return path. params stays null when the allocation fails, so
// users test it first; copying is barred because two owners would free the same set.
struct HardwareParameters {
    snd_pcm_hw_params_t* params = nullptr;
    HardwareParameters() { snd_pcm_hw_params_malloc(&params); }
    ~HardwareParameters() { snd_pcm_hw_params_free(params); }
    HardwareParameters(const HardwareParameters&) = delete;
    HardwareParameters& operator=(const HardwareParameters&) = delete;
};

// Everything the device takes with interleaved access, the format and the outputs.
bool restrict_to_layout(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const AlsaLayout& layout) {
    // snd_pcm_hw_params_any must come first: it resets the set to everything the device can do,
    // and the calls after it narrow that.
    return snd_pcm_hw_params_any(pcm, params) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
           snd_pcm_hw_params_set_format(pcm, params, layout.format->format) == 0 &&
           snd_pcm_hw_params_set_channels(pcm, params, static_cast<unsigned>(layout.channels)) == 0;
}

// A format named in the settings is the only candidate, with no fallback to another. Without one,
// the first of the preferred formats the device takes wins. The test calls leave params as they
// are, so the caller still has to set the answer.
const AlsaFormat* choose_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                const AlsaSettings& settings) {
    if (!settings.format.empty()) {
        const AlsaFormat* asked = alsa_format_by_name(settings.format);
        return snd_pcm_hw_params_test_format(pcm, params, asked->format) == 0 ? asked : nullptr;
    }
    int32_t count = 0;
    const AlsaFormat* formats = alsa_formats_preferred(count);
    for (int32_t i = 0; i < count; ++i)
        if (snd_pcm_hw_params_test_format(pcm, params, formats[i].format) == 0) return &formats[i];
    return nullptr;
}

// Answers 0 when the asked count is refused or the range cannot be read.
int32_t choose_outputs(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const AlsaSettings& settings) {
    if (settings.channels > 0) {
        const bool taken = snd_pcm_hw_params_test_channels(
                               pcm, params, static_cast<unsigned>(settings.channels)) == 0;
        return taken ? settings.channels : 0;
    }
    unsigned low = 0, high = 0;
    if (snd_pcm_hw_params_get_channels_min(params, &low) < 0 ||
        snd_pcm_hw_params_get_channels_max(params, &high) < 0)
        return 0;
    if (high <= most_outputs_offered) return static_cast<int32_t>(high);
    // A device taking 1 to 10000 outputs is offered as 2, one taking 4 to 10000 as 4, since it
    // cannot go lower; one taking 2 to 8 has already been answered with 8.
    return static_cast<int32_t>(low > 2 ? low : 2);
}

}  // namespace

AlsaDevice::~AlsaDevice() {
    // pcm is null when the open failed, and then there is nothing to close.
    if (pcm != nullptr) snd_pcm_close(pcm);
}

std::shared_ptr<AlsaDevice> alsa_device_open(const std::string& name, std::string& message) {
    auto device = std::make_shared<AlsaDevice>();
    device->name = name;
    const int opened = snd_pcm_open(&device->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, open_mode);
    if (opened == 0) return device;
    // Keeps the destructor from closing a handle that was never opened.
    device->pcm = nullptr;
    // alsa-lib returns negated errno values, so the sign is turned to match the constants.
    switch (-opened) {
    case ENOENT:
    case ENODEV:
    case ENXIO: message = quoted(name) + " does not exist"; break;
    case EBUSY: message = quoted(name) + " is busy: another program is using it"; break;
    case EACCES:
    case EPERM: message = "No permission to use the ALSA device \"" + name + "\""; break;
    default: message = quoted(name) + " did not open: " + snd_strerror(opened); break;
    }
    return nullptr;
}

// Each choice narrows the same parameter set, so a later one is made only from what goes with the
// earlier ones; changing the order can change the result. On failure layout may be partly filled
// and must not be used.
bool alsa_device_choose_layout(AlsaDevice& device, const AlsaSettings& settings, AlsaLayout& layout,
                               std::string& message) {
    std::lock_guard<std::mutex> hold(device.lock);
    HardwareParameters hw;
    snd_pcm_t* pcm = device.pcm;
    if (hw.params == nullptr || snd_pcm_hw_params_any(pcm, hw.params) < 0) {
        message = quoted(device.name) + " did not say what it takes";
        return false;
    }
    if (snd_pcm_hw_params_set_access(pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED) != 0) {
        message = quoted(device.name) + " does not take interleaved samples";
        return false;
    }
    layout.format = choose_format(pcm, hw.params, settings);
    if (layout.format == nullptr) {
        message = quoted(device.name) + (settings.format.empty()
                                             ? " takes none of the driver's sample formats"
                                             : " does not take the format " + settings.format);
        return false;
    }
    // Set before the outputs are chosen, because the channel range a device reports can depend on
    // the format.
    snd_pcm_hw_params_set_format(pcm, hw.params, layout.format->format);
    layout.channels = choose_outputs(pcm, hw.params, settings);
    if (layout.channels == 0) {
        message = quoted(device.name) + " does not take " + std::to_string(settings.channels) +
                  " channels";
        return false;
    }
    snd_pcm_hw_params_set_channels(pcm, hw.params, static_cast<unsigned>(layout.channels));

    layout.rate = 0;
    for (unsigned rate : first_rates) {
        if (snd_pcm_hw_params_test_rate(pcm, hw.params, rate, 0) == 0) {
            layout.rate = rate;
            break;
        }
    }
    // With a first rate accepted this only fixes it in the set. Otherwise the search starts at
    // 48000 and writes back the nearest rate: a device that takes only 96000 gives 96000.
    unsigned rate = layout.rate != 0 ? layout.rate : first_rates[0];
    if (snd_pcm_hw_params_set_rate_near(pcm, hw.params, &rate, nullptr) < 0) {
        message = quoted(device.name) + " takes no sample rate";
        return false;
    }
    layout.rate = rate;

    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(settings.period);
    unsigned periods = static_cast<unsigned>(settings.periods);
    // Both calls write back what the device really takes, so a period of 500 may become 512, and
    // the layout records that. Fewer than two periods is refused: one could not play while the
    // other is filled.
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw.params, &period, nullptr) < 0 ||
        snd_pcm_hw_params_set_periods_near(pcm, hw.params, &periods, nullptr) < 0 || periods < 2) {
        message = quoted(device.name) + " cannot buffer two periods of " +
                  std::to_string(settings.period) + " frames";
        return false;
    }
    layout.period = static_cast<int32_t>(period);
    layout.periods = static_cast<int32_t>(periods);
    return true;
}

bool alsa_device_takes_rate(AlsaDevice& device, const AlsaLayout& layout, uint32_t rate) {
    std::lock_guard<std::mutex> hold(device.lock);
    HardwareParameters hw;
    // Direction 0 asks for exactly this rate. Nothing is installed, so a configuration in use
    // stays as it is.
    return hw.params != nullptr && restrict_to_layout(device.pcm, hw.params, layout) &&
           snd_pcm_hw_params_test_rate(device.pcm, hw.params, rate, 0) == 0;
}

bool alsa_device_configure(AlsaDevice& device, const AlsaLayout& layout, std::string& message) {
    std::lock_guard<std::mutex> hold(device.lock);
    snd_pcm_t* pcm = device.pcm;
    HardwareParameters hw;
    // Exact values are demanded here, not near ones: the host's buffers are sized from
    // layout.period, so a device that quietly picked another period would no longer match them.
    const bool taken = hw.params != nullptr && restrict_to_layout(pcm, hw.params, layout) &&
                       snd_pcm_hw_params_set_rate(pcm, hw.params, layout.rate, 0) == 0 &&
                       snd_pcm_hw_params_set_period_size(
                           pcm, hw.params, static_cast<snd_pcm_uframes_t>(layout.period), 0) == 0 &&
                       snd_pcm_hw_params_set_periods(pcm, hw.params,
                                                     static_cast<unsigned>(layout.periods), 0) == 0;
    if (!taken) {
        message = quoted(device.name) + " refused " + std::to_string(layout.periods) +
                  " periods of " + std::to_string(layout.period) + " frames at " +
                  std::to_string(layout.rate) + " Hz";
        return false;
    }
    // This installs the set; until here only the scratch copy was changed.
    int result = snd_pcm_hw_params(pcm, hw.params);
    if (result < 0) {
        message = alsa_device_failure(device.name, result);
        return false;
    }

    // The device thread starts the device itself once the whole buffer is filled, and wakes
    // whenever a period is free. A device left without samples stops (an underrun), and
    // the thread recovers it.
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw) < 0) {
        message = quoted(device.name) + ": out of memory";
        return false;
    }
    snd_pcm_uframes_t boundary = 0;
    result = snd_pcm_sw_params_current(pcm, sw);
    if (result >= 0) result = snd_pcm_sw_params_get_boundary(sw, &boundary);
    // The queued frames never reach the boundary, so writing does not start the device by itself.
    if (result >= 0) result = snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
    if (result >= 0)
        result =
            snd_pcm_sw_params_set_avail_min(pcm, sw, static_cast<snd_pcm_uframes_t>(layout.period));
    // The software settings take effect only with this call. A failed step skips the rest, so
    // result keeps the first error, and sw is freed either way.
    if (result >= 0) result = snd_pcm_sw_params(pcm, sw);
    snd_pcm_sw_params_free(sw);
    if (result >= 0) result = snd_pcm_prepare(pcm);
    if (result < 0) {
        message = alsa_device_failure(device.name, result);
        return false;
    }
    return true;
}

// error is the negative value as alsa-lib returned it, not a positive errno.
std::string alsa_device_failure(const std::string& name, int error) {
    if (error == -ENODEV) return quoted(name) + " was disconnected";
    if (error == -ETIME) return quoted(name) + " stopped playing";
    return quoted(name) + " failed: " + snd_strerror(error);
}

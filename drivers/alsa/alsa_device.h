// One ALSA PCM opened for playback: opening it with a message a user understands when it
// cannot be had, choosing how the driver plays it, and configuring it for a run.
// alsa-lib handles must not be used by two threads at once, so every use of pcm holds lock;
// the driver and its device thread share the device, and the last owner closes it.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "alsa_formats.h"
#include "alsa_settings.h"

struct AlsaDevice {
    snd_pcm_t* pcm = nullptr;
    std::mutex lock;
    std::string name;

    AlsaDevice() = default;
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;
    ~AlsaDevice();
};

// How the driver plays the device: fixed at init but for the rate.
struct AlsaLayout {
    const AlsaFormat* format = nullptr;
    int32_t channels = 0;
    uint32_t rate = 0;
    int32_t period = 0;  // frames: the driver's buffer size
    int32_t periods = 0;
};

// Opens the PCM without waiting for a device another program holds. nullptr, with message
// set, when it cannot be had.
std::shared_ptr<AlsaDevice> alsa_device_open(const std::string& name, std::string& message);

// Chooses the format, the outputs, the first rate and the period from what the device takes
// and what the settings ask for. False, with message set, when nothing fits.
bool alsa_device_choose_layout(AlsaDevice& device, const AlsaSettings& settings, AlsaLayout& layout,
                               std::string& message);

// Whether the device takes rate with the layout's format and outputs.
bool alsa_device_takes_rate(AlsaDevice& device, const AlsaLayout& layout, uint32_t rate);

// Installs the layout at its rate and leaves the device prepared, for the device thread to
// fill and start. False, with message set, when the device refuses it.
bool alsa_device_configure(AlsaDevice& device, const AlsaLayout& layout, std::string& message);

// "The ALSA device "NAME" ..." for an error alsa-lib returned while playing.
std::string alsa_device_failure(const std::string& name, int error);

// The machine's ALSA playback devices, one per PCM device of each sound card, and the
// driver registrations zorvalin-register makes for them: one per device, described by the
// card's name, playing the device's hw: PCM (its own formats and rates, nothing between).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AlsaPlaybackDevice {
    std::string card_id;    // the card's stable id ("PCH", "DAC")
    std::string card_name;  // "HDA Intel PCH"
    int32_t device = 0;     // the PCM device number on the card
    std::string name;       // the PCM device's own name ("ALC892 Analog")
};

// Cards in their order, devices in theirs; empty on a machine without sound cards.
std::vector<AlsaPlaybackDevice> alsa_playback_devices();

struct AlsaRegistration {
    std::string key;          // alsa-<card id>-<device>, in lower case
    std::string description;  // the card's name, and the device's where the card has several
    std::string settings;     // device=hw:CARD=<id>,DEV=<device>
};

std::vector<AlsaRegistration> alsa_registrations(const std::vector<AlsaPlaybackDevice>& devices);

/*
 * Walks the sound cards through alsa-lib's control interface and turns the playback devices it
 * finds into driver registrations. Collecting touches the hardware; making registrations works on
 * the collected list alone. That second step needs the whole list first, because a description
 * depends on how many devices share its card or its text.
 */
#include "alsa_cards.h"

#include <alsa/asoundlib.h>

#include <cctype>
#include <map>

namespace {

void add_card_devices(int card, std::vector<AlsaPlaybackDevice>& devices) {
    snd_ctl_t* control = nullptr;
    const std::string control_name = "hw:" + std::to_string(card);
    if (snd_ctl_open(&control, control_name.c_str(), SND_CTL_NONBLOCK) < 0) return;
    snd_ctl_card_info_t* card_info = nullptr;
    snd_pcm_info_t* pcm_info = nullptr;
    // Each step runs only when the one before succeeded; a card that fails here adds no devices,
    // and the calls below still release what was made.
    if (snd_ctl_card_info_malloc(&card_info) == 0 && snd_pcm_info_malloc(&pcm_info) == 0 &&
        snd_ctl_card_info(control, card_info) == 0) {
        // -1 asks for the first device, and alsa-lib answers -1 again after the last.
        int device = -1;
        while (snd_ctl_pcm_next_device(control, &device) == 0 && device >= 0) {
            snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcm_info, 0);
            snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(control, pcm_info) < 0) continue;  // capture only
            // The strings are copied here, since the info structures they come from are freed
            // below.
            devices.push_back(AlsaPlaybackDevice{snd_ctl_card_info_get_id(card_info),
                                                 snd_ctl_card_info_get_name(card_info), device,
                                                 snd_pcm_info_get_name(pcm_info)});
        }
    }
    snd_pcm_info_free(pcm_info);
    snd_ctl_card_info_free(card_info);
    snd_ctl_close(control);
}

// Keys name entry files: letters, digits, '-' and '_' only.
std::string key_part(const std::string& text) {
    std::string part;
    for (char c : text) {
        // isalnum and tolower are undefined for negative values, which a plain char above 127 may
        // be.
        const unsigned char u = static_cast<unsigned char>(c);
        part += std::isalnum(u) || c == '-' || c == '_' ? static_cast<char>(std::tolower(u)) : '_';
    }
    return part;
}

}  // namespace

std::vector<AlsaPlaybackDevice> alsa_playback_devices() {
    std::vector<AlsaPlaybackDevice> devices;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) add_card_devices(card, devices);
    return devices;
}

std::vector<AlsaRegistration> alsa_registrations(const std::vector<AlsaPlaybackDevice>& devices) {
    std::map<std::string, int32_t> on_card;
    for (const AlsaPlaybackDevice& d : devices) on_card[d.card_id] += 1;
    std::vector<AlsaRegistration> registrations;
    std::map<std::string, int32_t> described;
    for (const AlsaPlaybackDevice& d : devices) {
        const std::string number = std::to_string(d.device);
        AlsaRegistration r;
        r.key = "alsa-" + key_part(d.card_id) + "-" + number;
        r.description =
            on_card[d.card_id] > 1 && !d.name.empty() ? d.card_name + ": " + d.name : d.card_name;
        // The id stays as the card gives it; only the key is lowered.
        r.settings = "device=hw:CARD=" + d.card_id + ",DEV=" + number;
        described[r.description] += 1;
        registrations.push_back(r);
    }
    // Descriptions choose drivers: two alike (two cards of one model, two devices of one
    // name) are told apart by the card's id, which is unique, and the device number.
    for (size_t i = 0; i < registrations.size(); ++i) {
        AlsaRegistration& r = registrations[i];
        // The counts were taken before any suffix was added, so all of the equal descriptions get
        // one.
        if (described[r.description] > 1)
            r.description +=
                " (" + devices[i].card_id + ", device " + std::to_string(devices[i].device) + ")";
    }
    return registrations;
}

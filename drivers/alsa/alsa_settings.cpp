/*
 * Turns a settings string into an AlsaSettings by handing each key and value to apply_item, which
 * stores it and reports whether it was acceptable.
 */
#include "alsa_settings.h"

#include "alsa_formats.h"
#include "driver_support.h"

namespace {

// A refused number leaves the default in place, but device and format are stored before they are
// checked, so a refused format name stays in settings.format. channels=0 is refused, although 0 is
// the default.
bool apply_item(AlsaSettings& settings, const std::string& key, const std::string& value) {
    if (key == "device") {
        settings.device = value;
        return !value.empty();
    }
    if (key == "period") return parse_whole_number(value, 16, 65536, settings.period);
    if (key == "periods") return parse_whole_number(value, 2, 64, settings.periods);
    if (key == "channels") return parse_whole_number(value, 1, 256, settings.channels);
    if (key == "format") {
        settings.format = value;
        return alsa_format_by_name(value) != nullptr;
    }
    return false;
}

}  // namespace

AlsaSettings alsa_settings_parse(const std::string& text) {
    AlsaSettings settings;
    // Device names such as hw:CARD=DAC,DEV=0 hold more '=': items split at the first.
    const std::string refused = first_refused_setting(
        text,
        [](void* into, const std::string& key, const std::string& value) {
            return apply_item(*static_cast<AlsaSettings*>(into), key, value);
        },
        &settings);
    if (!refused.empty()) settings.problem = "Bad ALSA driver setting \"" + refused + "\"";
    return settings;
}

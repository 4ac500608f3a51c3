/*
 * Turns the settings string into a JackSettings: one function stores or refuses each pair it is
 * given, and a refusal becomes the problem text. Fields that no item sets keep their defaults.
 */
#include "jack_settings.h"

#include "driver_support.h"

namespace {

bool apply_item(JackSettings& settings, const std::string& key, const std::string& value) {
    if (key == "client") {
        settings.client_name = value;
        return !value.empty();
    }
    // Empty is accepted here and for targets, since it is also their default; an empty client is
    // refused.
    if (key == "server") {
        settings.server_name = value;
        return true;
    }
    if (key == "targets") {
        settings.targets = value;
        return true;
    }
    if (key == "outputs") return parse_whole_number(value, 1, 256, settings.outputs);
    if (key == "connect") {
        if (value != "0" && value != "1") return false;
        settings.connect = value == "1";
        return true;
    }
    return false;
}

}  // namespace

JackSettings jack_settings_parse(const std::string& text) {
    JackSettings settings;
    // The lambda captures nothing, so the settings reach it through the untyped pointer and are
    // cast back.
    const std::string refused = first_refused_setting(
        text,
        [](void* into, const std::string& key, const std::string& value) {
            return apply_item(*static_cast<JackSettings*>(into), key, value);
        },
        &settings);
    if (!refused.empty()) settings.problem = "Bad JACK driver setting \"" + refused + "\"";
    return settings;
}

#include "alsa_settings.h"

#include <cerrno>
#include <cstdlib>

#include "alsa_formats.h"

namespace {

bool parse_number(const std::string& text, int32_t low, int32_t high, int32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

bool apply_item(AlsaSettings& settings, const std::string& key, const std::string& value) {
    if (key == "device") {
        settings.device = value;
        return !value.empty();
    }
    if (key == "period") return parse_number(value, 16, 65536, settings.period);
    if (key == "periods") return parse_number(value, 2, 64, settings.periods);
    if (key == "channels") return parse_number(value, 1, 256, settings.channels);
    if (key == "format") {
        settings.format = value;
        return alsa_format_by_name(value) != nullptr;
    }
    return false;
}

}  // namespace

AlsaSettings alsa_settings_parse(const std::string& text) {
    AlsaSettings settings;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        // Split at the first '=': device names such as hw:CARD=DAC,DEV=0 hold more.
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        if (equals == std::string::npos || !apply_item(settings, key, value)) {
            if (settings.problem.empty())
                settings.problem = "Bad ALSA driver setting \"" + item + "\"";
        }
    }
    return settings;
}

#include "jack_settings.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool parse_count(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 1 || parsed > 256) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

bool apply_item(JackSettings& settings, const std::string& key, const std::string& value) {
    if (key == "client") {
        settings.client_name = value;
        return !value.empty();
    }
    if (key == "server") {
        settings.server_name = value;
        return true;
    }
    if (key == "targets") {
        settings.targets = value;
        return true;
    }
    if (key == "outputs") return parse_count(value, settings.outputs);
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
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        if (equals == std::string::npos || !apply_item(settings, key, value)) {
            if (settings.problem.empty()) settings.problem = "Bad JACK driver setting \"" + item + "\"";
        }
    }
    return settings;
}

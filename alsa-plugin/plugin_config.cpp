/*
 * Walks an ALSA configuration compound field by field, checks each value's kind and range, and
 * writes it straight into the caller's config. Fields left out keep what config held before. The
 * first refused field ends the walk with its reason in problem, and fields read before it stay
 * changed. The finished driver text can then be tested for being an index rather than a name.
 */
#include "plugin_config.h"

#include <cerrno>
#include <cstring>

namespace {

// Takes a bare number or a quoted one, so 48000 and "48000" give the same result. value is written
// only after the range check, so a refused field keeps its old number.
bool read_integer(snd_config_t* node, const char* id, long low, long high, int32_t& value,
                  std::string& problem) {
    long number = 0;
    if (snd_config_get_integer(node, &number) < 0) {
        const char* text = nullptr;
        char* end = nullptr;
        // strtol would turn an empty string into 0 with end at the terminator, so it is refused
        // before that.
        if (snd_config_get_string(node, &text) < 0 || text == nullptr || *text == '\0') {
            problem = std::string(id) + " takes an integer";
            return false;
        }
        // strtol sets errno on overflow but does not clear it, so an old error would refuse a good
        // number.
        errno = 0;
        number = std::strtol(text, &end, 10);
        if (errno != 0 || *end != '\0') {
            problem = std::string(id) + " takes an integer, not \"" + text + "\"";
            return false;
        }
    }
    if (number < low || number > high) {
        problem = std::string(id) + " must lie between " + std::to_string(low) + " and " +
                  std::to_string(high);
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

// The integer reading comes first because ALSA parses an unquoted 1 as a number; it is turned back
// into the text "1".
bool read_text(snd_config_t* node, const char* id, std::string& value, std::string& problem) {
    long number = 0;
    if (snd_config_get_integer(node, &number) == 0) {
        value = std::to_string(number);
        return true;
    }
    const char* text = nullptr;
    if (snd_config_get_string(node, &text) < 0 || text == nullptr) {
        problem = std::string(id) + " takes a string";
        return false;
    }
    value = text;
    return true;
}

}  // namespace

int plugin_config_parse(snd_config_t* conf, PluginConfig& config, std::string& problem) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0 || id == nullptr) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        bool ok = true;
        if (key == "driver") {
            ok = read_text(node, id, config.driver, problem);
            if (ok && config.driver.empty()) {
                problem = "driver must name a driver";
                ok = false;
            }
        } else if (key == "instance") {
            ok = read_text(node, id, config.instance, problem);
            // Kept apart from the text so that an empty instance still counts as given.
            config.instance_set = ok;
        } else if (key == "buffer_depth") {
            ok = read_integer(node, id, 0, 64, config.buffer_depth, problem);
        } else if (key == "first_channel") {
            ok = read_integer(node, id, 0, 1023, config.first_channel, problem);
        } else if (key == "resample_rate") {
            ok = read_integer(node, id, 0, 768000, config.resample_rate, problem);
            // The range above lets 1 to 7999 through; here 0 and 8000 pass and 44 does not.
            if (ok && config.resample_rate != 0 && config.resample_rate < 8000) {
                problem = "resample_rate must be 0 (off) or at least 8000";
                ok = false;
            }
        } else if (key == "resample_quality") {
            ok = read_integer(node, id, 0, 3, config.resample_quality, problem);
        } else if (key == "keep_open") {
            const int flag = snd_config_get_bool(node);
            if (flag < 0) {
                problem = "keep_open takes a boolean (true, false, yes, no, 1, 0)";
                ok = false;
            } else {
                config.keep_open = flag != 0;
            }
        } else if (key == "server") {
            ok = read_text(node, id, config.server, problem);
        } else {
            problem = "unknown field " + key;
            ok = false;
        }
        if (!ok) return -EINVAL;
    }
    return 0;
}

int32_t plugin_config_driver_index(const PluginConfig& config) {
    // Nine digits reach at most 999999999, which fits int32_t; a longer run of digits counts as a
    // name.
    if (config.driver.empty() || config.driver.size() > 9) return -1;
    for (char c : config.driver) {
        if (c < '0' || c > '9') return -1;
    }
    return static_cast<int32_t>(std::stol(config.driver));
}

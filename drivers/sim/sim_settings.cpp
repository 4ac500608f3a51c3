/*
 * Turns a text of "key=value" items separated by semicolons into a SimSettings. Each item is
 * looked up in a table whose entry parses the value and writes its own field. Errors do not stop
 * the parse: they leave a text in problem, which the caller has to check, since fields may then
 * hold rejected values. Checks and defaults that involve several fields run after the last item,
 * so the order of keys does not matter to them.
 */
#include "sim_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Accepts a whole decimal number in the int32 range and leaves value untouched otherwise: "12x"
// fails because end stops at the x, not at the terminator.
bool parse_int(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old error left there would reject a good number.
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<int32_t>(number);
    return true;
}

// The range is tested after parse_int has stored the number, so value changes even when "2000" is
// refused.
bool parse_count(const std::string& text, int32_t& value) {
    return parse_int(text, value) && value >= 0 && value <= 1024;
}

bool parse_frames(const std::string& text, int32_t& value) {
    return parse_int(text, value) && value > 0;
}

bool parse_rate(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // A NaN is refused too, as it fails both comparisons.
    return *end == '\0' && value > 0.0 && value < 1e7;
}

// Only the two exact words are accepted; on anything else value keeps what it had.
bool parse_choice(const std::string& text, const char* yes, const char* no, bool& value) {
    if (text == yes) value = true;
    else if (text == no) value = false;
    else return false;
    return true;
}

// "when:selector", when not negative.
bool parse_when_selector(const std::string& text, int32_t& when, int32_t& selector) {
    // Splits at the first colon: "100:3" gives when 100 and selector 3, while "1:2:3" fails
    // because "2:3" is not a number. The selector may be negative.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    return parse_int(text.substr(0, colon), when) && when >= 0 &&
           parse_int(text.substr(colon + 1), selector);
}

bool parse_counted_message(const std::string& text, SimCountedMessage& message) {
    return parse_when_selector(text, message.after_switches, message.selector);
}

bool parse_timed_message(const std::string& text, SimTimedMessage& message) {
    return parse_when_selector(text, message.after_ms, message.selector);
}

// Parses comma-separated items, all or nothing: items is replaced only once every piece has
// parsed. An empty text or a trailing comma yields an empty piece, which the number and pair
// parsers used here refuse.
template <typename Item, typename Parse>
bool parse_list(const std::string& text, std::vector<Item>& items, Parse parse_item) {
    std::vector<Item> parsed;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        Item item{};
        // On the last piece comma is npos, and substr cuts the oversized length to the end of the
        // text.
        if (!parse_item(text.substr(start, comma - start), item)) return false;
        parsed.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    items = parsed;
    return true;
}

using ItemParser = bool (*)(SimSettings& settings, const std::string& value);

// Ties a key to the function that parses its value into the settings; a false return makes
// parse_item report the whole item.
struct SettingKey {
    const char* name;
    ItemParser parse;
};

// One line per key: adding a setting is adding a line here and a field in SimSettings.
const SettingKey setting_keys[] = {
    {"inputs", [](SimSettings& s, const std::string& v) { return parse_count(v, s.inputs); }},
    {"outputs", [](SimSettings& s, const std::string& v) { return parse_count(v, s.outputs); }},
    {"types",
     [](SimSettings& s, const std::string& v) { return parse_list(v, s.types, parse_int); }},
    {"buffer",
     [](SimSettings& s, const std::string& v) { return parse_frames(v, s.buffer_preferred); }},
    {"min", [](SimSettings& s, const std::string& v) { return parse_frames(v, s.buffer_min); }},
    {"max", [](SimSettings& s, const std::string& v) { return parse_frames(v, s.buffer_max); }},
    {"granularity",
     [](SimSettings& s, const std::string& v) { return parse_int(v, s.buffer_granularity); }},
    {"latency_in",
     [](SimSettings& s, const std::string& v) { return parse_int(v, s.latency_in); }},
    {"latency_out",
     [](SimSettings& s, const std::string& v) { return parse_int(v, s.latency_out); }},
    {"rates",
     [](SimSettings& s, const std::string& v) { return parse_list(v, s.rates, parse_rate); }},
    {"init",
     [](SimSettings& s, const std::string& v) { return parse_choice(v, "ok", "fail", s.init_ok); }},
    {"init_error",
     [](SimSettings& s, const std::string& v) {
         s.init_error = v;
         return true;
     }},
    {"output_ready",
     [](SimSettings& s, const std::string& v) { return parse_choice(v, "1", "0", s.output_ready); }},
    {"mode",
     [](SimSettings& s, const std::string& v) {
         bool fast = false;
         if (!parse_choice(v, "fast", "realtime", fast)) return false;
         s.pacing = fast ? SimPacing::fast : SimPacing::realtime;
         return true;
     }},
    {"start_switch",
     [](SimSettings& s, const std::string& v) { return parse_choice(v, "1", "0", s.start_switch); }},
    {"callback_priority",
     [](SimSettings& s, const std::string& v) {
         return parse_choice(v, "realtime", "normal", s.realtime_callback);
     }},
    {"message_in_create",
     [](SimSettings& s, const std::string& v) {
         return parse_list(v, s.messages_in_create, parse_int);
     }},
    {"message_after",
     [](SimSettings& s, const std::string& v) {
         return parse_list(v, s.messages_after, parse_counted_message);
     }},
    {"message_thread",
     [](SimSettings& s, const std::string& v) {
         if (!parse_list(v, s.messages_thread, parse_timed_message)) return false;
         // Puts the messages in order of time, whatever order they were written in. The sort is
         // stable, so equal times keep their written order: "50:3,10:1,50:2" becomes 10:1, 50:3,
         // 50:2.
         std::stable_sort(s.messages_thread.begin(), s.messages_thread.end(),
                          [](const SimTimedMessage& a, const SimTimedMessage& b) {
                              return a.after_ms < b.after_ms;
                          });
         return true;
     }},
    {"after_message_buffer",
     [](SimSettings& s, const std::string& v) { return parse_frames(v, s.after_message_buffer); }},
    {"after_message_latency",
     [](SimSettings& s, const std::string& v) {
         return parse_int(v, s.after_message_latency) && s.after_message_latency >= 0;
     }},
    {"record_skip_silence",
     [](SimSettings& s, const std::string& v) {
         return parse_choice(v, "1", "0", s.record_skip_silence);
     }},
    {"stop_wait",
     [](SimSettings& s, const std::string& v) {
         // -1 is the one negative value let through.
         return parse_int(v, s.stop_wait_ms) && s.stop_wait_ms >= -1;
     }},
    {"record",
     [](SimSettings& s, const std::string& v) {
         s.record_path = v;
         return true;
     }},
    {"log",
     [](SimSettings& s, const std::string& v) {
         s.log_path = v;
         return true;
     }},
    {"log_times",
     [](SimSettings& s, const std::string& v) { return parse_choice(v, "1", "0", s.log_times); }},
    {"name",
     [](SimSettings& s, const std::string& v) {
         s.name = v;
         return true;
     }},
    {"crash", [](SimSettings& s, const std::string& v) { return sim_crash_parse(v, s.crash); }},
    {"crash_once",
     [](SimSettings& s, const std::string& v) {
         s.crash.once_path = v;
         return !v.empty();
     }},
};

// Splits at the first '=', so a value may itself contain '='. A known key without '=' is a bad
// setting, unlike "key=", whose empty value goes to the key's parser. A later problem overwrites
// an earlier one.
void parse_item(SimSettings& settings, const std::string& item) {
    size_t equals = item.find('=');
    std::string key = item.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
    for (const SettingKey& known : setting_keys) {
        if (key != known.name) continue;
        if (equals == std::string::npos || !known.parse(settings, value))
            settings.problem = "Bad setting: " + item;
        return;
    }
    settings.problem = "Unknown setting: " + key;
}

}  // namespace

SimSettings sim_settings_parse(const std::string& text) {
    SimSettings settings;
    size_t start = 0;
    // With <=, an empty text takes one pass and finds an empty item, which is skipped, as are
    // doubled or trailing semicolons. After the last item start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t semicolon = text.find(';', start);
        if (semicolon == std::string::npos) semicolon = text.size();
        std::string item = text.substr(start, semicolon - start);
        if (!item.empty()) parse_item(settings, item);
        start = semicolon + 1;
    }
    // Runs only without an earlier problem, so that the message about a bad item is not replaced
    // by one about sizes.
    if (settings.problem.empty() &&
        !(settings.buffer_min <= settings.buffer_preferred &&
          settings.buffer_preferred <= settings.buffer_max))
        settings.problem = "Bad setting: buffer sizes need min <= buffer <= max";
    if (settings.problem.empty() && settings.after_message_buffer > 0 &&
        !(settings.buffer_min <= settings.after_message_buffer &&
          settings.after_message_buffer <= settings.buffer_max))
        settings.problem = "Bad setting: after_message_buffer needs min <= size <= max";
    // A negative latency stands for the preferred buffer size, so this must wait until every item
    // is read: "latency_in=-1;buffer=256" gives 256.
    if (settings.latency_in < 0) settings.latency_in = settings.buffer_preferred;
    if (settings.latency_out < 0) settings.latency_out = settings.buffer_preferred;
    return settings;
}

// Channels past the end of the list take its last type: with types=18,19 channel 0 gets 18, and
// channels 1 and up get 19. The channel must not be negative, as the cast would make it a huge
// index.
ASIOSampleType sim_channel_type(const SimSettings& settings, int32_t channel) {
    if (settings.types.empty()) return ASIOSTInt32LSB;
    size_t index = static_cast<size_t>(channel);
    return index < settings.types.size() ? settings.types[index] : settings.types.back();
}

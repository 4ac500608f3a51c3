/*
 * Turns the command line into a filled PlayerOptions or one line of error text, and supplies the
 * help and version texts. parse_player_options walks argv with an ArgumentCursor, splits each
 * option into a name and an optional attached value, and hands it to apply_option, which fetches a
 * value from the cursor where one is needed and stores the checked result. The first bad option
 * ends the parse. Rules that span several options are checked after the loop, on the final
 * settings; some fail the parse, others only add a warning.
 */
#include "player_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct NamedLevel {
    const char* name;
    int32_t level;
};

// The levels run from 0 without a gap in both tables, because parse_level takes N - 1 as the
// highest number allowed; a new entry must keep this up.
constexpr NamedLevel process_levels[] = {{"normal", 0}, {"high", 1}, {"realtime", 2}};
constexpr NamedLevel thread_levels[] = {
    {"normal", 0}, {"above", 1}, {"highest", 2}, {"critical", 3}};

// Accepts a whole decimal number from low to high. On failure value keeps what it held.
bool parse_integer(const std::string& text, int32_t low, int32_t high, int32_t& value) {
    // strtoll leaves end at the terminator of an empty text, which the test below would take for a
    // valid 0.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an older error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The end test refuses trailing characters, as in "48k". The range is tested on the long long,
    // before the cast to 32 bits could change the number.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// Takes a level by word or by number: with thread_levels, "highest" and "2" both give 2, while "4"
// fails because N is 4 and the top level is 3.
template <size_t N>
bool parse_level(const std::string& text, const NamedLevel (&levels)[N], int32_t& value) {
    for (const NamedLevel& level : levels) {
        if (text == level.name) {
            value = level.level;
            return true;
        }
    }
    return parse_integer(text, 0, static_cast<int32_t>(N) - 1, value);
}

// Walks argv, handing out option names and their values ("--name value" or "--name=value").
struct ArgumentCursor {
    int argc = 0;
    const char* const* argv = nullptr;
    int next = 1;
    std::string name;
    std::string attached_value;
    // Kept apart from the text so that "--driver=" counts as a given but empty value and does not
    // consume the next argument.
    bool has_attached_value = false;

    // Prefers the value after the equals sign, else consumes the next argument whatever it looks
    // like. So "-c -1" reaches the range check as -1, and "-d -q" takes -q as the driver name.
    bool take_value(std::string& value, std::string& error) {
        if (has_attached_value) {
            value = attached_value;
            return true;
        }
        if (next >= argc) {
            error = name + " needs a value";
            return false;
        }
        value = argv[next++];
        return true;
    }
};

// "RATE:BITS:CHANNELS", bits as the protocol spells them.
bool parse_raw_format(const std::string& text, PlayerOptions& options) {
    // In "48000:16:2" the colons are at 5 and 8, which cuts out "48000", "16" and "2". A third
    // colon would stay in the last piece, where parse_integer refuses it.
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return false;
    int32_t bits = 0;
    if (!parse_integer(text.substr(0, first), 1000, 1536000, options.raw_rate) ||
        !parse_integer(text.substr(first + 1, second - first - 1), -64, 32, bits) ||
        !parse_integer(text.substr(second + 1), 1, 1024, options.raw_channels)) {
        return false;
    }
    // The range above lets through numbers such as 0 or 12, so the widths are compared one by one.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != -32 && bits != -64) return false;
    options.raw_bits = bits;
    options.raw = true;
    return true;
}

// Always returns false, so that a caller can set the message and fail in one return statement.
bool range_error(const std::string& name, const std::string& value, const char* expected,
                 std::string& error) {
    error = name + ": '" + value + "' is not " + expected;
    return false;
}

// Applies one option; false with error set when it is unknown or its value is bad.
bool apply_option(ArgumentCursor& cursor, PlayerOptions& options, std::string& error) {
    const std::string& name = cursor.name;
    std::string value;
    // An attached value is refused, so "--quiet=no" is an error and does not switch quiet on.
    auto flag = [&](bool& field, bool set_to) {
        if (cursor.has_attached_value) {
            error = name + " takes no value";
            return false;
        }
        field = set_to;
        return true;
    };
    auto integer = [&](int32_t& field, int32_t low, int32_t high, const char* expected) {
        if (!cursor.take_value(value, error)) return false;
        if (!parse_integer(value, low, high, field)) return range_error(name, value, expected, error);
        return true;
    };

    if (name == "-h" || name == "--help") return flag(options.show_help, true);
    if (name == "-V" || name == "--version") return flag(options.show_version, true);
    if (name == "-l" || name == "--list-drivers") return flag(options.list_drivers, true);
    if (name == "-q" || name == "--quiet") return flag(options.quiet, true);
    if (name == "-m" || name == "--mono-to-stereo") return flag(options.mono_to_stereo, true);
    if (name == "--downmix") return flag(options.downmix, true);
    // Both spellings write one field, so the last one given wins.
    if (name == "--keep-open") return flag(options.keep_device_open, true);
    if (name == "--no-keep-open") return flag(options.keep_device_open, false);
    if (name == "--no-resample") return flag(options.resample, false);
    if (name == "--no-restart") return flag(options.restart, false);
    if (name == "--demo") return flag(options.demo, true);
    if (name == "-d" || name == "--driver") {
        if (!cursor.take_value(options.driver, error)) return false;
        if (options.driver.empty()) return range_error(name, value, "a driver index or name", error);
        return true;
    }
    if (name == "-b" || name == "--buffer-depth")
        return integer(options.buffer_depth, 0, 64, "a depth from 0 to 64");
    if (name == "-c" || name == "--first-channel")
        return integer(options.first_channel, 0, 1023, "an output channel from 0 to 1023");
    // Turns resampling on as well as setting the rate. A later --no-resample clears the switch but
    // leaves the rate stored.
    if (name == "-r" || name == "--resample") {
        options.resample = true;
        return integer(options.resample_rate, 1000, 1536000, "a rate from 1000 to 1536000 Hz");
    }
    if (name == "--quality")
        return integer(options.resample_quality, 0, 3, "a quality from 0 to 3");
    if (name == "--demo-rate")
        return integer(options.demo_rate, 1000, 1536000, "a rate from 1000 to 1536000 Hz");
    if (name == "--raw") {
        if (!cursor.take_value(value, error)) return false;
        if (!parse_raw_format(value, options)) {
            return range_error(name, value,
                               "RATE:BITS:CHANNELS (bits 8, 16, 24 or 32; -32 or -64 for float)", error);
        }
        return true;
    }
    if (name == "--process-priority") {
        if (!cursor.take_value(value, error)) return false;
        if (!parse_level(value, process_levels, options.process_priority))
            return range_error(name, value, "normal, high or realtime", error);
        return true;
    }
    if (name == "--thread-priority" || name == "--resampler-priority") {
        int32_t& field =
            name == "--thread-priority" ? options.thread_priority : options.resampler_priority;
        if (!cursor.take_value(value, error)) return false;
        if (!parse_level(value, thread_levels, field))
            return range_error(name, value, "normal, above, highest or critical", error);
        return true;
    }
    error = "unknown option " + name;
    return false;
}

}  // namespace

bool parse_player_options(int argc, const char* const* argv, PlayerOptions& options,
                          std::string& error) {
    // Drops what the caller's object held, so files and warnings of an earlier parse do not pile
    // up.
    options = PlayerOptions{};
    ArgumentCursor cursor;
    cursor.argc = argc;
    cursor.argv = argv;
    bool options_ended = false;
    bool quality_given = false;
    bool demo_rate_given = false;
    while (cursor.next < argc) {
        const std::string argument = argv[cursor.next++];
        // A lone "-" is one character long and so lands among the files, where it means standard
        // input. After "--", names that start with a dash are files too.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // Only arguments with two dashes are split: "--quality=2" gives "--quality" and "2", while
        // "-b=4" stays whole and ends as an unknown option. The first "=" splits, so a value may
        // contain more of them.
        const size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        cursor.name = argument.substr(0, equals);
        cursor.has_attached_value = equals != std::string::npos;
        cursor.attached_value = cursor.has_attached_value ? argument.substr(equals + 1) : "";
        if (!apply_option(cursor, options, error)) return false;
        // Noted here because the stored field cannot tell "--quality 1" from the default of 1.
        quality_given = quality_given || cursor.name == "--quality";
        demo_rate_given = demo_rate_given || cursor.name == "--demo-rate";
    }
    // These requests need no file, so they skip the checks below. The loop has already finished,
    // so a bad option fails even beside --help.
    if (options.show_help || options.show_version || options.list_drivers) return true;
    if (quality_given && !options.resample) {
        options.warnings.push_back("--quality does nothing without --resample");
    }
    if (demo_rate_given && !options.demo) {
        options.warnings.push_back("--demo-rate does nothing without --demo");
    }
    int32_t standard_inputs = 0;
    for (const std::string& file : options.files) standard_inputs += file == "-" ? 1 : 0;
    if (standard_inputs > 1) {
        error = "- (standard input) can be played only once";
        return false;
    }
    if (options.raw && standard_inputs == 0) {
        options.warnings.push_back("--raw does nothing without - (standard input)");
    }
    if (options.demo && !options.files.empty()) {
        error = "--demo plays no files: give files or --demo, not both";
        return false;
    }
    if (!options.demo && options.files.empty()) {
        error = "no file to play (try --help)";
        return false;
    }
    return true;
}

// The defaults and ranges in this text are written by hand and must follow PlayerOptions and
// apply_option when those change.
const char* player_usage() {
    return "usage: zorvalin-play [options] FILE...\n"
           "Plays audio files one after another through the Zorvalin server, gaplessly\n"
           "where one file continues the format of the one before. A FILE of - is a\n"
           "stream read from standard input.\n"
           "\n"
           "  -l, --list-drivers         list the ASIO drivers and exit\n"
           "  -d, --driver N|NAME        the driver by index (see --list-drivers) or by\n"
           "                             (part of) its name; default: the first one\n"
           "  -b, --buffer-depth N       ring depth, 0 to 64 (default 4): larger is safer,\n"
           "                             smaller answers seeks and pauses sooner\n"
           "  -c, --first-channel N      first output channel, from 0 (default 0)\n"
           "  -m, --mono-to-stereo       play mono files on two outputs\n"
           "      --downmix              mix a file with more channels than the device offers\n"
           "                             from the first channel down to those it offers\n"
           "      --keep-open            keep the device open between files (default)\n"
           "      --no-keep-open         close and re-open the device for every file\n"
           "      --no-restart           stop when the driver crashes, instead of starting\n"
           "                             the server again and playing on\n"
           "      --raw RATE:BITS:CH     standard input is raw little-endian PCM: bits 8, 16,\n"
           "                             24 or 32, or -32 and -64 for float (e.g. 48000:16:2)\n"
           "  -r, --resample RATE        convert every file to RATE Hz\n"
           "      --quality Q            resampling quality, 0 to 3 (default 1)\n"
           "      --no-resample          play every file at its own rate (default)\n"
           "      --process-priority P   normal, high or realtime, while the device is open\n"
           "      --thread-priority P    normal, above, highest or critical (the server's\n"
           "                             threads and the player's own)\n"
           "      --resampler-priority P normal, above, highest or critical\n"
           "      --demo                 play a short demonstration signal instead of files\n"
           "      --demo-rate HZ         its sample rate (default 48000)\n"
           "  -q, --quiet                no progress output\n"
           "  -V, --version              the version\n"
           "  -h, --help                 this text\n"
           "\n"
           "Keys while playing on a terminal: space pauses and resumes, the left and right\n"
           "arrows seek 5 s, q stops. Ctrl-C stops at once.\n";
}

const char* player_version_text() { return "zorvalin-play " ZORVALIN_VERSION; }

/*
 * Turns a device's answers into a text file and back. A caller builds the key from its
 * configuration, derives the path from that key, and hands both to the read or the write. The key
 * is used twice: hashed it picks the file name, and in full it stands inside the file, so two keys
 * that hash alike cannot pass for each other. Writing formats the text and swaps it in with a
 * rename; reading checks the file itself, then parses it. Nothing is kept in memory between calls,
 * and a failure is reported only as false or an empty path.
 */
#include "device_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Compared as a whole line, so changing this text makes existing files unreadable and the device
// is asked again.
constexpr const char* first_line = "zorvalin-alsa-device 1";
// Also the size of the stack buffer in the read, so a file that passes the size check fits into
// it.
constexpr size_t largest_file = 4096;
constexpr int32_t standard_rates[] = {8000,  11025, 16000,  22050,  24000,  32000,
                                      44100, 48000, 64000,  88200,  96000,  176400,
                                      192000, 352800, 384000, 705600, 768000};

// FNV-1a in 64 bits; the multiplication is meant to wrap. A change here changes the file names,
// and files already written are no longer found.
uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Keeps line breaks and spaces inside a key or a name from splitting the line-based format: a
// newline becomes "0a". Empty input gives empty output.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool is_standard_rate(int32_t rate) {
    return std::find(std::begin(standard_rates), std::end(standard_rates), rate) !=
           std::end(standard_rates);
}

// Takes the text only when all of it is a number within low and high: "12x" stops at the x and
// fails. On failure value is left as it was.
bool parse_int(const std::string& text, long low, long high, int32_t& value) {
    if (text.empty() || text.size() > 12) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int32_t>(number);
    return true;
}

// Folders made one level at a time, each 0700; an existing one must be a folder.
bool make_folder(const std::string& folder) {
    // For "/a/b" the parts are "", "a" and "b", and made grows as "/", "/a/", "/a/b/". The empty
    // part before the leading slash needs no mkdir.
    std::string made;
    std::stringstream parts(folder);
    for (std::string part; std::getline(parts, part, '/');) {
        made += part + "/";
        if (part.empty()) continue;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir answers for a plain file of that name, so the end result is
    // checked.
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string device_cache_key(const PluginConfig& config) {
    const char* driver_dir = std::getenv("ZORVALIN_DRIVER_DIR");
    return "driver=" + config.driver + "\ndrivers=" + (driver_dir != nullptr ? driver_dir : "") +
           "\nserver=" + config.server + "\nfirst_channel=" + std::to_string(config.first_channel);
}

std::string device_cache_path(const std::string& key, const std::string& folder) {
    std::string base = folder;
    if (base.empty()) {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        // A relative path is passed over, since it would put the cache wherever the program
        // happens to run.
        if (cache != nullptr && cache[0] == '/') {
            base = std::string(cache) + "/zorvalin";
        } else if (home != nullptr && home[0] == '/') {
            base = std::string(home) + "/.cache/zorvalin";
        } else {
            return "";
        }
    }
    char name[40];
    std::snprintf(name, sizeof name, "/alsa-%016llx.txt",
                  static_cast<unsigned long long>(fnv1a(key)));
    return base + name;
}

std::string device_caps_text(const std::string& key, const DeviceCaps& caps) {
    std::string text = std::string(first_line) + "\n";
    text += "key " + hex(key) + "\n";
    text += "driver_index " + std::to_string(caps.driver_index) + "\n";
    // An empty name leaves the line without a value, which the parser accepts for this line.
    text += "driver_name " + hex(caps.driver_name) + "\n";
    text += "outputs " + std::to_string(caps.outputs) + "\n";
    text += "rates";
    for (int32_t rate : caps.rates) text += " " + std::to_string(rate);
    text += "\n";
    text += "buffer_preferred " + std::to_string(caps.buffer_preferred) + "\n";
    text += "latency_frames " + std::to_string(caps.latency_frames) + "\n";
    return text;
}

bool device_caps_parse(const std::string& text, const std::string& key, DeviceCaps& caps) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != first_line) return false;
    // Filled in here and copied to caps only at the end, so a file rejected halfway leaves the
    // caller's values alone.
    DeviceCaps read;
    bool have_key = false, have_index = false, have_outputs = false, have_rates = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        std::vector<std::string> values;
        for (std::string value; words >> value;) values.push_back(value);
        if (name == "key") {
            if (values.size() != 1 || values[0] != hex(key)) return false;
            have_key = true;
        } else if (name == "driver_index") {
            if (values.size() != 1 || !parse_int(values[0], 0, 100000, read.driver_index)) return false;
            have_index = true;
        } else if (name == "driver_name") {
            if (values.size() > 1) return false;
            const std::string digits = values.empty() ? "" : values[0];
            // Two digits make one byte, so an odd count is malformed and 126 digits allow a name
            // of 63 bytes.
            if (digits.size() % 2 != 0 || digits.size() > 126) return false;
            read.driver_name.clear();
            for (size_t at = 0; at < digits.size(); at += 2) {
                int32_t byte = 0;
                char* end = nullptr;
                const std::string pair = digits.substr(at, 2);
                byte = static_cast<int32_t>(std::strtol(pair.c_str(), &end, 16));
                if (*end != '\0' || byte < 32) return false;
                read.driver_name += static_cast<char>(byte);
            }
        } else if (name == "outputs") {
            if (values.size() != 1 || !parse_int(values[0], 1, 4096, read.outputs)) return false;
            have_outputs = true;
        } else if (name == "rates") {
            if (values.empty() || values.size() > 24) return false;
            for (const std::string& value : values) {
                int32_t rate = 0;
                if (!parse_int(value, 1, 768000, rate) || !is_standard_rate(rate)) return false;
                // Strictly ascending: "44100 48000" passes, while "48000 44100" or a repeated rate
                // rejects the file.
                if (!read.rates.empty() && rate <= read.rates.back()) return false;
                read.rates.push_back(rate);
            }
            have_rates = true;
        } else if (name == "buffer_preferred") {
            if (values.size() != 1 || !parse_int(values[0], 0, 1 << 20, read.buffer_preferred)) return false;
        } else if (name == "latency_frames") {
            if (values.size() != 1 || !parse_int(values[0], 0, 1 << 24, read.latency_frames)) return false;
        }
        // Lines of later versions are left alone.
    }
    // The driver name, preferred buffer and latency may be missing and then keep their defaults;
    // the constraints of a PCM cannot be built without the others.
    if (!have_key || !have_index || !have_outputs || !have_rates) return false;
    caps = read;
    return true;
}

bool device_cache_read(const std::string& path, const std::string& key, DeviceCaps& caps) {
    if (path.empty()) return false;
    // A symbolic link as the last part of the path is refused. The checks below use fstat on this
    // descriptor, so they concern the very file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        static_cast<size_t>(info.st_size) <= largest_file) {
        char bytes[largest_file];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got > 0) text.assign(bytes, static_cast<size_t>(got));
    }
    close(fd);
    return !text.empty() && device_caps_parse(text, key, caps);
}

bool device_cache_write(const std::string& path, const std::string& key, const DeviceCaps& caps) {
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos || !make_folder(path.substr(0, slash))) {
        return false;
    }
    const std::string text = device_caps_text(key, caps);
    // In the same folder as the target, because rename replaces a file in one step only within a
    // file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the expression so that it runs even after a failed write; its own error
    // counts as a failed write too.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

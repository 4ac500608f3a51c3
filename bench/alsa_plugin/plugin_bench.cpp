/*
 * Sets up the surroundings the plug-in benches run in and turns what they leave behind into
 * numbers. PluginBench makes a fresh folder with an ALSA configuration and points environment
 * variables at it; programs started later inherit them, so it has to be constructed before a
 * player is spawned or a PCM opened, with use_sim called in between to register the driver.
 * write_signal_wav supplies the input, and read_recording feeds the sim's output to gaps_in. The
 * remaining functions reap children, sample /proc and reduce lists or text files to one figure.
 */
#include "plugin_bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/driver_registry.h"
#include "platform/platform.h"

// Falls back to the bare name, thus relative to the working directory, when the executable's
// folder can't be found. No separator is added, so the folder has to come with its trailing slash.
std::string next_to_me(const std::string& file_name) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    return std::string(folder) + file_name;
}

// switch_times is built from the member folder, so the class has to declare folder first.
PluginBench::PluginBench(const std::string& name, const std::string& extra_config,
                         const std::string& plugin_settings)
    : folder(next_to_me("bench-alsa-" + name + "/")), switch_times(folder + "switch-times.bin") {
    // Files of an earlier run under the same name would otherwise be read as results of this one.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder + "drivers", ignored);
    std::ofstream config(folder + "asound.conf");
    // ALSA_CONFIG_PATH replaces the default configuration, so the stock alsa.conf is pulled in
    // here first; extra_config comes last and can build on the definitions above it.
    config << "<confdir:alsa.conf>\n"
           << "pcm_type.zorvalin { lib \"" << ZORVALIN_ALSA_PLUGIN << "\" }\n"
           << "pcm.zorvalin {\n  type zorvalin\n  server \"" << next_to_me(ZORVALIN_SERVER_NAME)
           << "\"\n  driver \"Zorvalin Sim\"\n  " << plugin_settings << "\n}\n"
           << extra_config;
    config.close();
    setenv("ALSA_CONFIG_PATH", (folder + "asound.conf").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "cache").c_str(), 1);
    setenv("ZORVALIN_DRIVER_DIR", (folder + "drivers").c_str(), 1);
    setenv(switch_times_variable, switch_times.c_str(), 1);
}

// Clears every listed driver first, so a bench can call this before each run with new settings and
// find only the sim registered.
void PluginBench::use_sim(const std::string& settings) const {
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    installed_driver_register("sim", "Zorvalin Sim", "", next_to_me(ZORVALIN_TIMED_SIM_NAME), settings);
}

namespace {
// Writes the low byte first whatever the host's byte order, as WAV headers need: 16 in 4 bytes
// gives 10 00 00 00 in hex.
void put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}
}  // namespace

// Stereo, 16-bit or float. The sizes are 32-bit fields, so frames times the frame size must stay
// below 4 GiB. 48000 frames of 16 bits make 192000 data bytes and a RIFF size of 192036, which
// counts everything after the first 8 bytes.
void write_signal_wav(const std::string& path, int32_t rate, int64_t frames, bool float32) {
    std::ofstream out(path, std::ios::binary);
    const uint32_t sample_bytes = float32 ? 4 : 2;
    const uint32_t data = static_cast<uint32_t>(frames * 2 * sample_bytes);
    out << "RIFF";
    put(out, 36 + data, 4);
    out << "WAVEfmt ";
    put(out, 16, 4);
    put(out, float32 ? 3 : 1, 2);
    put(out, 2, 2);
    put(out, static_cast<uint32_t>(rate), 4);
    put(out, static_cast<uint32_t>(rate) * 2 * sample_bytes, 4);
    put(out, 2 * sample_bytes, 2);
    put(out, 8 * sample_bytes, 2);
    out << "data";
    put(out, data, 4);
    std::vector<int16_t> ints;
    std::vector<float> floats;
    for (int64_t f = 0; f < frames; ++f) {
        const double left = 9000.0 * std::sin(static_cast<double>(f) * 0.0627);
        // Runs from 1000 to 20999, never zero, so no frame is silent even where the sine crosses
        // zero; any silent frame gaps_in finds was not in the signal.
        const double right = 1000.0 + static_cast<double>(f % 20000);
        if (float32) {
            floats.push_back(static_cast<float>(left / 32768.0));
            floats.push_back(static_cast<float>(right / 32768.0));
        } else {
            ints.push_back(static_cast<int16_t>(std::lround(left)));
            ints.push_back(static_cast<int16_t>(right));
        }
    }
    if (float32) out.write(reinterpret_cast<const char*>(floats.data()), static_cast<std::streamsize>(floats.size() * 4));
    else out.write(reinterpret_cast<const char*>(ints.data()), static_cast<std::streamsize>(ints.size() * 2));
}

// Returns interleaved samples, or nothing unless the file is RIFF with a stereo 32-bit data chunk.
// The format chunk has to precede the data, since the check uses what it left in channels and
// bits.
std::vector<int32_t> read_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF") return {};
    size_t at = 12;
    uint16_t channels = 0, bits = 0;
    auto u32 = [&](size_t i) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(bytes[i + k]);
        return v;
    };
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.data() + at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            channels = static_cast<uint16_t>(u32(at + 10) & 0xffff);
            bits = static_cast<uint16_t>(u32(at + 22) & 0xffff);
        }
        if (id == "data") {
            if (channels != 2 || bits != 32) return {};
            // The header may claim more than the file holds, so the bytes present set the limit; a
            // partial last sample is dropped.
            const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 4;
            std::vector<int32_t> samples(count);
            std::copy_n(bytes.data() + at + 8, count * 4, reinterpret_cast<char*>(samples.data()));
            return samples;
        }
        // Chunks are padded to an even length: a body of 5 bytes advances by 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Silence before the first and after the last sound is not a gap, and a frame is silent only when
// both channels are zero. Sound, 0, 0, sound, 0, sound gives 2 gaps, 3 silent frames, longest 2.
// Empty or wholly silent input returns the untouched Gaps.
Gaps gaps_in(const std::vector<int32_t>& s) {
    Gaps g;
    const int64_t frames = static_cast<int64_t>(s.size() / 2);
    const auto silent = [&](int64_t f) { return s[2 * f] == 0 && s[2 * f + 1] == 0; };
    int64_t first = 0;
    while (first < frames && silent(first)) ++first;
    int64_t last = frames - 1;
    while (last > first && silent(last)) --last;
    if (first >= frames) return g;
    g.sound_frames = last - first + 1;
    int64_t run = 0;
    for (int64_t f = first; f <= last; ++f) {
        if (silent(f)) {
            if (run == 0) g.gaps += 1;
            g.silent_frames += 1;
            g.longest = std::max(g.longest, ++run);
        } else {
            run = 0;
        }
    }
    return g;
}

// Blocks until the child ends and reaps it. A signal gives 128 plus its number, so SIGKILL reads
// as 137; on -1 cpu_s is left unwritten.
int wait_for(pid_t pid, double* cpu_s) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (cpu_s != nullptr) {
        *cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int64_t ProcessReading::voluntary_total() const {
    int64_t sum = 0;
    for (const auto& [tid, n] : voluntary) sum += n;
    return sum;
}

int64_t ProcessReading::involuntary_total() const {
    int64_t sum = 0;
    for (const auto& [tid, n] : involuntary) sum += n;
    return sum;
}

// Sums over the threads alive at this moment; one that ends midway adds nothing for files that no
// longer open, and the time of ended threads is absent. ok needs at least one switch count read.
ProcessReading read_process(pid_t pid) {
    ProcessReading r;
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    DIR* tasks = opendir(base.c_str());
    if (tasks == nullptr) return r;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream schedstat(base + entry->d_name + "/schedstat");
        int64_t ns = 0;
        if (schedstat >> ns) r.cpu_ns += ns;
        std::ifstream status(base + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            // The match must be at the line's start, because this key is also the tail of the
            // nonvoluntary one. 24 and 27 are the key lengths.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) r.voluntary[tid] = std::atoll(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) r.involuntary[tid] = std::atoll(line.c_str() + 27);
        }
    }
    closedir(tasks);
    r.ok = !r.voluntary.empty();
    return r;
}

// Finds direct children only, not grandchildren.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
        if (candidate <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one: "12 (a) b) S 7" gives state S and parent 7.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == pid) found.push_back(candidate);
    }
    closedir(proc);
    return found;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double monotonic_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts matching lines, not occurrences; a file that can't be opened gives 0.
int64_t lines_containing(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    int64_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(what) != std::string::npos ? 1 : 0;
    return count;
}

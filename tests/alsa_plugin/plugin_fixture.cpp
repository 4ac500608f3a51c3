/*
 * Builds the surroundings a plug-in test runs in, starts other programs under a time limit and
 * checks what the simulated device recorded. The suite set-up writes one ALSA configuration and
 * exports it through the environment, so alsa-lib in this process and in spawned programs finds
 * the same plug-in. Each test then gets its own recording path, which use_device hands to the
 * driver, so that call has to come after SetUp. Afterwards the recording is trimmed of silence at
 * both ends and compared with the pattern. The server wrapper and server_starts share one log
 * file.
 */
#include "plugin_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "file_contents.h"
#include "program_path.h"
#include "sim_registration.h"
#include "test_folder.h"
#include "wav_reader.h"
#include "wav_writer.h"

namespace {

std::string server_log() { return test_file("server-starts.txt"); }

// The server program the configuration names: a wrapper that logs its process id (which
// exec keeps) and then becomes the build tree's server.
std::string server_wrapper() {
    const std::string path = test_file("server-wrapper.sh");
    std::ofstream script(path);
    // $$ and "$@" are left for the shell to expand when the wrapper runs, so each start appends
    // its own id and passes its arguments on.
    script << "#!/bin/sh\necho $$ >> '" << server_log() << "'\nexec '"
           << program_path(ZORVALIN_SERVER_NAME) << "' \"$@\"\n";
    // Closing flushes the text and gives up the write handle; Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

bool program_available(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Polls, because waitpid itself has no time limit. An exit status comes back as it is, and a
// signal as 128 plus its number: SIGSEGV, 11, gives 139.
int wait_program(pid_t pid, int limit_s) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0) return -1;
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends and reaps the child, leaving
            // no zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProgramRun run_program(const std::vector<std::string>& argv, int limit_s) {
    static int runs = 0;
    // The counter gives each run in this process its own file (run-1.txt, run-2.txt), so an
    // earlier output stays readable.
    const std::string output = test_file("run-" + std::to_string(++runs) + ".txt");
    ProgramRun run;
    const pid_t pid = spawn_program(argv, output);
    if (pid < 0) return run;
    run.exit_code = wait_program(pid, limit_s);
    // Read only after the wait, when the program has finished writing.
    run.output = read_text(output);
    if (run.exit_code == -1) run.output += "\n(killed after " + std::to_string(limit_s) + " s)";
    return run;
}

std::string pattern_wav(Feed feed, int64_t first, int64_t frames, int32_t rate) {
    // All four parameters are part of the name, so an existing file of that name can be reused as
    // it is. A new parameter that changes the contents must go into the name too.
    const std::string path = test_file("pattern-" + std::to_string(static_cast<int>(feed)) + "-" +
                                       std::to_string(first) + "-" + std::to_string(frames) + "-" +
                                       std::to_string(rate) + ".wav");
    if (access(path.c_str(), R_OK) == 0) return path;
    WavSpec spec;
    spec.rate = static_cast<uint32_t>(rate);
    spec.channels = 2;
    spec.bits = static_cast<uint16_t>(feed_sample_bytes(feed) * 8);
    // Format tag 3 in a WAV header means IEEE float, 1 means integer PCM.
    spec.tag = feed == Feed::f32 || feed == Feed::f64 ? 3 : 1;
    EXPECT_TRUE(write_bytes(path, wav_bytes(spec, pattern_pcm(feed, 2, first, frames))));
    return path;
}

void PluginTest::SetUpTestSuite() {
    use_own_driver_folder();
    const std::string config = test_file("asound.conf");
    std::ofstream out(config);
    // buffer_depth 3: a ring of a few periods of the sim's 512 frames, so that a busy
    // machine does not starve the device between two wake-ups of the feeder.
    out << "<confdir:alsa.conf>\n"
        << "pcm_type.zorvalin { lib \"" << ZORVALIN_ALSA_PLUGIN << "\" }\n"
        << "pcm.zorvalin {\n  type zorvalin\n  server \"" << server_wrapper()
        << "\"\n  driver \"Zorvalin Sim\"\n  buffer_depth 3\n}\n";
    // The text must be on disk before alsa-lib first reads the configuration.
    out.close();
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("XDG_CACHE_HOME", test_file("cache").c_str(), 1);
}

void PluginTest::SetUp() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string file;
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    recording_path = test_file(file + "-recording.wav");
    // Without this, a recording left by an earlier run could pass for this test's own.
    std::remove(recording_path.c_str());
}

void PluginTest::use_device(int32_t device_type, const std::string& extra, const std::string& rates,
                            bool skip_silence) {
    device_type_used = device_type;
    // The driver takes its settings as name=value pairs split by semicolons; extra goes last and
    // brings no leading semicolon of its own.
    register_only({{"sim", "Zorvalin Sim",
                    "outputs=2;buffer=512;mode=realtime;rates=" + rates +
                        ";types=" + std::to_string(device_type) +
                        ";record_skip_silence=" + (skip_silence ? "1" : "0") +
                        ";record=" + recording_path + (extra.empty() ? "" : ";" + extra)}});
}

std::vector<pid_t> PluginTest::server_starts() const {
    std::vector<pid_t> pids;
    // Nothing here empties the log, so a test that counts its own starts should compare with the
    // count it had before.
    for (const std::string& line : read_lines(server_log())) {
        if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return pids;
}

std::vector<double> PluginTest::recorded_frames() const {
    const WavContents wav = read_wav(recording_path);
    if (!wav.ok || wav.channels != 2) return {};
    const std::vector<double>& s = wav.samples;
    // begin and end count frames, two samples each, and a frame is silent only if both channels
    // are 0. Frames (0,0) (0,5) (0,0) (7,7) (0,0) give begin 1 and end 4, so the silence in the
    // middle stays. An all-silent recording gives an empty result.
    size_t begin = 0, end = s.size() / 2;
    while (begin < end && s[2 * begin] == 0 && s[2 * begin + 1] == 0) ++begin;
    while (end > begin && s[2 * end - 2] == 0 && s[2 * end - 1] == 0) --end;
    return std::vector<double>(s.begin() + static_cast<long>(2 * begin), s.begin() + static_cast<long>(2 * end));
}

std::string PluginTest::recording_mismatch(Feed feed, int32_t device_type, int64_t first,
                                           int64_t frames) const {
    const std::vector<double> got = recorded_frames();
    std::ostringstream why;
    const int64_t count = static_cast<int64_t>(got.size() / 2);
    // Only the overlap is compared here, so a wrong value is reported before a wrong length. A
    // pattern whose first or last frame is silent in both channels would lose it to the trim and
    // not match.
    for (int64_t f = 0; f < std::min(count, frames); ++f) {
        for (int32_t c = 0; c < 2; ++c) {
            const double want = expected_device_value(feed, device_type, first + f, c);
            if (got[static_cast<size_t>(2 * f + c)] != want) {
                why << "recorded frame " << f << " channel " << c << " is "
                    << got[static_cast<size_t>(2 * f + c)] << ", not " << want << " (of "
                    << count << " recorded, " << frames << " played)";
                return why.str();
            }
        }
    }
    if (count != frames) why << count << " frames recorded between the silences, " << frames << " played";
    return why.str();
}

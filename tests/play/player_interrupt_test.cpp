// Ctrl-C and termination requests during playback: the real zorvalin-play process stops,
// quits its server and leaves no server process behind, whether the signal reaches the
// player alone or, as a terminal's Ctrl-C does, the player's whole process group. A player
// killed outright leaves no server behind either: the server ends with it, and what the
// player itself held (its notice event) is removed by the next start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "own_instance.h"
#include "platform/platform.h"
#include "platform/posix/shared_object.h"
#include "protocol/object_names.h"
#include "server_process.h"
#include "wav_writer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts the player in a process group of its own, its output going to files.
pid_t spawn_player(const std::vector<std::string>& arguments, const std::string& out_path,
                   const std::string& err_path) {
    const std::string program = program_path(ZORVALIN_PLAYER_NAME);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The exit code (128 + signal for a killed process), or -1 when it did not end in time.
int wait_for_exit(pid_t pid, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The process id of the server serving this test's instance; 0 when none is running.
uint32_t instance_server() {
    return name_claim_holder(instance_object_name(server_claim_name, test_instance()).c_str());
}

// True when the process ends within timeout_ms (or is not running at all).
bool ends_within(uint32_t process, int32_t timeout_ms) {
    ProcessWatch* watch = process_watch_open(process);
    if (watch == nullptr) return true;
    const bool ended = process_watch_wait(watch, timeout_ms);
    process_watch_close(watch);
    return ended;
}

bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (read_text(path).find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The notice events of a process's failure-notice listeners ("zorvalin Client_Notice N"
// with N = process id * 512 + 1 ... 511) that are in /dev/shm.
int notice_objects_of(pid_t process) {
    int found = 0;
    for (int64_t n = 1; n < 512; ++n) {
        const std::string name = "zorvalin Client_Notice " + std::to_string(int64_t{process} * 512 + n);
        char posix_name[256];
        struct stat status {};
        if (shared_object_posix_name(name.c_str(), posix_name, sizeof posix_name) &&
            stat((std::string("/dev/shm") + posix_name).c_str(), &status) == 0) {
            ++found;
        }
    }
    return found;
}

struct InterruptCase {
    const char* name;
    int signal;
    bool whole_group;
};

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, StopsPlaybackAndLeavesNoServerBehind) {
    const InterruptCase& c = GetParam();
    register_only({{"sim", "Zorvalin Sim", "outputs=2;buffer=256;rates=8000,44100;mode=realtime;types=20"}});
    // 30 s of 8 kHz mono 8-bit: far longer than the test.
    WavSpec spec;
    spec.rate = 8000;
    spec.channels = 1;
    spec.bits = 8;
    const std::string file = test_file("interrupt-long.wav");
    ASSERT_TRUE(write_bytes(file, wav_bytes(spec, std::vector<uint8_t>(240000, 0x90))));
    const std::string out = test_file("interrupt-out.txt");
    const std::string err = test_file("interrupt-err.txt");

    const pid_t player = spawn_player({file}, out, err);
    ASSERT_GT(player, 0);
    if (!wait_for_text(out, "Playing [1/1]", 20000)) {
        kill(-player, SIGKILL);
        wait_for_exit(player, 5000);
        FAIL() << "playback did not start: " << read_text(err);
    }
    sleep_ms(300);
    const uint32_t server = instance_server();
    ASSERT_NE(server, 0u) << "the player's server is running";
    ASSERT_EQ(kill(c.whole_group ? -player : player, c.signal), 0);

    const int exit_code = wait_for_exit(player, 15000);
    if (exit_code < 0) kill(-player, SIGKILL);
    // As shells count a process ended by that signal: 130 for Ctrl-C, 143 for SIGTERM.
    EXPECT_EQ(exit_code, 128 + c.signal) << read_text(err);
    if (c.signal == SIGKILL) {
        // Nothing of the player runs: its server sees it gone and ends by itself.
        EXPECT_TRUE(ends_within(server, 1000)) << "the server outlived its player";
        ZorvalinClient* next = zorvalin_start(program_path(ZORVALIN_SERVER_NAME).c_str(), 20000,
                                              nullptr, nullptr);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(notice_objects_of(player), 0) << "the next start left the killed player's objects";
        zorvalin_quit(next, 15000);
    } else {
        EXPECT_NE(read_text(out).find("Stopped."), std::string::npos) << read_text(out);
        EXPECT_EQ(read_text(err).find("did not quit cleanly"), std::string::npos)
            << "the server was not quit by the player: " << read_text(err);
        EXPECT_TRUE(ends_within(server, 0)) << "a server process is left";
    }
    ends_within(server, 5000);
    PlatformEvent* held = event_open_existing(
        instance_object_name(control_request_event_name, test_instance()).c_str());
    EXPECT_EQ(held, nullptr) << "some process still holds the server's objects";
    if (held != nullptr) event_close(held);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(InterruptCase{"interrupt_to_the_player", SIGINT, false},
                                           InterruptCase{"interrupt_to_the_process_group", SIGINT, true},
                                           InterruptCase{"termination_request", SIGTERM, false},
                                           InterruptCase{"kill", SIGKILL, false}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace

// A server asked to end by a signal (a service manager's SIGTERM, Ctrl-C in its terminal, a
// closed terminal) shuts down as the quit command does: it stops and hands back the device,
// removes every named object of its instance, and still ends as killed by that signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "device_log.h"
#include "file_contents.h"
#include "own_instance.h"
#include "pcm_pattern.h"
#include "platform/platform.h"
#include "platform/posix/shared_object.h"
#include "protocol/object_names.h"
#include "server_process.h"
#include "zorvalin/client.h"

extern char** environ;

namespace {

// A standalone server, with the signals' default actions whatever this process inherited.
pid_t spawn_server() {
    const std::string program = program_path(ZORVALIN_SERVER_NAME);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// 128 + the signal for a process killed by one; -1 when it did not end in time.
int wait_for_end(pid_t pid, int32_t timeout_ms) {
    for (int32_t waited = 0; waited < timeout_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::vector<std::string> instance_objects_left() {
    const ObjectNames names = object_names_for(test_instance());
    std::vector<std::string> left;
    for (const std::string* name : {&names.common_buffer, &names.control_request, &names.control_reply,
                                    &names.realtime_request, &names.realtime_reply,
                                    &names.client_ready, &names.server_claim}) {
        char posix_name[256];
        struct stat status {};
        if (shared_object_posix_name(name->c_str(), posix_name, sizeof posix_name) &&
            stat((std::string("/dev/shm") + posix_name).c_str(), &status) == 0) {
            left.push_back(*name);
        }
    }
    return left;
}

class Termination : public ::testing::TestWithParam<int> {};

TEST_P(Termination, TheServerHandsBackTheDeviceAndLeavesNoObject) {
    const int signal = GetParam();
    const std::string log = test_file("termination-calls.log");
    std::remove(log.c_str());
    register_only({{"sim", "Sim", "outputs=2;buffer=256;rates=44100;mode=realtime;log=" + log}});
    PlatformEvent* ready = event_create_or_open(
        instance_object_name(client_ready_event_name, test_instance()).c_str());
    ASSERT_NE(ready, nullptr);
    const pid_t server = spawn_server();
    ASSERT_GT(server, 0);
    const bool started = event_wait(ready, 20000) == WaitResult::first;
    event_close(ready);
    if (!started) wait_for_end(server, 0);
    ASSERT_TRUE(started) << "the server gave no ready signal";

    // Playing when the signal comes; this client has let go of the objects by then, so
    // whatever is left is the server's.
    ZorvalinClient* client = zorvalin_connect(nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    play_paced(client, pattern_pcm(Feed::s16, 2, 0, 8820), 4096, false);
    zorvalin_abandon(client);
    sleep_ms(100);

    ASSERT_EQ(kill(server, signal), 0);
    EXPECT_EQ(wait_for_end(server, 15000), 128 + signal) << "not ended as the signal ends a process";

    ASSERT_NO_FATAL_FAILURE(expect_device_handed_back(read_lines(log)));
    EXPECT_EQ(instance_objects_left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "terminate"
                                    : info.param == SIGINT  ? "interrupt"
                                                            : "hang_up";
                         });

}  // namespace

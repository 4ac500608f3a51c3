// Named events and the shared block between two processes, used as the server and its
// client use them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

constexpr size_t peer_block_size = 65536;  // as platform_test_peer maps it

struct EchoLink {
    std::string block_name = unique_name("block");
    std::string request_name = unique_name("request");
    std::string reply_name = unique_name("reply");
    std::string ready_name = unique_name("ready");
};

// The client's order: its objects exist before the peer starts, and it waits for the
// peer's ready signal; the peer then opens the same objects.
TEST(CrossProcess, RequestReplyPingPongThroughBlockAndEvents) {
    EchoLink link;
    SharedBlock* block = shared_block_create_or_open(link.block_name.c_str(), peer_block_size);
    PlatformEvent* request = event_create_or_open(link.request_name.c_str());
    PlatformEvent* reply = event_create_or_open(link.reply_name.c_str());
    PlatformEvent* ready = event_create_or_open(link.ready_name.c_str());
    ASSERT_NE(block, nullptr);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(reply, nullptr);
    ASSERT_NE(ready, nullptr);
    volatile int32_t* words = reinterpret_cast<volatile int32_t*>(shared_block_view(block));

    PlatformProcess* peer =
        start_peer({"echo", link.block_name, link.request_name, link.reply_name, link.ready_name});
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(event_wait(ready, 20000), WaitResult::first) << "the peer never got ready";

    constexpr int exchanges = 2000;
    int completed = 0;
    for (int value = 0; value < exchanges; ++value) {
        words[0] = 1;
        words[1] = value * 3;
        event_set(request);
        if (event_wait(reply, 10000) != WaitResult::first || words[1] != value * 3 + 1) break;
        ++completed;
    }
    EXPECT_EQ(completed, exchanges);

    words[0] = 0;
    event_set(request);
    EXPECT_EQ(event_wait(reply, 10000), WaitResult::first);
    int32_t exit_code = -1;
    EXPECT_TRUE(process_wait(peer, 20000, &exit_code));
    EXPECT_EQ(exit_code, 0);
    process_close(peer);
    event_close(request);
    event_close(reply);
    event_close(ready);
    shared_block_close(block);
}

// A server that dies leaves nothing behind: the next run starts from non-signalled events
// and a zero-filled block, as on Windows where the objects die with their last holder.
TEST(CrossProcess, ObjectsOfAKilledProcessStartAfresh) {
    std::string block_name = unique_name("held block");
    std::string event_name = unique_name("held event");
    std::string ready_name = unique_name("held ready");
    PlatformEvent* ready = event_create_or_open(ready_name.c_str());
    ASSERT_NE(ready, nullptr);
    PlatformProcess* peer = start_peer({"hold", block_name, event_name, ready_name});
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(event_wait(ready, 20000), WaitResult::first);

    // While the peer lives, its objects are there, signal and data included.
    PlatformEvent* event = event_open_existing(event_name.c_str());
    ASSERT_NE(event, nullptr);
    SharedBlock* block = shared_block_create_or_open(block_name.c_str(), peer_block_size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(shared_block_view(block)[100], 0xab);
    event_close(event);
    shared_block_close(block);

    process_kill(peer);
    EXPECT_TRUE(process_wait(peer, 20000, nullptr));
    process_close(peer);

    EXPECT_EQ(event_open_existing(event_name.c_str()), nullptr);
    event = event_create_or_open(event_name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event_wait(event, 0), WaitResult::timed_out);
    block = shared_block_create_or_open(block_name.c_str(), peer_block_size);
    ASSERT_NE(block, nullptr);
    uint8_t zeros[peer_block_size] = {};
    EXPECT_EQ(memcmp(shared_block_view(block), zeros, peer_block_size), 0);
    event_close(event);
    shared_block_close(block);
    event_close(ready);
}

TEST(CrossProcess, FailureNoticeReachesTheListener) {
    FailureNoticeListener* listener = failure_notice_listen();
    ASSERT_NE(listener, nullptr);
    EXPECT_NE(failure_notice_window(listener), 0);
    PlatformProcess* peer = start_peer({"notice", std::to_string(failure_notice_window(listener))});
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(failure_notice_wait(listener, 20000));
    EXPECT_TRUE(process_wait(peer, 20000, nullptr));
    process_close(peer);

    // In-process too, and each notice answers one wait only.
    post_failure_notice(failure_notice_window(listener));
    EXPECT_TRUE(failure_notice_wait(listener, 5000));
    EXPECT_FALSE(failure_notice_wait(listener, 30));
    failure_notice_close(listener);
}

TEST(CrossProcess, ExitCodesTimeOutsAndKill) {
    PlatformProcess* quick = start_peer({"exit", "7"});
    ASSERT_NE(quick, nullptr);
    int32_t exit_code = -1;
    EXPECT_TRUE(process_wait(quick, 20000, &exit_code));
    EXPECT_EQ(exit_code, 7);
    process_close(quick);

    PlatformProcess* idle = start_peer({"idle"});
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(process_wait(idle, 50, nullptr));
    process_kill(idle);
    EXPECT_TRUE(process_wait(idle, 20000, nullptr));
    process_close(idle);

    char folder[4096];
    ASSERT_TRUE(executable_folder(folder, sizeof folder));
    std::string missing = std::string(folder) + "no such program here";
    const char* no_arguments[] = {nullptr};
    EXPECT_EQ(process_start(missing.c_str(), no_arguments), nullptr);
}

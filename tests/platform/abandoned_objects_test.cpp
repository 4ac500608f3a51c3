// Removing what dead processes left in /dev/shm: a killed holder's objects go, a live
// holder's stay whole, and a creator racing the removal never loses its fresh object.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/shared_object.h"
#include "test_support.h"

namespace {

constexpr size_t peer_block_size = 65536;  // as platform_test_peer maps it

bool object_file_exists(const std::string& name) {
    char posix_name[256];
    if (!shared_object_posix_name(name.c_str(), posix_name, sizeof posix_name)) return false;
    struct stat status {};
    return stat((std::string("/dev/shm") + posix_name).c_str(), &status) == 0;
}

struct HeldObjects {
    std::string block = unique_name("swept block");
    std::string event = unique_name("swept event");
    std::string claim = unique_name("swept claim");
    PlatformProcess* peer = nullptr;
};

// A peer holding a written block, a signalled event and a claim.
void start_holder(HeldObjects& held, PlatformEvent* ready, const std::string& ready_name) {
    held.peer = start_peer({"hold", held.block, held.event, ready_name, held.claim});
    ASSERT_NE(held.peer, nullptr);
    ASSERT_EQ(event_wait(ready, 20000), WaitResult::first) << "the peer never got ready";
}

TEST(AbandonedObjects, AKilledHoldersObjectsGoAndALiveHoldersStayWhole) {
    const std::string ready_name = unique_name("swept ready");
    PlatformEvent* ready = event_create_or_open(ready_name.c_str());
    ASSERT_NE(ready, nullptr);
    HeldObjects dead, live;
    start_holder(dead, ready, ready_name);
    start_holder(live, ready, ready_name);
    process_kill(dead.peer);
    ASSERT_TRUE(process_wait(dead.peer, 20000, nullptr));
    // Its names are left behind now (unless a server or client starting meanwhile beside
    // this test has removed them already, which is what is tested).
    abandoned_objects_remove();

    for (const std::string* name : {&dead.block, &dead.event, &dead.claim}) {
        EXPECT_FALSE(object_file_exists(*name)) << *name << " was left behind";
    }
    // The live holder's objects are the same objects as before: signal, data and claim.
    EXPECT_EQ(name_claim_holder(live.claim.c_str()), process_id(live.peer));
    PlatformEvent* event = event_open_existing(live.event.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event_wait(event, 0), WaitResult::first);
    SharedBlock* block = shared_block_create_or_open(live.block.c_str(), peer_block_size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(shared_block_view(block)[100], 0xab);
    event_close(event);
    shared_block_close(block);

    process_kill(live.peer);
    EXPECT_TRUE(process_wait(live.peer, 20000, nullptr));
    process_close(live.peer);
    process_close(dead.peer);
    event_close(ready);
    abandoned_objects_remove();
    EXPECT_FALSE(object_file_exists(live.claim));
}

// Between its shm_open and its first lock a fresh object is held by nobody; a removal
// landing there must make the creator start again, never leave it holding an unnamed object.
TEST(AbandonedObjects, ACreatorRacingTheRemovalKeepsItsObject) {
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done) abandoned_objects_remove();
    });
    const std::string event_name = unique_name("raced event");
    const std::string block_name = unique_name("raced block");
    const std::string claim_name = unique_name("raced claim");
    int lost_events = 0, lost_blocks = 0, lost_claims = 0;
    for (int round = 0; round < 1500; ++round) {
        PlatformEvent* created = event_create_or_open(event_name.c_str());
        PlatformEvent* opened = event_open_existing(event_name.c_str());
        if (created == nullptr || opened == nullptr) {
            ++lost_events;
        } else {
            event_set(opened);
            if (event_wait(created, 0) != WaitResult::first) ++lost_events;
        }
        event_close(opened);
        event_close(created);

        SharedBlock* first = shared_block_create_or_open(block_name.c_str(), 4096);
        if (first != nullptr) shared_block_view(first)[7] = static_cast<uint8_t>(round | 1);
        SharedBlock* second = shared_block_create_or_open(block_name.c_str(), 4096);
        if (first == nullptr || second == nullptr ||
            shared_block_view(second)[7] != static_cast<uint8_t>(round | 1)) {
            ++lost_blocks;
        }
        shared_block_close(second);
        shared_block_close(first);

        NameClaim* claim = nullptr;
        uint32_t holder = 0;
        if (name_claim_take(claim_name.c_str(), &claim, &holder) != ClaimResult::taken ||
            name_claim_holder(claim_name.c_str()) != current_process_id()) {
            ++lost_claims;
        }
        name_claim_release(claim);
    }
    done = true;
    sweeper.join();
    EXPECT_EQ(lost_events, 0);
    EXPECT_EQ(lost_blocks, 0);
    EXPECT_EQ(lost_claims, 0);
}

}  // namespace

// The other process of the cross-process platform tests. Modes:
//   echo BLOCK REQUEST REPLY READY   serve requests as the server does (protocol below)
//   hold BLOCK EVENT READY [CLAIM]   leave a signalled event and a written block (and take
//                                    the claim CLAIM), then idle
//   notice WINDOW                    post the failure notice to WINDOW
//   exit CODE                        end at once with CODE
//   idle                             sleep until killed
//
// Echo protocol on the block's first words: the client writes a command to word 0 and a
// value to word 1, then sets REQUEST; the peer answers command 1 with value + 1 in word 1
// and command 0 by ending, setting REPLY after either.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

constexpr size_t peer_block_size = 65536;

static int serve_echo(const char* block_name, const char* request_name, const char* reply_name,
                      const char* ready_name) {
    SharedBlock* block = shared_block_create_or_open(block_name, peer_block_size);
    PlatformEvent* request = event_create_or_open(request_name);
    PlatformEvent* reply = event_create_or_open(reply_name);
    if (block == nullptr || request == nullptr || reply == nullptr) return 2;
    PlatformEvent* ready = event_open_existing(ready_name);
    if (ready == nullptr) return 3;
    event_set(ready);
    event_close(ready);

    volatile int32_t* words = reinterpret_cast<volatile int32_t*>(shared_block_view(block));
    for (;;) {
        if (event_wait(request, wait_forever) != WaitResult::first) return 4;
        int32_t command = words[0];
        if (command == 1) words[1] = words[1] + 1;
        event_set(reply);
        if (command == 0) break;
    }
    event_close(request);
    event_close(reply);
    shared_block_close(block);
    return 0;
}

static int hold_objects(const char* block_name, const char* event_name, const char* ready_name,
                        const char* claim_name) {
    SharedBlock* block = shared_block_create_or_open(block_name, peer_block_size);
    PlatformEvent* event = event_create_or_open(event_name);
    PlatformEvent* ready = event_open_existing(ready_name);
    if (block == nullptr || event == nullptr || ready == nullptr) return 2;
    NameClaim* claim = nullptr;
    uint32_t holder = 0;
    if (claim_name != nullptr && name_claim_take(claim_name, &claim, &holder) != ClaimResult::taken) return 2;
    memset(shared_block_view(block), 0xab, peer_block_size);
    event_set(event);
    event_set(ready);
    for (;;) sleep_ms(1000);  // killed by the test while holding both
}

int main(int argc, char** argv) {
    if (argc >= 6 && strcmp(argv[1], "echo") == 0) return serve_echo(argv[2], argv[3], argv[4], argv[5]);
    if (argc >= 5 && strcmp(argv[1], "hold") == 0) {
        return hold_objects(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
    }
    if (argc >= 3 && strcmp(argv[1], "notice") == 0) {
        post_failure_notice(strtoll(argv[2], nullptr, 10));
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "idle") == 0) {
        for (;;) sleep_ms(1000);
    }
    return 1;
}

// The resampling worker: each command through the synchronous request call.
#include "resample/resampler_worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "resample/resample_request.h"

namespace {

// Runs a real worker thread for each test and drives it through one request block. The block and
// the input bytes belong to the fixture; the resampler is the worker's and outlives a replaced
// request block.
class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        stop = event_create();
        PlatformEvent* ready = event_create();
        // The start data lives on this stack frame and ready is closed below, so the worker must
        // be done with both once it has signalled ready.
        ResamplerWorkerStart start{stop, ready};
        thread = thread_start(resampler_worker_main, &start);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(event_wait(ready, 10000), WaitResult::first);
        event_close(ready);
        resampler_worker = thread;
    }
    void TearDown() override {
        // The order matters: the thread has to end before its handle and the stop event it is told
        // by are closed. The global is cleared last so that it does not keep a closed thread.
        event_set(stop);
        EXPECT_TRUE(thread_wait(thread, 10000)) << "the worker ends when told to stop";
        thread_close(thread);
        event_close(stop);
        resampler_worker = nullptr;
    }
    // Just the argument is set here, so other fields, such as consume_bytes, reach the worker as
    // the test left them. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    int32_t call(int32_t command, int32_t argument = 0) {
        request->argument = argument;
        EXPECT_TRUE(send_resample_request(request.get(), command));
        return request->result;
    }
    // 16-bit stereo from 44100 to 48000 Hz at quality 0.
    int32_t create(int32_t input_rate = 44100) {
        // Each create starts from a fresh block, so nothing an earlier request left behind carries
        // over. Output frames are 2 channels of 8 bytes, the 16 that the size checks multiply by.
        request = std::make_unique<ResampleRequest>();
        request->input_rate = input_rate;
        request->output_rate = 48000;
        request->output_float = 1;
        request->input_bits = 16;
        request->output_bits = 64;
        request->channels = 2;
        return call(resample_create, 1);
    }
    int32_t append_frames(int32_t frames) {
        // An input frame is 2 channels of 2 bytes, hence the 4. The bytes stay in the member, so
        // the pointer in the request remains valid until the next append or write refills it.
        input.assign(static_cast<size_t>(frames) * 4, 0x10);
        request->input_data = input.data();
        return call(resample_append_and_process, frames * 4);
    }
    // One write request: consume, append frames, peek with capacity.
    int32_t write(int32_t consume, int32_t frames, int32_t capacity) {
        input.assign(static_cast<size_t>(frames) * 4, 0x10);
        request->input_data = input.data();
        request->consume_bytes = consume;
        request->capacity = capacity;
        return call(resample_write, frames * 4);
    }
    PlatformEvent* stop = nullptr;
    PlatformThread* thread = nullptr;
    std::unique_ptr<ResampleRequest> request = std::make_unique<ResampleRequest>();
    std::vector<uint8_t> input;
};

// The first block takes 317 input frames and makes 342, of which 170 are dropped: 172 frames, or
// 2752 bytes, are pending.
TEST_F(Worker, ConvertsAppendedBlocksAndHandsOutTheOutput) {
    ASSERT_EQ(create(), 1);
    append_frames(316);
    EXPECT_EQ(call(resample_output_size), 0) << "short of the first block of 317 frames";
    append_frames(1);
    const int32_t pending = call(resample_output_size);
    EXPECT_EQ(pending, (342 - 170) * 16) << "one block, the filter's delay dropped";

    EXPECT_EQ(call(resample_peek_output, 0), 0);
    // Peeking is bounded by what is pending and removes nothing, which is why the size is still
    // whole after three peeks and a consume of 0.
    EXPECT_EQ(call(resample_peek_output, pending + 1000), pending);
    ASSERT_NE(request->output_data, nullptr);
    EXPECT_EQ(call(resample_peek_output, 16), 16);

    call(resample_consume_output, 0);
    EXPECT_EQ(call(resample_output_size), pending);
    call(resample_consume_output, 32);
    EXPECT_EQ(call(resample_output_size), pending - 32);
    call(resample_consume_output, pending - 32);
    EXPECT_EQ(call(resample_output_size), 0);
}

// The write command does what consume_output, append_and_process and peek_output do one
// after the other.
TEST_F(Worker, OneWriteRequestConsumesAppendsAndPeeks) {
    // The results fix the order of the steps: consumed bytes go first, then input is appended, and
    // the peek comes last and sees the new block.
    ASSERT_EQ(create(), 1);
    EXPECT_EQ(write(0, 316, 1 << 20), 0) << "short of the first block";
    const int32_t pending = (342 - 170) * 16;
    EXPECT_EQ(write(0, 1, 32), 32) << "the block is made, then at most the capacity is peeked";
    ASSERT_NE(request->output_data, nullptr);
    const uint8_t* first = request->output_data;
    // Copied out because the next request may move or overwrite the output. After one frame of 16
    // bytes is consumed, this second frame must be at the front.
    std::vector<uint8_t> second_frame(first + 16, first + 32);
    EXPECT_EQ(write(16, 0, 1 << 20), pending - 16) << "16 bytes consumed, nothing appended";
    EXPECT_EQ(std::vector<uint8_t>(request->output_data, request->output_data + 16),
              second_frame);
    // Blocks after the first need 313 frames, so 312 give nothing and one more gives 341 output
    // frames, with no delay dropped this time.
    EXPECT_EQ(write(pending - 16, 312, 1 << 20), 0) << "all taken; short of the next block";
    EXPECT_EQ(write(0, 1, 1 << 20), 341 * 16);
}

// The bytes a write's caller took are removed by whatever request comes next, once: the
// engine's flush asks output_size after a write, its seek resets the buffers.
TEST_F(Worker, TakenBytesAreRemovedByTheNextRequestOfAnyKind) {
    ASSERT_EQ(create(), 1);
    const int32_t pending = (342 - 170) * 16;
    ASSERT_EQ(write(0, 317, 1 << 20), pending);
    // Set by hand, as a caller would after taking bytes from the last peek. The worker zeroes the
    // field once it has removed them, or the same bytes would be taken off again by the next
    // request.
    request->consume_bytes = 48;
    EXPECT_EQ(call(resample_output_size), pending - 48);
    EXPECT_EQ(request->consume_bytes, 0);
    EXPECT_EQ(call(resample_output_size), pending - 48) << "removed once only";
    request->consume_bytes = 16;
    call(resample_finish);
    // 2752 - 48 - 16 + 5456 = 8144 bytes: the taken bytes leave the old output, and the finish
    // adds a block although no input frame was waiting.
    EXPECT_EQ(call(resample_output_size), pending - 64 + 341 * 16)
        << "16 more taken, then one padded block added";
}

// A request block makes its completion event once and keeps it; deleting the block closes it
// (a leak under the sanitizers otherwise).
TEST_F(Worker, ARequestKeepsOneCompletionEvent) {
    ASSERT_EQ(create(), 1);
    PlatformEvent* event = request->done_event;
    ASSERT_NE(event, nullptr);
    append_frames(400);
    call(resample_output_size);
    call(resample_finish);
    EXPECT_EQ(request->done_event, event);
    // The block goes while the worker still runs, so the worker must not touch a request after
    // completing it.
    request.reset();
}

TEST_F(Worker, FinishConvertsTheRestAndTheFilterTail) {
    ASSERT_EQ(create(), 1);
    append_frames(400);  // one block and 83 frames
    // One block is out, 172 frames after the dropped delay. 400 * 48000 / 44100 is 435 in
    // integers, so the finish has to add at least 263 more.
    const int32_t before = call(resample_output_size);
    call(resample_finish);
    // Everything offered comes out: at least 400 frames' worth at 48 kHz after the delay.
    EXPECT_GE(call(resample_output_size) / 16, 400 * 48000 / 44100);
    EXPECT_GT(call(resample_output_size), before);
}

TEST_F(Worker, ResetBuffersDropsPendingBytesOnly) {
    ASSERT_EQ(create(), 1);
    append_frames(500);
    ASSERT_GT(call(resample_output_size), 0);
    call(resample_reset_buffers);
    EXPECT_EQ(call(resample_output_size), 0);
    append_frames(317);
    // 341 frames and not 172: the filter's delay is not dropped a second time, as it would be
    // after a new create.
    EXPECT_EQ(call(resample_output_size), 341 * 16) << "the filter state and phase go on";
}

TEST_F(Worker, DestroyAndUnknownCodesComplete) {
    // Runs on the fixture's first request block, before any create. A command without a resampler,
    // like an unknown code, must still complete its request, which call checks.
    call(resample_destroy);  // nothing held
    EXPECT_EQ(call(resample_output_size), 0);
    ASSERT_EQ(create(), 1);
    // Unknown codes also leave the resampler alone: the 317 frames appended afterwards still make
    // a block.
    call(99);
    call(-1);
    append_frames(317);
    EXPECT_GT(call(resample_output_size), 0);
    call(resample_destroy);
    EXPECT_EQ(call(resample_output_size), 0);
    EXPECT_EQ(call(resample_peek_output, 100), 0);
}

TEST_F(Worker, ACreateReplacesTheResamplerAndReportsWhetherItMadeOne) {
    ASSERT_EQ(create(), 1);
    append_frames(317);
    ASSERT_GT(call(resample_output_size), 0);
    // A create that fails has already let go of the old resampler, so the size asked next is 0 and
    // not the old output.
    EXPECT_EQ(create(48000), 0) << "equal rates: no resampler";
    EXPECT_EQ(call(resample_output_size), 0) << "the old one is gone";
    EXPECT_EQ(create(12345), 0) << "unsupported ratio";
    EXPECT_EQ(create(22050), 1);
}

TEST_F(Worker, StoppingWithAResamplerHeldEndsTheThread) {
    ASSERT_EQ(create(), 1);
    // 1000 frames make three blocks (317 + 313 + 313 = 943) and leave 57 waiting, so the worker
    // stops while it holds both output and unconverted input.
    append_frames(1000);
    // TearDown stops the worker; a resampler left behind would show as a leak under ASan.
}

}  // namespace

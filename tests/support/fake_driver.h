// A driver object for in-process tests: answers every call, counts the ones tests watch.
// As a device it has `outputs` channels of `sample_type`, a preferred buffer of
// `buffer_frames` and half-buffers of its own that createBuffers hands out.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "asio/asio.h"

// The test owns the object: Release counts and never deletes, so the fake must outlive the code
// that uses it.
class FakeDriver : public AsioDriver {
public:
    // The counters are atomic so that a test can read them while another thread calls the driver.
    std::atomic<int> output_ready_calls{0};
    std::atomic<int> stop_calls{0};
    std::atomic<int> start_calls{0};
    std::atomic<int> release_calls{0};
    std::atomic<int> init_calls{0};
    // Runs inside stop(), after the count went up, so the hook already sees its own call in
    // stop_calls. It may stay empty.
    std::function<void()> on_stop;
    int32_t outputs = 2;
    int32_t buffer_frames = 0;
    int32_t sample_type = 0;
    ASIOCallbacks* callbacks = nullptr;
    std::vector<uint8_t> halves[8][2];  // [channel][half], bytes of sample_type

    // A negative result is a failure, and the out pointer is left unwritten.
    int32_t QueryInterface(const AsioGuid&, void**) override { return -1; }
    uint32_t AddRef() override { return 1; }
    // Returns how many releases there have been, not the references left: the first call gives 1,
    // so callers cannot wait for 0.
    uint32_t Release() override { return static_cast<uint32_t>(++release_calls); }
    ASIOBool init(void*) override {
        ++init_calls;
        return ASIOTrue;
    }
    void getDriverName(char name[32]) override { name[0] = '\0'; }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char text[124]) override { text[0] = '\0'; }
    ASIOError start() override { ++start_calls; return ASE_OK; }
    ASIOError stop() override {
        ++stop_calls;
        if (on_stop) on_stop();
        return ASE_OK;
    }
    // The parameter hides the member of the same name, hence this->outputs below.
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override {
        *inputs = 0;
        *outputs = this->outputs;
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t* input, int32_t* output) override {
        *input = 0;
        *output = 0;
        return ASE_OK;
    }
    // Minimum, maximum and preferred are equal, so one size is on offer. It is 0 until the test
    // sets buffer_frames.
    ASIOError getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                            int32_t* granularity) override {
        *min = *max = *preferred = buffer_frames;
        *granularity = 0;
        return ASE_OK;
    }
    ASIOError canSampleRate(double) override { return ASE_OK; }
    // Succeeds without writing, so the caller's variable keeps the value it had.
    ASIOError getSampleRate(double*) override { return ASE_OK; }
    ASIOError setSampleRate(double) override { return ASE_OK; }
    ASIOError getClockSources(ASIOClockSource*, int32_t*) override { return ASE_OK; }
    ASIOError setClockSource(int32_t) override { return ASE_OK; }
    ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return ASE_OK; }
    // Fills in the type alone, the same for each channel; the other fields stay as the caller set
    // them.
    ASIOError getChannelInfo(ASIOChannelInfo* info) override {
        info->type = sample_type;
        return ASE_OK;
    }
    // Half-buffers of 8 bytes a sample, enough for every sample type.
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                            ASIOCallbacks* given) override {
        // The pointer is kept, not a copy, so that a test can call back as a device would. The
        // caller's struct must live that long.
        callbacks = given;
        // There is storage for 8 channels; entries past the eighth are not written.
        for (int32_t k = 0; k < count && k < 8; ++k) {
            for (int32_t h = 0; h < 2; ++h) {
                // 512 frames give 4096 zeroed bytes a half. Creating again may reallocate, so
                // pointers from an earlier call must not be used after it.
                halves[k][h].assign(static_cast<size_t>(frames) * 8, 0);
                infos[k].buffers[h] = halves[k][h].data();
            }
        }
        return ASE_OK;
    }
    // Frees nothing: the halves and the callbacks pointer stay readable for the test afterwards.
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override { return ASE_OK; }
    ASIOError future(int32_t, void*) override { return ASE_OK; }
    ASIOError outputReady() override {
        ++output_ready_calls;
        return ASE_OK;
    }
};

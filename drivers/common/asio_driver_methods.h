// The ASIO driver interface's methods as a driver of ours declares them, inside its class:
// one list for every driver, in the interface's order.
#pragma once

#include <cstdint>

#include "asio/asio.h"

// Expands to overriding declarations only, so each class that uses it must define all of these
// methods, and a signature that differs from AsioDriver's stops the build. The macro sets no
// access level: AlsaDriver places it under public. Its last line already ends in a semicolon.
// Every line but the last needs its trailing backslash, and a // comment inside would swallow the
// lines joined after it. The sizes in name[32] and text[124] are not enforced, since both
// parameters are plain pointers; sizeof in a definition gives the pointer's size, so the capacity
// must be written out when filling them.
#define ZORVALIN_ASIO_DRIVER_METHODS                                                      \
    int32_t QueryInterface(const AsioGuid& iid, void** object) override;                   \
    uint32_t AddRef() override;                                                            \
    uint32_t Release() override;                                                           \
    ASIOBool init(void* system_handle) override;                                           \
    void getDriverName(char name[32]) override;                                            \
    int32_t getDriverVersion() override;                                                   \
    void getErrorMessage(char text[124]) override;                                         \
    ASIOError start() override;                                                            \
    ASIOError stop() override;                                                             \
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;                     \
    ASIOError getLatencies(int32_t* input, int32_t* output) override;                      \
    ASIOError getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,                \
                            int32_t* granularity) override;                                \
    ASIOError canSampleRate(double rate) override;                                         \
    ASIOError getSampleRate(double* rate) override;                                        \
    ASIOError setSampleRate(double rate) override;                                         \
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override;           \
    ASIOError setClockSource(int32_t reference) override;                                  \
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override;     \
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;                              \
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t buffer_frames,   \
                            ASIOCallbacks* callbacks) override;                            \
    ASIOError disposeBuffers() override;                                                   \
    ASIOError controlPanel() override;                                                     \
    ASIOError future(int32_t selector, void* argument) override;                           \
    ASIOError outputReady() override;

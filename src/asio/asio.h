// ASIO records, constants and the driver interface, laid out as the binary interface of
// ASIO drivers requires (so that real third-party drivers load on Windows x64).
// ASIO's "long" is 32 bits on Windows x64, hence the fixed-width types throughout.
#pragma once

#include <cstdint>

using ASIOBool = int32_t;
using ASIOError = int32_t;
using ASIOSampleType = int32_t;

constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Sample types. Each MSB type holds the same values as its LSB twin, bytes reversed.
constexpr ASIOSampleType ASIOSTInt16MSB = 0;
constexpr ASIOSampleType ASIOSTInt24MSB = 1;
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
constexpr ASIOSampleType ASIOSTInt32MSB16 = 8;
constexpr ASIOSampleType ASIOSTInt32MSB18 = 9;
constexpr ASIOSampleType ASIOSTInt32MSB20 = 10;
constexpr ASIOSampleType ASIOSTInt32MSB24 = 11;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;

// Driver-to-host message selectors (asioMessage).
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;
constexpr int32_t kAsioMMCCommand = 9;
constexpr int32_t kAsioSupportsInputMonitor = 10;

// future() selectors.
constexpr int32_t kAsioSetInputMonitor = 3;

struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};

struct ASIOTimeStamp {
    uint32_t hi;
    uint32_t lo;
};

struct ASIODriverInfo {
    int32_t asioVersion;
    int32_t driverVersion;
    char name[32];
    char errorMessage[124];
    void* sysRef;
};

struct ASIOChannelInfo {
    int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    void* buffers[2];
};

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOInputMonitor {
    int32_t input;
    int32_t output;
    int32_t gain;
    ASIOBool state;
    int32_t pan;
};

// The host never fills or reads time information; drivers only see a pointer to it.
struct ASIOTime;

struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t half, ASIOBool direct_process);
    void (*sampleRateDidChange)(double rate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t half, ASIOBool direct_process);
};

// A COM class or interface id, laid out as the system's GUID.
struct AsioGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// The driver interface: IUnknown followed by the ASIO methods, in vtable order. Drivers
// are created with one reference held; the host calls Release exactly once.
class AsioDriver {
public:
    virtual int32_t QueryInterface(const AsioGuid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

    virtual ASIOBool init(void* system_handle) = 0;
    virtual void getDriverName(char name[32]) = 0;
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char text[124]) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* inputs, int32_t* outputs) = 0;
    virtual ASIOError getLatencies(int32_t* input, int32_t* output) = 0;
    virtual ASIOError getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(double rate) = 0;
    virtual ASIOError getSampleRate(double* rate) = 0;
    virtual ASIOError setSampleRate(double rate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t buffer_frames,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* argument) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~AsioDriver() = default;  // released through Release, never deleted by the host
};

// The C entry point that a Linux driver library exports: creates the driver object with
// one reference held. entry_path is the driver's entry file, for drivers that keep
// settings there.
extern "C" {
using AsioDriverFactory = AsioDriver* (*)(const char* entry_path);
}
constexpr const char* asio_driver_factory_symbol = "zorvalin_asio_create_driver";

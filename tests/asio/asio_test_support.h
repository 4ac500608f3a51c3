// Shared pieces of the ASIO tests: a scratch folder, sim registrations that clean up after
// themselves, and readers for the sim's call log and WAV recordings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asio/asio.h"

// This test process's folder (test_folder.h); on Linux the driver entries live in it too.
const std::string& scratch_folder();
std::string scratch_path(const std::string& name);

// Keys of this suite, so that entries other programs registered are left alone.
std::string test_key(const std::string& suffix);

struct SimRegistration {
    std::string key;
    std::string description;
    std::string settings;
    bool library_present = true;
};

// Registers the drivers (and removes them again when it goes out of scope).
class RegisteredDrivers {
public:
    explicit RegisteredDrivers(const std::vector<SimRegistration>& drivers);
    ~RegisteredDrivers();
    RegisteredDrivers(const RegisteredDrivers&) = delete;
    RegisteredDrivers& operator=(const RegisteredDrivers&) = delete;

private:
    std::vector<std::string> keys;
};

// Index of the listed driver with that name as getDriverName gives it, or -1.
int32_t listed_index(const std::string& name);

std::vector<std::string> read_lines(const std::string& path);
int32_t count_lines(const std::vector<std::string>& lines, const std::string& line);

struct WavFile {
    bool valid = false;
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> data;
};
WavFile read_wav(const std::string& path);

// Polls done every millisecond for up to 10 s; whether it came true.
template <typename Done>
bool wait_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Registers one sim with these settings (kept in registration), loads it by its
// description and initialises it; a failed step fails the test.
void open_registered_sim(std::unique_ptr<RegisteredDrivers>& registration, const std::string& key,
                         const std::string& description, const std::string& settings);

// Buffer infos for outputs 0 .. count - 1 of the loaded driver, and the byte size of each
// one's sample type (4 for a type the converters do not feed).
void describe_outputs(int32_t count, std::vector<ASIOBufferInfo>& infos,
                      std::vector<int32_t>& sample_bytes);

// Shared pieces of the ASIO tests: sim registrations of this suite that clean up after
// themselves, and the host library's view of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "file_contents.h"
#include "sim_registration.h"
#include "test_folder.h"
#include "wav_reader.h"

// What a driver's thread is given to get somewhere before a test gives up on it.
constexpr std::chrono::seconds ten_seconds{10};

// Keys of this suite, so that entries other programs registered are left alone.
std::string test_key(const std::string& suffix);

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

// Registers one sim with these settings (kept in registration), loads it by its
// description and initialises it; a failed step fails the test.
void open_registered_sim(std::unique_ptr<RegisteredDrivers>& registration, const std::string& key,
                         const std::string& description, const std::string& settings);

// Buffer infos for outputs 0 .. count - 1 of the loaded driver, and the byte size of each
// one's sample type (4 for a type the converters do not feed).
void describe_outputs(int32_t count, std::vector<ASIOBufferInfo>& infos,
                      std::vector<int32_t>& sample_bytes);

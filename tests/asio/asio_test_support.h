// Shared pieces of the ASIO tests: a scratch folder, sim registrations that clean up after
// themselves, and readers for the sim's call log and WAV recordings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder for this test run; on Linux the driver entries live in it too.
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

#include "asio_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "asio/host.h"
#include "convert/sample_types.h"
#include "platform/driver_registry.h"
#include "test_folder.h"

namespace {

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

uint32_t le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t le16(const uint8_t* at) {
    return uint16_t(at[0] | at[1] << 8);
}

}  // namespace

const std::string& scratch_folder() {
    static const std::string folder = [] {
        const std::filesystem::path drivers = std::filesystem::path(test_folder()) / "drivers";
        std::filesystem::create_directories(drivers);
        // Linux reads its driver entries from here; Windows uses the registry.
        set_environment("ZORVALIN_DRIVER_DIR", drivers.string());
        return test_folder();
    }();
    return folder;
}

std::string scratch_path(const std::string& name) {
    return (std::filesystem::path(scratch_folder()) / name).string();
}

std::string test_key(const std::string& suffix) {
    return "zv-asio-test-" + suffix;
}

RegisteredDrivers::RegisteredDrivers(const std::vector<SimRegistration>& drivers) {
    scratch_folder();
    for (const SimRegistration& driver : drivers) {
        std::string library =
            driver.library_present ? std::string(ZORVALIN_SIM_PATH) : scratch_path("missing.dll");
        EXPECT_TRUE(installed_driver_register(driver.key, driver.description, "", library,
                                              driver.settings))
            << driver.key;
        keys.push_back(driver.key);
    }
}

RegisteredDrivers::~RegisteredDrivers() {
    for (const std::string& key : keys) EXPECT_TRUE(installed_driver_unregister(key)) << key;
}

int32_t listed_index(const std::string& name) {
    for (int32_t index = 0; index < asio_driver_list_count(); ++index) {
        char listed[64];
        if (getDriverName(index, listed, 64) == 0 && name == listed) return index;
    }
    return -1;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
}

int32_t count_lines(const std::vector<std::string>& lines, const std::string& line) {
    int32_t count = 0;
    for (const std::string& each : lines) count += each == line ? 1 : 0;
    return count;
}

WavFile read_wav(const std::string& path) {
    WavFile wav;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        return wav;
    uint32_t data_bytes = le32(bytes.data() + 40);
    if (le32(bytes.data() + 4) != 36 + data_bytes || bytes.size() != 44 + size_t(data_bytes))
        return wav;
    wav.format_tag = le16(bytes.data() + 20);
    wav.channels = le16(bytes.data() + 22);
    wav.rate = le32(bytes.data() + 24);
    wav.bits = le16(bytes.data() + 34);
    uint16_t block_align = le16(bytes.data() + 32);
    wav.valid = block_align == wav.channels * wav.bits / 8 &&
                le32(bytes.data() + 28) == wav.rate * block_align;
    wav.data.assign(bytes.begin() + 44, bytes.end());
    return wav;
}

void open_registered_sim(std::unique_ptr<RegisteredDrivers>& registration, const std::string& key,
                         const std::string& description, const std::string& settings) {
    registration = std::make_unique<RegisteredDrivers>(
        std::vector<SimRegistration>{{key, description, settings}});
    asio_driver_list_build();
    ASSERT_TRUE(loadDriver(description.c_str()));
    ASIODriverInfo info{};
    info.asioVersion = 2;
    ASSERT_EQ(ASIOInit(&info), ASE_OK) << info.errorMessage;
}

void describe_outputs(int32_t count, std::vector<ASIOBufferInfo>& infos,
                      std::vector<int32_t>& sample_bytes) {
    infos.assign(static_cast<size_t>(count), ASIOBufferInfo{});
    sample_bytes.clear();
    for (int32_t c = 0; c < count; ++c) {
        infos[static_cast<size_t>(c)] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
        ASIOChannelInfo channel{c, ASIOFalse, 0, 0, 0, {}};
        ASIOGetChannelInfo(&channel);
        const int32_t bytes = bytes_per_sample_of(channel.type);
        sample_bytes.push_back(bytes > 0 ? bytes : 4);
    }
}

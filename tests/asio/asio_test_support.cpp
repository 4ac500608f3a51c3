/*
 * Registers simulated ASIO drivers for the length of a test, opens one through the host calls and
 * prepares the descriptions its output buffers are created from. The order matters: register,
 * build the driver list, load, initialise, and only then ask for channels.
 */
#include "asio_test_support.h"

#include <gtest/gtest.h>

#include "asio/host.h"
#include "convert/sample_types.h"
#include "platform/driver_registry.h"

std::string test_key(const std::string& suffix) {
    return "zv-asio-test-" + suffix;
}

RegisteredDrivers::RegisteredDrivers(const std::vector<SimRegistration>& drivers) {
    // Fresh class ids: registrations of this suite overlap.
    for (const SimRegistration& driver : drivers) {
        register_sim(driver, "");
        keys.push_back(driver.key);
    }
}

RegisteredDrivers::~RegisteredDrivers() {
    // EXPECT lets the loop go on after a failure, so the remaining keys are still unregistered.
    for (const std::string& key : keys) EXPECT_TRUE(installed_driver_unregister(key)) << key;
}

int32_t listed_index(const std::string& name) {
    for (int32_t index = 0; index < asio_driver_list_count(); ++index) {
        char listed[64];
        if (getDriverName(index, listed, 64) == 0 && name == listed) return index;
    }
    return -1;
}

void open_registered_sim(std::unique_ptr<RegisteredDrivers>& registration, const std::string& key,
                         const std::string& description, const std::string& settings) {
    // The caller holds the registration, so the driver stays registered after this function
    // returns.
    registration = std::make_unique<RegisteredDrivers>(
        std::vector<SimRegistration>{{key, description, settings}});
    asio_driver_list_build();
    // Loading goes by the description, not the key. A failed ASSERT leaves only this function, so
    // callers must check for a fatal failure themselves.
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
        // The two buffer pointers stay null until ASIOCreateBuffers fills them in.
        infos[static_cast<size_t>(c)] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
        ASIOChannelInfo channel{c, ASIOFalse, 0, 0, 0, {}};
        ASIOGetChannelInfo(&channel);
        const int32_t bytes = bytes_per_sample_of(channel.type);
        // A sample type without a known size counts as 4 bytes, so sizes computed from this list
        // are never zero.
        sample_bytes.push_back(bytes > 0 ? bytes : 4);
    }
}

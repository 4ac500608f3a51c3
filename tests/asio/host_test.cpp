// The host library against registered sim drivers: the list, names, loading, init and
// release, and the answers with no current driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asio/host.h"
#include "asio_test_support.h"

namespace {

// Checks how the host library lists, names, loads, initialises and releases registered drivers. A
// test registers sims under keys of this suite, builds the list, loads an entry by its listed
// name, and judges the result from the library's answers and from the log the sim writes. The list
// and the current driver are state of the library that the tests share, so the fixture frees them
// after each test. The list has to be built after the registrations, because it is read once and
// then kept. The two long names lie on either side of the 63 characters that fit 64 bytes with a
// terminator.
const std::string name63(63, 'n');
const std::string name64 = std::string(60, 'x') + "tail";
const std::string name64_listed = std::string(60, 'x').append("...");

class AsioHost : public ::testing::Test {
protected:
    // Runs after the test body, so the registrations held by local RegisteredDrivers are already
    // removed. Freeing the list also releases a driver that a failed test left loaded, and lets
    // the next test read the registrations afresh.
    void TearDown() override { asio_driver_list_free(); }
};

TEST_F(AsioHost, ListsDriversByDescriptionOrKeyAndSkipsMissingLibraries) {
    // The false in the third entry makes its library absent, and the empty description of the
    // fourth leaves its key as the name to list.
    RegisteredDrivers drivers({{test_key("a-long63"), name63, "outputs=2"},
                               {test_key("b-long64"), name64, "outputs=2"},
                               {test_key("c-missing"), "Library missing", "outputs=2", false},
                               {test_key("d-keyed"), "", "outputs=2"}});
    // Drivers of other programs may be listed too, so the count is compared with later counts and
    // not with a fixed number.
    int32_t count = asio_driver_list_build();
    EXPECT_EQ(count, asio_driver_list_count());

    int32_t long63 = listed_index(name63);
    int32_t long64 = listed_index(name64_listed);
    int32_t keyed = listed_index(test_key("d-keyed"));
    ASSERT_GE(long63, 0);
    ASSERT_GE(long64, 0);
    ASSERT_GE(keyed, 0);
    EXPECT_LT(long63, long64);  // the system's order: by key
    EXPECT_LT(long64, keyed);
    EXPECT_EQ(listed_index("Library missing"), -1);

    char name[64];
    EXPECT_NE(getDriverName(count, name, 64), 0);
    EXPECT_NE(getDriverName(-1, name, 64), 0);

    // The list is read once: a driver registered later is not counted.
    RegisteredDrivers late({{test_key("e-late"), "Late", "outputs=2"}});
    EXPECT_EQ(asio_driver_list_build(), count);
    EXPECT_EQ(listed_index("Late"), -1);
}

// The length counts the terminator, so 64 characters need 65 bytes. Otherwise length - 4
// characters stay in front of the three dots: a length of 10 gives 6 + 3 + 1. Below 4 the dots
// themselves are cut.
TEST_F(AsioHost, ShortensNamesOfLengthOrMoreCharacters) {
    RegisteredDrivers drivers({{test_key("a-long64"), name64, "outputs=2"}});
    asio_driver_list_build();
    int32_t index = listed_index(name64_listed);
    ASSERT_GE(index, 0);
    struct Case {
        int32_t length;
        std::string expected;
    };
    const Case cases[] = {
        {65, name64},                         // fits whole
        {64, name64_listed},                  // length characters: shortened
        {10, "xxxxxx..."},
        {4, "..."},
        {2, "."},
        {1, ""},
    };
    for (const Case& c : cases) {
        char name[80];
        // The fill puts a known byte just past the end, and 80 bytes leave room to read name[65]
        // in the longest case.
        std::memset(name, '#', sizeof name);
        ASSERT_EQ(getDriverName(index, name, c.length), 0);
        EXPECT_EQ(std::string(name), c.expected) << "length " << c.length;
        EXPECT_EQ(name[c.length], '#') << "wrote past length " << c.length;
    }
}

TEST_F(AsioHost, LoadsByShortenedNameAndInitialises) {
    std::string log = test_file("load.log");
    RegisteredDrivers drivers({{test_key("a-long64"), name64, "outputs=2;log=" + log}});
    asio_driver_list_build();
    // The entry is found by the name the list shows, although the registered description is one
    // character longer and ends differently.
    ASSERT_TRUE(loadDriver(name64_listed.c_str()));
    EXPECT_TRUE(asio_driver_loaded());

    ASIODriverInfo info{};
    info.asioVersion = 2;
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    // The name field of the driver info holds 32 bytes, so 31 of the 64 characters remain beside
    // the terminator.
    EXPECT_EQ(std::string(info.name), name64.substr(0, 31));
    EXPECT_EQ(info.driverVersion, 1);
    int32_t inputs = -1, outputs = -1;
    EXPECT_EQ(ASIOGetChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(outputs, 2);

    removeCurrentDriver();
    EXPECT_FALSE(asio_driver_loaded());
    EXPECT_EQ(ASIOGetChannels(&inputs, &outputs), ASE_NotPresent);
    std::vector<std::string> lines = read_lines(log);
    EXPECT_EQ(count_lines(lines, "created"), 1);
    EXPECT_EQ(count_lines(lines, "Release 0"), 1);
    EXPECT_EQ(count_lines(lines, "destroyed"), 1);
}

TEST_F(AsioHost, UnknownNameLoadsNothing) {
    RegisteredDrivers drivers({{test_key("a-one"), "One", "outputs=2"}});
    asio_driver_list_build();
    EXPECT_FALSE(loadDriver("No such driver"));
    EXPECT_FALSE(loadDriver(nullptr));
    EXPECT_FALSE(asio_driver_loaded());
}

// The drivers are loaded without ASIOInit, so their release must not depend on a successful init.
// Two gets two objects: loading the name again releases the first and creates another, and
// removeCurrentDriver releases that one.
TEST_F(AsioHost, ReleasesEveryCreatedDriverExactlyOnce) {
    std::string log_one = test_file("release-one.log");
    std::string log_two = test_file("release-two.log");
    RegisteredDrivers drivers({{test_key("a-one"), "One", "log=" + log_one},
                               {test_key("b-two"), "Two", "log=" + log_two}});
    asio_driver_list_build();
    ASSERT_TRUE(loadDriver("One"));
    ASSERT_TRUE(loadDriver("Two"));  // releases One first
    EXPECT_EQ(count_lines(read_lines(log_one), "Release 0"), 1);
    EXPECT_EQ(count_lines(read_lines(log_two), "Release 0"), 0);
    ASSERT_TRUE(loadDriver("Two"));  // a fresh object of the same entry
    removeCurrentDriver();
    removeCurrentDriver();  // nothing left to release
    asio_driver_list_free();

    std::vector<std::string> one = read_lines(log_one);
    std::vector<std::string> two = read_lines(log_two);
    EXPECT_EQ(count_lines(one, "created"), 1);
    EXPECT_EQ(count_lines(one, "Release 0"), 1);
    EXPECT_EQ(count_lines(two, "created"), 2);
    EXPECT_EQ(count_lines(two, "Release 0"), 2);
    EXPECT_EQ(count_lines(two, "destroyed"), 2);
}

// No removeCurrentDriver comes first here: freeing the list has to release the current driver
// itself and leave a count of 0.
TEST_F(AsioHost, FreeingTheListReleasesTheLoadedDriver) {
    std::string log = test_file("free.log");
    RegisteredDrivers drivers({{test_key("a-one"), "One", "log=" + log}});
    asio_driver_list_build();
    ASSERT_TRUE(loadDriver("One"));
    asio_driver_list_free();
    EXPECT_FALSE(asio_driver_loaded());
    EXPECT_EQ(asio_driver_list_count(), 0);
    EXPECT_EQ(count_lines(read_lines(log), "Release 0"), 1);
}

struct InitCase {
    const char* settings;
    bool succeeds;
    // The whole text expected in errorMessage; a successful init gives "No error" and not an empty
    // string.
    const char* error_message;
};

class AsioHostInit : public AsioHost, public ::testing::WithParamInterface<InitCase> {};

TEST_P(AsioHostInit, InitResultAndErrorMessage) {
    std::string log = test_file("init.log");
    // The cases share this file name and the sim appends to its log, so lines of an earlier case
    // would break the count of one release.
    std::remove(log.c_str());
    const InitCase& c = GetParam();
    // The log setting follows the one under test, and the release is expected in that log for
    // refused settings too, so a bad setting must not stop the log from being picked up.
    RegisteredDrivers drivers({{test_key("a-init"), "Init", std::string(c.settings) + ";log=" + log}});
    asio_driver_list_build();
    ASSERT_TRUE(loadDriver("Init"));
    ASIODriverInfo info{};
    info.asioVersion = 2;
    ASIOError result = ASIOInit(&info);
    EXPECT_EQ(result == ASE_OK, c.succeeds);
    EXPECT_EQ(std::string(info.errorMessage), c.error_message);

    int32_t inputs = -1, outputs = -1;
    EXPECT_EQ(ASIOGetChannels(&inputs, &outputs) == ASE_OK, c.succeeds);
    // A failed init leaves the driver loaded but not current, until removeCurrentDriver.
    EXPECT_TRUE(asio_driver_loaded());
    removeCurrentDriver();
    EXPECT_FALSE(asio_driver_loaded());
    EXPECT_EQ(count_lines(read_lines(log), "Release 0"), 1);
}

// Settings left out keep their defaults, so buffer=32 and after_message_buffer=8192 are refused on
// their own because they fall outside the default range. message_after and message_thread take
// number:selector pairs, which is why 200 without a selector fails, and so does the negative delay
// -5.
INSTANTIATE_TEST_SUITE_P(
    Settings, AsioHostInit,
    ::testing::Values(InitCase{"init=ok", true, "No error"},
                      InitCase{"init=fail", false, "The simulated device is not available"},
                      InitCase{"init=fail;init_error=Cable unplugged", false, "Cable unplugged"},
                      InitCase{"bogus=1", false, "Unknown setting: bogus"},
                      InitCase{"outputs=two", false, "Bad setting: outputs=two"},
                      InitCase{"buffer=32", false,
                               "Bad setting: buffer sizes need min <= buffer <= max"},
                      InitCase{"start_switch=1;message_in_create=3,6;message_after=0:3,200:4;"
                               "message_thread=50:4;after_message_buffer=256;"
                               "after_message_latency=1024;record_skip_silence=1;"
                               "callback_priority=realtime",
                               true, "No error"},
                      InitCase{"message_after=200", false, "Bad setting: message_after=200"},
                      InitCase{"message_thread=-5:3", false, "Bad setting: message_thread=-5:3"},
                      InitCase{"message_in_create=", false, "Bad setting: message_in_create="},
                      InitCase{"start_switch=yes", false, "Bad setting: start_switch=yes"},
                      InitCase{"callback_priority=high", false,
                               "Bad setting: callback_priority=high"},
                      InitCase{"after_message_buffer=8192", false,
                               "Bad setting: after_message_buffer needs min <= size <= max"}));

TEST_F(AsioHost, EveryCallAnswersNotPresentWithZeroedOutputsWithoutADriver) {
    asio_driver_list_build();
    ASSERT_FALSE(asio_driver_loaded());

    ASIODriverInfo info;
    // The non-zero fill shows up an output that the call leaves unwritten. asioVersion and sysRef
    // are inputs, so they get real values again.
    std::memset(&info, 0x5a, sizeof info);
    info.asioVersion = 2;
    info.sysRef = nullptr;
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_EQ(info.driverVersion, 0);
    EXPECT_EQ(info.name[0], '\0');
    EXPECT_EQ(info.errorMessage[0], '\0');

    int32_t a = 7, b = 7, c = 7, d = 7;
    EXPECT_EQ(ASIOGetChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(a | b, 0);
    a = b = 7;
    EXPECT_EQ(ASIOGetLatencies(&a, &b), ASE_NotPresent);
    EXPECT_EQ(a | b, 0);
    a = b = 7;
    EXPECT_EQ(ASIOGetBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    EXPECT_EQ(a | b | c | d, 0);
    double rate = 44100.0;
    EXPECT_EQ(ASIOGetSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(rate, 0.0);

    ASIOChannelInfo channel;
    std::memset(&channel, 0x5a, sizeof channel);
    channel.channel = 1;
    channel.isInput = ASIOFalse;
    EXPECT_EQ(ASIOGetChannelInfo(&channel), ASE_NotPresent);
    EXPECT_EQ(channel.channelGroup, -1);
    EXPECT_EQ(channel.type, ASIOSTInt16MSB);
    EXPECT_EQ(channel.isActive, ASIOFalse);
    EXPECT_EQ(std::string(channel.name), "None");

    ASIOBufferInfo buffers[2];
    std::memset(buffers, 0x5a, sizeof buffers);
    ASIOCallbacks callbacks{};
    EXPECT_EQ(ASIOCreateBuffers(buffers, 2, 512, &callbacks), ASE_NotPresent);
    for (const ASIOBufferInfo& buffer : buffers) {
        EXPECT_EQ(buffer.buffers[0], nullptr);
        EXPECT_EQ(buffer.buffers[1], nullptr);
    }

    EXPECT_EQ(ASIODisposeBuffers(), ASE_NotPresent);
    EXPECT_EQ(ASIOStart(), ASE_NotPresent);
    EXPECT_EQ(ASIOStop(), ASE_NotPresent);
    EXPECT_EQ(ASIOCanSampleRate(44100.0), ASE_NotPresent);
    EXPECT_EQ(ASIOSetSampleRate(44100.0), ASE_NotPresent);
    ASIOInputMonitor monitor{-1, 0, 536870912, ASIOTrue, 1073741823};
    EXPECT_EQ(ASIOFuture(kAsioSetInputMonitor, &monitor), ASE_NotPresent);
    EXPECT_EQ(ASIOOutputReady(), ASE_NotPresent);
}

}  // namespace

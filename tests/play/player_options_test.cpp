// zorvalin-play's command line, the choice of the driver and the progress text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_choice.h"
#include "player_options.h"
#include "progress.h"

namespace {

// Calls the option parser, the driver chooser and the progress formatter directly, with no server,
// driver or device started. Command lines go through parse(), which hands back the outcome, the
// filled options and the error text together, so that a test can look at whichever applies. The
// accepted, refused and driver cases are tables walked by a loop: a new option needs a row, not a
// new test. Refusals are matched by a fragment of the message, while warnings and progress text
// are mostly compared whole. The tests share no state and can run in any order.
struct ParseResult {
    bool ok;
    PlayerOptions options;
    std::string error;
};

// Takes the arguments without the program name and by value, since it inserts that name itself.
// The array gets no closing null pointer, unlike main's argv, so the count is the only bound the
// parser has.
ParseResult parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "zorvalin-play");
    ParseResult result;
    result.ok = parse_player_options(static_cast<int>(arguments.size()), arguments.data(),
                                     result.options, result.error);
    return result;
}

// Pins what a user gets with no options at all; changing a default in PlayerOptions has to be
// matched here.
TEST(PlayerOptions, DefaultsPlayTheFilesGaplesslyOnTheFirstDriver) {
    const ParseResult r = parse({"a.wav", "b.flac"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.files, (std::vector<std::string>{"a.wav", "b.flac"}));
    EXPECT_TRUE(r.options.keep_device_open);
    EXPECT_FALSE(r.options.resample);
    EXPECT_TRUE(r.options.driver.empty());
    EXPECT_EQ(r.options.buffer_depth, 4);
    EXPECT_FALSE(r.options.quiet);
}

// The check is a plain function pointer, so a row's lambda cannot capture anything: it judges by
// the parsed options alone.
struct AcceptedCase {
    std::vector<const char*> arguments;
    bool (*check)(const PlayerOptions&);
};

// Also fixes the spellings: a value may follow as the next argument or after "=", and a priority
// may be a word or its number. Of two opposite options the later one wins, so --no-keep-open
// followed by --keep-open leaves the device open.
TEST(PlayerOptions, EveryOptionReachesItsField) {
    const AcceptedCase cases[] = {
        {{"-d", "2", "f"}, [](const PlayerOptions& o) { return o.driver == "2"; }},
        {{"--driver=Zorvalin Sim", "f"}, [](const PlayerOptions& o) { return o.driver == "Zorvalin Sim"; }},
        {{"-b", "0", "f"}, [](const PlayerOptions& o) { return o.buffer_depth == 0; }},
        {{"--buffer-depth=64", "f"}, [](const PlayerOptions& o) { return o.buffer_depth == 64; }},
        {{"-c", "3", "f"}, [](const PlayerOptions& o) { return o.first_channel == 3; }},
        {{"-m", "f"}, [](const PlayerOptions& o) { return o.mono_to_stereo; }},
        {{"--no-keep-open", "f"}, [](const PlayerOptions& o) { return !o.keep_device_open; }},
        {{"--no-keep-open", "--keep-open", "f"}, [](const PlayerOptions& o) { return o.keep_device_open; }},
        {{"-r", "48000", "f"}, [](const PlayerOptions& o) { return o.resample && o.resample_rate == 48000; }},
        {{"--resample=96000", "--no-resample", "f"}, [](const PlayerOptions& o) { return !o.resample; }},
        {{"--quality", "3", "f"}, [](const PlayerOptions& o) { return o.resample_quality == 3; }},
        {{"--process-priority", "realtime", "f"}, [](const PlayerOptions& o) { return o.process_priority == 2; }},
        {{"--process-priority=1", "f"}, [](const PlayerOptions& o) { return o.process_priority == 1; }},
        {{"--thread-priority", "critical", "f"}, [](const PlayerOptions& o) { return o.thread_priority == 3; }},
        {{"--resampler-priority", "above", "f"}, [](const PlayerOptions& o) { return o.resampler_priority == 1; }},
        {{"-q", "f"}, [](const PlayerOptions& o) { return o.quiet; }},
        {{"--no-restart", "f"}, [](const PlayerOptions& o) { return !o.restart; }},
        {{"--version"}, [](const PlayerOptions& o) { return o.show_version; }},
        {{"-"}, [](const PlayerOptions& o) { return o.files == std::vector<std::string>{"-"}; }},
        {{"--downmix", "f"}, [](const PlayerOptions& o) { return o.downmix; }},
        {{"--raw", "44100:16:2", "-"}, [](const PlayerOptions& o) {
             // Each part of RATE:BITS:CHANNELS has a field of its own. Negative bits mean
             // floating-point samples, so the next row's -64 must arrive with its sign.
             return o.raw && o.raw_rate == 44100 && o.raw_bits == 16 && o.raw_channels == 2;
         }},
        {{"--raw=48000:-64:6", "-"}, [](const PlayerOptions& o) { return o.raw_bits == -64 && o.raw_channels == 6; }},
        {{"--raw", "8000:8:1", "-"}, [](const PlayerOptions& o) { return o.raw_bits == 8; }},
        {{"--demo"}, [](const PlayerOptions& o) { return o.demo && o.demo_rate == 48000; }},
        {{"--demo", "--demo-rate", "44100"}, [](const PlayerOptions& o) { return o.demo_rate == 44100; }},
        {{"-l"}, [](const PlayerOptions& o) { return o.list_drivers && o.files.empty(); }},
        {{"--help"}, [](const PlayerOptions& o) { return o.show_help; }},
        // After "--" and for a lone "-", arguments are files.
        {{"--", "-q", "--x"}, [](const PlayerOptions& o) { return !o.quiet && o.files.size() == 2; }},
        {{"-"}, [](const PlayerOptions& o) { return o.files == std::vector<std::string>{"-"}; }},
    };
    for (const AcceptedCase& c : cases) {
        const ParseResult r = parse(c.arguments);
        // The check runs only after a successful parse. The message reads the first argument, so a
        // row here must have at least one.
        EXPECT_TRUE(r.ok && c.check(r.options)) << c.arguments[0] << " " << r.error;
    }
}

struct RefusedCase {
    std::vector<const char*> arguments;
    const char* error;
};

// Several rows sit just past a limit that the accepted table touches: depth 64 is taken and 65
// refused, quality 3 is taken and 4 refused. Others make sure that a number is read whole ("3x")
// and that one too large for 32 bits is refused, not wrapped.
TEST(PlayerOptions, UnusableCommandLinesAreRefusedWithTheReason) {
    const RefusedCase cases[] = {
        {{}, "no file to play"},
        {{"-q"}, "no file to play"},
        {{"--bogus", "f"}, "unknown option --bogus"},
        {{"-x", "f"}, "unknown option -x"},
        {{"f", "-d"}, "-d needs a value"},
        {{"--driver=", "f"}, "--driver"},
        {{"--buffer-depth", "65", "f"}, "--buffer-depth: '65' is not a depth"},
        {{"-b", "-1", "f"}, "-b: '-1' is not a depth"},
        {{"-b", "3x", "f"}, "is not a depth"},
        {{"-c", "99999999999", "f"}, "is not an output channel"},
        {{"-r", "0", "f"}, "is not a rate"},
        {{"--quality", "4", "f"}, "is not a quality"},
        {{"--process-priority", "urgent", "f"}, "normal, high or realtime"},
        {{"--thread-priority", "4", "f"}, "normal, above, highest or critical"},
        {{"--quiet=1", "f"}, "takes no value"},
        {{"--demo", "f"}, "not both"},
        {{"-", "a.wav", "-"}, "- (standard input) can be played only once"},
        {{"--raw", "44100:12:2", "-"}, "--raw: '44100:12:2' is not RATE:BITS:CHANNELS"},
        {{"--raw", "44100:-16:2", "-"}, "is not RATE:BITS:CHANNELS"},
        {{"--raw", "44100:16", "-"}, "is not RATE:BITS:CHANNELS"},
        {{"--raw", "44100:16:2:1", "-"}, "is not RATE:BITS:CHANNELS"},
        {{"--raw", "fast:16:2", "-"}, "is not RATE:BITS:CHANNELS"},
        {{"--raw", "44100:16:0", "-"}, "is not RATE:BITS:CHANNELS"},
        {{"--raw", "500:16:2", "-"}, "is not RATE:BITS:CHANNELS"},
        {{"-", "--raw"}, "--raw needs a value"},
    };
    for (const RefusedCase& c : cases) {
        const ParseResult r = parse(c.arguments);
        // The first row has no arguments at all, so the label must not read element 0 unchecked.
        EXPECT_FALSE(r.ok) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

// For a refused spec the index is a filler that is not compared; for an accepted one the error is
// not.
struct DriverCase {
    const char* spec;
    bool ok;
    int32_t index;
    const char* error;
};

TEST(PlayerOptions, OptionsThatDoNothingWithoutAnotherAreWarnedAbout) {
    EXPECT_EQ(parse({"--quality", "2", "f"}).options.warnings,
              (std::vector<std::string>{"--quality does nothing without --resample"}));
    EXPECT_EQ(parse({"--demo-rate", "44100", "f"}).options.warnings,
              (std::vector<std::string>{"--demo-rate does nothing without --demo"}));
    EXPECT_EQ(parse({"--raw", "44100:16:2", "f"}).options.warnings,
              (std::vector<std::string>{"--raw does nothing without - (standard input)"}));
    // The option that --quality depends on comes after it here, so the warning can be decided only
    // once the whole line is read.
    EXPECT_TRUE(parse({"--quality", "2", "-r", "48000", "f"}).options.warnings.empty());
    EXPECT_TRUE(parse({"--demo", "--demo-rate", "44100"}).options.warnings.empty());
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // "starts with" test.
    EXPECT_EQ(std::string(player_version_text()).rfind("zorvalin-play ", 0), 0u);
}

// Matching ignores case. "jack" is contained in one name and picks index 1, while "sim" is in both
// "Zorvalin Sim" and "Sim Two" and is refused rather than settled by order. An empty spec takes
// the first driver.
TEST(DriverChoice, ByIndexExactNameOrTheOneNameThatContainsIt) {
    const std::vector<std::string> names = {"Zorvalin Sim", "Zorvalin JACK", "Sim Two"};
    const DriverCase cases[] = {
        {"", true, 0, ""},
        {"1", true, 1, ""},
        {"2", true, 2, ""},
        {"3", false, 0, "no driver 3"},
        {"zorvalin jack", true, 1, ""},
        {"jack", true, 1, ""},
        {"sim two", true, 2, ""},
        {"sim", false, 0, "more than one"},
        {"zorvalin", false, 0, "more than one"},
        {"wave", false, 0, "no driver is named"},
    };
    for (const DriverCase& c : cases) {
        // No row expects -1, so a choice that reports success without setting the index fails.
        int32_t index = -1;
        std::string error;
        EXPECT_EQ(choose_driver(names, c.spec, index, error), c.ok) << c.spec;
        if (c.ok) EXPECT_EQ(index, c.index) << c.spec;
        else EXPECT_NE(error.find(c.error), std::string::npos) << c.spec << ": " << error;
    }
    int32_t index = -1;
    std::string error;
    // An empty spec normally means driver 0, which does not exist in an empty list; this must be
    // an error, not index 0.
    EXPECT_FALSE(choose_driver({}, "", index, error));
    EXPECT_NE(error.find("no ASIO driver"), std::string::npos);
}

TEST(Progress, ClockAndLineText) {
    EXPECT_EQ(format_clock(0), "0:00.0");
    EXPECT_EQ(format_clock(-20), "0:00.0");
    // Tenths are cut off, not rounded: 61999 ms is 1 min 1.999 s and shows as 1:01.9. Rounding up
    // would show a time not yet reached.
    EXPECT_EQ(format_clock(61999), "1:01.9");
    EXPECT_EQ(format_clock(3599999), "59:59.9");
    // 3662000 ms is 1 h 1 min 2 s; from an hour on, the tenths give way to the hours.
    EXPECT_EQ(format_clock(3600000 + 62000), "1:01:02");

    ProgressInfo info;
    info.name = "song.flac";
    info.file_number = 2;
    info.file_count = 3;
    info.position_ms = 30000;
    info.duration_ms = 60000;
    info.written_ms = 31500;
    info.latency_ms = 120;
    EXPECT_EQ(progress_text(info), "[2/3] song.flac  0:30.0 / 1:00.0  written 0:31.5  latency 120 ms");
    // 30000 of 60000 ms is half, so 10 of the bar's 20 cells are filled. 200 columns leave room
    // for the full text and the bar.
    EXPECT_EQ(progress_bar_line(info, 200),
              progress_text(info) + "  [##########----------]");
    info.paused = true;
    EXPECT_NE(progress_text(info).find("paused"), std::string::npos);
    // The same info is still paused here, so the restart note has to appear alongside the pause.
    info.restarts = 2;
    EXPECT_NE(progress_text(info).find("driver crashed, restarted (2)"), std::string::npos);
}

TEST(Progress, TheLiveLineFitsTheTerminalDroppingTheBarThenShorteningTheName) {
    ProgressInfo info;
    info.name = std::string(100, 'n');
    info.duration_ms = 1000;
    info.position_ms = 2000;  // beyond the end: the bar is full, not overfull
    const std::string wide = progress_bar_line(info, 120);
    // One column less than the terminal's 120, so the last column stays empty; the widths below
    // follow the same rule.
    EXPECT_EQ(wide.size(), 119u);
    EXPECT_NE(wide.find("nnn...  0:02.0"), std::string::npos) << wide;
    EXPECT_NE(wide.find("  [####################]"), std::string::npos) << wide;
    // At 80 columns the bar is gone and the name is still cut with dots, but the times stay
    // readable.
    const std::string narrow = progress_bar_line(info, 80);
    EXPECT_EQ(narrow.size(), 79u);
    EXPECT_NE(narrow.find("nnn...  0:02.0"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.find('#'), std::string::npos) << narrow;
    // 9 characters are left: "[1/1] " takes 6 and the name gets 3, with no room for dots or times.
    EXPECT_EQ(progress_bar_line(info, 10), "[1/1] nnn");
}

}  // namespace

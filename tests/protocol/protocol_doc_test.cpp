// docs/protocol.md against the constants both sides use: every table of numbers in it is
// read back and compared, so the document cannot drift from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/common_buffer.h"
#include "protocol/object_names.h"
#include "protocol/settings_words.h"

namespace {

using Row = std::vector<std::string>;

// Strips spaces and tabs, so " 4 " becomes "4". A blank cell returns early: without that, substr
// would get npos as its start and throw.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A file that cannot be opened yields an empty string rather than an error; the block table test
// asserts on that and prints the path.
std::string document() {
    std::ifstream file(ZORVALIN_PROTOCOL_DOC);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rows (without the header and the separator) of the first table after heading, or of
// the table later_tables further on.
std::vector<Row> table_after(const std::string& doc, const std::string& heading,
                             int later_tables = 0) {
    std::istringstream lines(doc);
    std::string line;
    bool in_section = false;
    int skipped = 0;
    std::vector<Row> rows;
    while (std::getline(lines, line)) {
        if (!in_section) {
            // The heading has to match the whole line, including its # marks. If it is not found,
            // no rows are collected and the comparison with a filled list fails.
            in_section = line == heading;
            continue;
        }
        // A line that does not start with a bar ends the table. Headings are treated like other
        // text, so the search runs on past them and later_tables counts on across sections.
        if (line.rfind("|", 0) != 0) {
            // Drops the table just passed and resets the count so that the next one's header and
            // separator are skipped too. With later_tables 1, the first table's rows are cleared
            // at the line after it and the second table's are kept.
            if (skipped > 0 && later_tables > 0) {
                --later_tables;
                skipped = 0;
                rows.clear();
            }
            if (!rows.empty()) break;
            continue;
        }
        if (skipped < 2) {
            ++skipped;
            continue;
        }
        Row cells;
        // Dropping the leading bar avoids an empty first cell, and the closing bar adds none
        // because getline finds nothing after it: "| 0 | 4 |" gives "0" and "4".
        std::stringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|')) cells.push_back(trimmed(cell));
        rows.push_back(cells);
    }
    return rows;
}

// Further columns are not compared. A missing second cell becomes an empty string, while a row
// with no cells, from a line that is a lone bar, throws in at(0) and fails the test.
std::vector<std::pair<std::string, std::string>> first_two_columns(const std::vector<Row>& rows) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Row& row : rows) pairs.emplace_back(row.at(0), row.size() > 1 ? row[1] : "");
    return pairs;
}

// Gives plain decimal digits, so the document has to write its numbers without thousands
// separators. A negative argument would wrap to a huge value.
std::string number(size_t value) { return std::to_string(value); }

class ProtocolDocument : public ::testing::Test {
protected:
    std::string doc = document();
};

TEST_F(ProtocolDocument, BlockTableMatchesTheLayout) {
    ASSERT_FALSE(doc.empty()) << ZORVALIN_PROTOCOL_DOC;
    const size_t realtime_end = open_failure_message_offset + open_failure_message_bytes;
    // Offset and size in bytes of the regions, in the document's order; an extra, missing or moved
    // row fails the comparison. The failure fields form one row from the reason to the end of the
    // message, and the bytes from there to write_and_arm_wanted_offset have a row of their own.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {number(keep_open_request_offset), "4"},
        {number(realtime_command_offset), "4"},
        {number(driver_name_offset), number(driver_name_bytes)},
        {number(realtime_argument_offset), "4"},
        {number(settings_offset), number(4 * settings_word_count)},
        {number(open_failure_reason_offset), number(realtime_end - open_failure_reason_offset)},
        {number(realtime_end), number(write_and_arm_wanted_offset - realtime_end)},
        {number(write_and_arm_wanted_offset), "4"},
        {number(control_command_offset), "4"},
        {number(control_argument1_offset), "4"},
        {number(control_argument2_offset), "4"},
        {number(control_argument3_offset), "4"},
        {number(pcm_data_offset), number(max_pcm_bytes)},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, "## The shared block")), expected);
    // The PCM area has to end exactly where the block ends, so a change to one of the three
    // constants needs a matching change to another.
    EXPECT_EQ(pcm_data_offset + max_pcm_bytes, common_buffer_size);
    EXPECT_NE(doc.find("The block is " + number(common_buffer_size) + " bytes"), std::string::npos);
    EXPECT_NE(doc.find("is " + number(max_pcm_bytes) + " bytes"), std::string::npos);
}

TEST_F(ProtocolDocument, SettingsTableMatchesTheWordOrder) {
    // Indexed by the word's value, so the order of names below does not matter. A word left out
    // keeps an empty pair, which a filled row cannot match, and one at or past settings_word_count
    // makes at() throw.
    std::vector<std::pair<std::string, std::string>> expected(settings_word_count);
    const std::pair<SettingsWord, const char*> names[] = {
        {setting_client_window, "client window"},
        {setting_driver_index, "driver index"},
        {setting_process_priority, "process priority"},
        {setting_thread_priority, "thread priority"},
        {setting_buffer_depth, "buffer depth"},
        {setting_first_channel, "first channel"},
        {setting_keep_device_open, "keep device open"},
        {setting_mono_to_stereo, "mono to stereo"},
        {setting_input_monitor, "input monitor"},
        {setting_resample_enabled, "resample enabled"},
        {setting_resampler_priority, "resampler priority"},
        {setting_resample_rate, "resample rate"},
        {setting_resample_quality, "resample quality"},
    };
    for (const auto& [word, name] : names) {
        expected.at(word) = {number(settings_offset + 4 * static_cast<size_t>(word)), name};
    }
    EXPECT_EQ(first_two_columns(table_after(doc, "### Settings words")), expected);
}

// Codes and wording are listed by hand in the order of the document's rows. A new command needs a
// row both here and there; adding it to the constants alone does not fail this test.
TEST_F(ProtocolDocument, CommandTablesMatchTheCodes) {
    const std::vector<std::pair<std::string, std::string>> control = {
        {number(control_quit), "quit"},
        {number(control_open_stream), "open stream"},
        {number(control_end_stream), "end stream"},
        {number(control_writable_bytes), "writable room"},
        {number(control_write), "write"},
        {number(control_is_playing), "is playing"},
        {number(control_pause), "pause"},
        {number(control_seek), "seek"},
        {number(control_device_info), "device info"},
        {number(control_arm_writable), "writable room, signalled"},
        {number(control_write_and_arm), "write, then writable room, signalled"},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, "## Control commands")), control);
    const std::vector<std::pair<std::string, std::string>> realtime = {
        {number(realtime_driver_count), "driver count"},
        {number(realtime_driver_name), "driver name"},
        {number(realtime_store_settings), "store settings"},
        {number(realtime_reset_request), "reset request"},
        {number(realtime_play_position), "play position"},
        {number(realtime_written_time), "written time"},
        {number(realtime_open_failure), "open failure"},
        {number(realtime_underruns), "underruns"},
        {number(realtime_stream_clock), "stream clock"},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, "## Real-time commands")), realtime);
}

TEST_F(ProtocolDocument, ClockAndDeviceAnswersMatch) {
    // The second column is the width in bytes, typed in by hand, so widening a field from 4 to 8
    // means changing its number here as well as the offsets after it.
    const std::vector<std::pair<std::string, std::string>> clock = {
        {number(clock_answer_offset), "4"},       {number(clock_played_offset), "8"},
        {number(clock_written_offset), "8"},      {number(clock_queued_offset), "8"},
        {number(clock_underruns_offset), "8"},    {number(clock_stream_rate_offset), "4"},
        {number(clock_device_rate_offset), "4"},  {number(clock_state_offset), "4"},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, "### The stream's clock")), clock);
    const std::vector<std::pair<std::string, std::string>> device = {
        {number(device_info_answer_offset), "4"},
        {number(device_info_reason_offset), "4"},
        {number(device_info_outputs_offset), "4"},
        {number(device_info_inputs_offset), "4"},
        {number(device_info_sample_type_offset), "4"},
        {number(device_info_buffer_min_offset), "4"},
        {number(device_info_buffer_max_offset), "4"},
        {number(device_info_buffer_preferred_offset), "4"},
        {number(device_info_buffer_granularity_offset), "4"},
        {number(device_info_output_latency_offset), "4"},
        {number(device_info_current_rate_offset), "4"},
        {number(device_info_rate_count_offset), "4"},
        {number(device_info_rates_offset), number(4 * device_info_max_rates)},
        {number(device_info_name_offset), number(driver_name_bytes)},
        {number(device_info_message_offset), number(device_info_message_bytes)},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, "### What a device takes")), device);
    // Rebuilds the list the way the document's prose has it: 44100, 48000 and 96000 would become
    // "44100, 48000 and 96000". Replacing the last comma takes at least two rates; with one, rfind
    // returns npos and replace throws.
    std::string rates;
    for (const int32_t rate : standard_rates) rates += (rates.empty() ? "" : ", ") + number(rate);
    const size_t last_comma = rates.rfind(", ");
    rates.replace(last_comma, 2, " and ");
    EXPECT_NE(doc.find(rates + " Hz"), std::string::npos) << rates;
}

TEST_F(ProtocolDocument, UnderrunAnswerMatches) {
    // Low and high are separate 4-byte fields here, unlike the underruns field of the clock
    // answer, which is one of 8 bytes.
    const std::vector<std::pair<std::string, std::string>> answer = {
        {number(underruns_answer_offset), "4"},
        {number(underruns_low_offset), "4"},
        {number(underruns_high_offset), "4"},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, "### Underruns")), answer);
}

TEST_F(ProtocolDocument, OpenFailureAnswerAndReasonsMatch) {
    // Two tables stand under this heading: the layout of the answer, then the reason codes, which
    // is why the second lookup passes 1.
    const std::string heading = "### Why an open failed";
    const std::vector<std::pair<std::string, std::string>> answer = {
        {number(open_failure_answer_offset), "4"},
        {number(open_failure_reason_offset), "4"},
        {number(open_failure_outputs_offset), "4"},
        {number(open_failure_rate_offset), "4"},
        {number(open_failure_channels_offset), "4"},
        {number(open_failure_first_channel_offset), "4"},
        {number(open_failure_message_offset), number(open_failure_message_bytes)},
    };
    EXPECT_EQ(first_two_columns(table_after(doc, heading)), answer);
    // The answer shares the command's word, so the command has to be read before an answer is
    // written there.
    EXPECT_EQ(open_failure_answer_offset, realtime_command_offset);

    const std::pair<OpenFailureReason, const char*> names[] = {
        {open_ok, "ok"},
        {open_no_driver, "no driver"},
        {open_driver_not_loaded, "driver not loaded"},
        {open_driver_not_started, "driver not started"},
        {open_device_unusable, "device unusable"},
        {open_bad_settings, "bad settings"},
        {open_bad_format, "bad format"},
        {open_too_many_channels, "too many channels"},
        {open_first_channel_past_outputs, "first channel past outputs"},
        {open_rate_refused, "rate refused"},
        {open_sample_type_unsupported, "sample type unsupported"},
        {open_buffers_not_created, "buffers not created"},
    };
    std::vector<std::pair<std::string, std::string>> reasons;
    for (const auto& [reason, name] : names) reasons.emplace_back(number(reason), name);
    EXPECT_EQ(first_two_columns(table_after(doc, heading, 1)), reasons);
}

TEST_F(ProtocolDocument, NamesExitCodesAndLimitsMatch) {
    std::vector<std::string> names;
    for (const Row& row : table_after(doc, "## Named objects")) names.push_back(row.at(0));
    const ObjectNames fixed = object_names_for("");
    // The notice event's name is made on Linux only, where its number is known.
    const std::vector<std::string> expected_names = {
        "`" + fixed.common_buffer + "`",    "`" + fixed.control_request + "`",
        "`" + fixed.control_reply + "`",    "`" + fixed.realtime_request + "`",
        "`" + fixed.realtime_reply + "`",   "`" + fixed.client_ready + "`",
        "`" + fixed.server_claim + "`",     "`" + fixed.room + "`",
        "`zorvalin Client_Notice N`"};
    EXPECT_EQ(names, expected_names);
    // An instance name changes the object names: for "kitchen" the shared block becomes "zorvalin
    // Common_Buff.kitchen". That is checked against a literal first, then the document is searched
    // for the same example.
    const ObjectNames kitchen = object_names_for("kitchen");
    EXPECT_EQ(kitchen.common_buffer, "zorvalin Common_Buff.kitchen");
    EXPECT_NE(doc.find("`" + kitchen.common_buffer + "`"), std::string::npos);
    EXPECT_NE(doc.find("`" + kitchen.server_claim + "`"), std::string::npos);
    EXPECT_NE(doc.find("`" + kitchen.server_claim + " Holder`"), std::string::npos);

    // Just the first column is compared, so the meaning given beside an exit code has to be
    // checked by eye.
    std::vector<std::string> codes;
    for (const Row& row : table_after(doc, "## Starting the server")) codes.push_back(row.at(0));
    const std::vector<std::string> expected_codes = {
        number(server_exit_ok), number(server_exit_start_failed),
        number(server_exit_bad_environment), number(server_exit_names_taken),
        number(server_exit_client_gone_forced)};
    EXPECT_EQ(codes, expected_codes);

    EXPECT_NE(doc.find("1 to " + number(max_instance_length) + " characters"), std::string::npos);
    // With the backquotes in the search, a longer name that merely contains the variable's name
    // does not count as a match.
    EXPECT_NE(doc.find(std::string("`") + instance_variable + "`"), std::string::npos);
    EXPECT_NE(doc.find(std::string("`") + client_process_variable + "`"), std::string::npos);
}

}  // namespace

// Whole files read and written at once: recordings, logs and the player's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Empty when the file cannot be read.
std::string read_text(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);

// A text file a line each (a driver's call log), without line ends (also the "\r" of a
// file written in text mode on Windows).
std::vector<std::string> read_lines(const std::string& path);
int32_t count_lines(const std::vector<std::string>& lines, const std::string& line);

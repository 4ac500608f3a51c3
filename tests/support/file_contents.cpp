/*
 * Reads and writes files through C stdio in binary mode, so bytes pass unchanged. The byte and
 * line readers are built on read_text and so share its answer for an unreadable file, an empty
 * result.
 */
#include "file_contents.h"

#include <cstdio>
#include <sstream>

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

std::string read_text(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(read_text(path));
    // A final line end adds no extra line, while blank lines inside are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

int32_t count_lines(const std::vector<std::string>& lines, const std::string& line) {
    int32_t count = 0;
    // Whole lines are compared, so "stop" does not count "stopped".
    for (const std::string& each : lines) count += each == line ? 1 : 0;
    return count;
}

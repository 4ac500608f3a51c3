/*
 * Finds files beside the running executable and remembers the test program's name, which reads
 * "unnamed" until it is set.
 */
#include "program_path.h"

#include <filesystem>

#include "platform/platform.h"

namespace {

std::string& program_name() {
    static std::string name = "unnamed";
    return name;
}

}  // namespace

std::string program_path(const std::string& file_name) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    // Nothing is put between the two, so the folder has to come with its trailing separator.
    return std::string(folder) + file_name;
}

const std::string& test_program_name() { return program_name(); }

void test_program_name_set(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return;
    program_name() = std::filesystem::path(argv0).stem().string();
}

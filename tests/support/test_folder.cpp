/*
 * Gives the test process one lazily made temporary folder and decides its fate at the end of the
 * run. The first call of test_folder() empties and creates it and sets folder_made; the googletest
 * listener reads that flag to tell whether there is anything to remove or report.
 */
#include "test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "program_path.h"

namespace {

// Set only once the folder exists. The listener must check it before calling test_folder(), which
// would otherwise create a folder just to delete it.
std::atomic<bool> folder_made{false};

std::filesystem::path folder_path() {
    return std::filesystem::temp_directory_path() /
           ("zorvalin-test-" + test_program_name() + "-" + std::to_string(current_process_id()));
}

class RemoveWhenPassed : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        if (!folder_made) return;
        if (!run.Passed()) {
            std::printf("The test files are kept in %s\n", test_folder().c_str());
            return;
        }
        // A file still open elsewhere (Windows) stays behind rather than failing the run.
        std::error_code ignored;
        std::filesystem::remove_all(test_folder(), ignored);
    }
};

}  // namespace

// Has to run before RUN_ALL_TESTS for the listener to be told of the end; googletest's listener
// list takes ownership of the object.
void test_folder_remove_when_passed() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RemoveWhenPassed);
}

const std::string& test_folder() {
    static const std::string folder = [] {
        const std::filesystem::path path = folder_path();
        // Left over from an earlier process with the same id: start empty.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::create_directories(path);
        folder_made = true;
        return path.string();
    }();
    return folder;
}

// Only the folder itself is created: a name with a subfolder in it needs that subfolder made by
// the caller.
std::string test_file(const std::string& name) {
    return (std::filesystem::path(test_folder()) / name).string();
}

// The main of every test program: what each test process sets up before its first test.
#include <gtest/gtest.h>

#include "own_instance.h"
#include "platform/platform.h"
#include "program_path.h"
#include "test_folder.h"

int main(int argc, char** argv) {
    test_program_name_set(argc > 0 ? argv[0] : nullptr);
    environment_set("ZORVALIN_INSTANCE", test_instance().c_str());
    ::testing::InitGoogleTest(&argc, argv);
    test_folder_remove_when_passed();
    return RUN_ALL_TESTS();
}

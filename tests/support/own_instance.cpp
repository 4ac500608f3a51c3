/*
 * Builds the instance name on first use and keeps it.
 */
#include "own_instance.h"

#include "platform/platform.h"

const std::string& test_instance() {
    static const std::string instance = "test-" + std::to_string(current_process_id());
    return instance;
}

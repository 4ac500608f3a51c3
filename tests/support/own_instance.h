// Every test process serves and reaches its servers under an instance of its own
// ("test-<process id>"), set in its environment by the test main before any test runs, so
// that test processes, other build trees and a player on the same machine never meet. The
// programs a test starts inherit it.
#pragma once

#include <string>

const std::string& test_instance();

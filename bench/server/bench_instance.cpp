// Every benchmark process serves and reaches its servers under an instance of its own
// ("bench-<process id>"), set in its environment before main, so that it never meets a
// player, a test or another benchmark on the same machine. The programs it starts inherit it.
#include <string>

#include "platform/platform.h"

namespace {

const bool instance_set = environment_set(
    "ZORVALIN_INSTANCE", ("bench-" + std::to_string(current_process_id())).c_str());

}  // namespace

// The priority calls of the platform layer, replaced by ones that change nothing. A fuzzer
// runs the engine in its own process, and the settings it tries include real-time and
// time-critical levels: applied for real they would let the fuzzing loop starve the machine.
// Linked ahead of the platform library, these definitions take the place of its own.
#include "platform/platform.h"

void process_set_priority(int32_t) {}
void thread_set_priority(PlatformThread*, int32_t) {}
void current_thread_set_priority(int32_t) {}

// Stand-ins for the client library's calls that it does not define yet, answering as an
// older server does, so that the plug-in builds and plays meanwhile.
#include "zorvalin/client.h"

#include <cstring>

extern "C" {
__attribute__((weak)) int32_t zorvalin_stream_clock(ZorvalinClient*, ZorvalinStreamClock* clock) {
    if (clock != nullptr) std::memset(clock, 0, sizeof *clock);
    return ZORVALIN_NOT_SUPPORTED;
}
__attribute__((weak)) int32_t zorvalin_device_info(ZorvalinClient*, int32_t, ZorvalinDeviceInfo*) {
    return ZORVALIN_NOT_SUPPORTED;
}
__attribute__((weak)) int32_t zorvalin_arm_writable(ZorvalinClient* client, int32_t) {
    return zorvalin_writable_bytes(client);
}
__attribute__((weak)) int32_t zorvalin_writable_poll_fd(ZorvalinClient*) { return -1; }
__attribute__((weak)) int32_t zorvalin_set_restart(ZorvalinClient*, int32_t, int32_t) { return 0; }
__attribute__((weak)) int32_t zorvalin_restart_info(ZorvalinClient*, ZorvalinRestartInfo* info) {
    if (info == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    return 0;
}
}

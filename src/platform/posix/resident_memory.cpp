// Resident memory and the audio scheduler on Linux: mlock keeps pages in memory (within the
// process's RLIMIT_MEMLOCK, unlimited for root); there is no scheduler task to join, the
// thread levels (SCHED_FIFO where allowed) do that work.
#include <sys/mman.h>

#include "platform/platform.h"

bool memory_lock(const void* address, size_t bytes) {
    return bytes == 0 || mlock(address, bytes) == 0;
}

void memory_unlock(const void* address, size_t bytes) {
    if (bytes != 0) munlock(address, bytes);
}

ProAudioTask* pro_audio_join() { return nullptr; }

void pro_audio_leave(ProAudioTask*) {}

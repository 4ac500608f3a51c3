// libjack calls that wait for the JACK server, run so that the caller can give up on them.
// Such a call may never return: a server that stopped answering leaves it waiting on its
// socket, and a client closed after its server died can find libjack's process-wide lock
// left held by one of libjack's own threads. The call runs on a helper thread and the
// caller stops waiting after a limit. A call given up on is left running: it owns what it
// uses, and the JACK client it works on must never be closed or freed afterwards.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Runs work on a helper thread; true when it returned within limit_ms. work must own (copy)
// everything it touches. A call given up on counts in *left, when given, until it returns:
// left must outlive it.
bool jack_run_bounded(std::function<void()> work, int32_t limit_ms, std::atomic<int32_t>* left = nullptr);

// The calls given up on that are still inside libjack, in the whole process.
int32_t jack_calls_left_running();

// call() on a helper thread; true, with its value in result, when it returned within limit_ms.
template <typename Result, typename Call>
bool jack_call_bounded(Call call, int32_t limit_ms, Result& result, std::atomic<int32_t>* left = nullptr) {
    auto value = std::make_shared<Result>();
    if (!jack_run_bounded([call, value] { *value = call(); }, limit_ms, left)) return false;
    result = *value;
    return true;
}

// jack_client_open without starting a server; server_name empty means JACK's default. The
// client, or nullptr with answered true when JACK refused, false when it did not answer in
// time. A client that arrives after the limit is closed by the helper thread.
jack_client_t* jack_open_bounded(const std::string& client_name, const std::string& server_name,
                                 int32_t limit_ms, bool& answered);

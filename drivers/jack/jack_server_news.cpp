/*
 * Keeps one process-wide set of server keys behind a single mutex: a key goes in when its server
 * ends and comes out when a client next opens there.
 */
#include "jack_server_news.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

std::mutex news_lock;

std::set<std::string>& ended_servers() {
    // Allocated on first use and not deleted, so code that runs during process exit still finds a
    // live set.
    static std::set<std::string>* const ended = new std::set<std::string>();
    return *ended;
}

}  // namespace

std::string jack_server_key(const std::string& server_name) {
    if (!server_name.empty()) return server_name;
    // An empty variable counts as unset.
    const char* chosen = std::getenv("JACK_DEFAULT_SERVER");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : "default";
}

void jack_server_note_end(const std::string& key) {
    std::lock_guard<std::mutex> hold(news_lock);
    ended_servers().insert(key);
}

void jack_server_note_open(const std::string& key) {
    std::lock_guard<std::mutex> hold(news_lock);
    ended_servers().erase(key);
}

bool jack_server_has_ended(const std::string& key) {
    std::lock_guard<std::mutex> hold(news_lock);
    return ended_servers().count(key) != 0;
}

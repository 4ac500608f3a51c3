// Which JACK servers this process has seen end, for the driver objects that follow: a host
// opens a new driver at once after one failed, and its open should say that the server has
// ended rather than that none is running.
#pragma once

#include <string>

// The name libjack uses for server_name: itself, else $JACK_DEFAULT_SERVER, else "default".
std::string jack_server_key(const std::string& server_name);
// Not from a process callback: both take a lock and may allocate.
void jack_server_note_end(const std::string& key);
void jack_server_note_open(const std::string& key);  // a client opened: the end is old news
bool jack_server_has_ended(const std::string& key);

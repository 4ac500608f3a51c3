// The JACK driver's configuration, read from the settings string of its registration:
// "key=value" items separated by ';', for example
//   client=zorvalin;outputs=2;connect=1
// client: the JACK client name (default "zorvalin"; JACK adds a suffix when it is taken).
// server: the JACK server to use (default: JACK's own choice, $JACK_DEFAULT_SERVER or
// "default"). targets: a JACK port-name regular expression choosing the input ports the
// outputs feed (default: the system's playback ports). outputs: the number of outputs the
// device offers (default: as many as there are target ports, at least 2). connect: 1
// (default) connects output N to target port N while buffers exist, 0 leaves the
// connections to the user.
#pragma once

#include <cstdint>
#include <string>

struct JackSettings {
    std::string client_name = "zorvalin";
    std::string server_name;
    std::string targets;  // empty: the system's playback ports
    int32_t outputs = 0;  // 0: from the system's playback ports
    bool connect = true;
    // How long a call that waits for the JACK server may take before the driver gives up on
    // the server (not part of the settings string).
    int32_t answer_limit_ms = 5000;
    // Empty when the string was understood; otherwise what was wrong with it.
    std::string problem;
};

JackSettings jack_settings_parse(const std::string& text);

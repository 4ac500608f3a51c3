// The settings of one "type zorvalin" definition, as a user writes them in an ALSA
// configuration:
//
//   pcm.zorvalin {
//       type zorvalin
//       driver "Zorvalin Sim"   # index in the server's driver list, or (a part of) a name
//       instance "kitchen"      # ZORVALIN_INSTANCE of the server; default: the environment's
//       buffer_depth 1          # the server's ring depth
//       first_channel 0         # the device output that carries the first channel
//       resample_rate 48000     # convert every stream to this device rate (0: off)
//       resample_quality 2      # 0 (fastest) to 3 (best)
//       keep_open true          # keep the device running between streams of one open
//       server "/opt/zorvalin/bin/zorvalin-server"  # default: the one installed with the library
//   }
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <string>

struct PluginConfig {
    std::string driver = "0";
    bool instance_set = false;
    std::string instance;
    int32_t buffer_depth = 0;
    int32_t first_channel = 0;
    int32_t resample_rate = 0;
    int32_t resample_quality = 2;
    bool keep_open = true;
    std::string server;  // empty: the server installed with the client library
};

// Reads the definition's fields over the defaults. Answers 0, or -EINVAL with the reason in
// problem (an unknown field or a value of the wrong kind or out of range).
int plugin_config_parse(snd_config_t* conf, PluginConfig& config, std::string& problem);

// The driver setting as an index when it is one ("0", "12"); -1 when it is a name.
int32_t plugin_config_driver_index(const PluginConfig& config);

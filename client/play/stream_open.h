// Opening a source's stream on the device, and when the driver refuses it, finding out why:
// too few outputs, a rate it does not take, or a driver that does not start at all.
#pragma once

#include <cstdint>

#include "audio_source.h"
#include "playback.h"

// The latency the open answered; -1 when the stream cannot play (reported), or
// client_no_answer when the server is gone and was not started again. With --downmix and
// too few outputs, source is replaced by its mix down to the outputs there are.
int32_t open_source_stream(PlaybackSetup& setup, AudioSource& source);

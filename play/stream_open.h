// Opening a source's stream on the device, and when the driver refuses it, saying why from
// the server's own account of the refusal: too few outputs (mixed down with --downmix), a
// rate the device does not take, a driver that does not start.
#pragma once

#include <cstdint>

#include "audio_source.h"
#include "playback_setup.h"

// The latency the open answered; -1 when the stream cannot play (reported), or
// ZORVALIN_NO_ANSWER when the server is gone and was not started again. With --downmix and
// too few outputs, source is replaced by its mix down to the outputs there are.
int32_t open_source_stream(PlaybackSetup& setup, AudioSource& source);

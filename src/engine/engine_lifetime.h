// Making and freeing the engine record, and storing the client's settings in it.
#pragma once

#include "engine/engine.h"

// Once per process: the record is the one the driver's callbacks serve. nullptr when its
// lock or event could not be made.
OutputEngine* engine_create();
// Closes the device and frees the record.
void engine_destroy(OutputEngine* e);

// The settings command.
void store_settings(OutputEngine& e, const StreamSettings& settings);

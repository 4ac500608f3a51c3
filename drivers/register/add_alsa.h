// zorvalin-register add-alsa: one ALSA driver per playback device of the machine.
#pragma once

// arguments are those after "add-alsa". Answers the tool's exit code.
int add_alsa_drivers(int count, char** arguments);

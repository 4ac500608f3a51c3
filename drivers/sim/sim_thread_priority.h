// The callback thread of a sound card's driver runs in the system's real-time class, so a
// busy machine delays the device's clock no more than hardware would be delayed. The sim
// asks for the same where the system allows it, and runs on as it is where it does not.
#pragma once

void sim_raise_callback_thread_priority();

// The server process: start-up in order, the control loop, shutdown in order.
#pragma once

// Runs the whole life of the server process; answers its exit code.
int run_server();

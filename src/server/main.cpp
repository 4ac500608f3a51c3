/*
 * Process entry point: the exit code is whatever run_server answers.
 */
#include "server/server.h"

int main() { return run_server(); }

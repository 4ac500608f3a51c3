// Starting a program nobody here built, with its output in a file: shared by the plug-in's
// suites and its benchmarks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv (argv[0] searched in PATH) with this process's environment, standard output
// and error into output_path, standard input from /dev/null; answers its process id.
pid_t spawn_program(const std::vector<std::string>& argv, const std::string& output_path);

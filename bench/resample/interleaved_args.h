// The command line of a comparison benchmark with random interleaving switched on: the
// repetitions of all benchmarks run in a shuffled order, so that ours and the library it is
// compared with see the same drift of a shared machine (clock changes, neighbours) and the
// ratio of their medians holds still from run to run. A flag given on the command line
// still wins, as it comes later.
#pragma once

#include <vector>

inline std::vector<char*> interleaved_args(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
    return args;
}

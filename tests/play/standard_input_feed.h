// This process's standard input replaced by a pipe that a thread fills with given bytes and
// then closes, for the player's "-" run in-process.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

class StandardInputFeed {
public:
    explicit StandardInputFeed(std::vector<uint8_t> bytes);
    ~StandardInputFeed();  // puts the old standard input back
    bool ok() const { return ok_; }

private:
    std::vector<uint8_t> bytes_;
    int saved_ = -1;
    int write_end_ = -1;
    bool ok_ = false;
    std::thread writer_;
};

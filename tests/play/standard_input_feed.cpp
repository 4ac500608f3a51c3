#include "standard_input_feed.h"

#include <cstdio>

#include <algorithm>
#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool make_pipe(int ends[2]) {
    // The write end stays out of the server the player starts, which would otherwise hold
    // it open and keep the end of the stream from ever arriving.
#ifdef _WIN32
    return _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0;
#else
    // A reader that stops early must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return pipe2(ends, O_CLOEXEC) == 0;
#endif
}

}  // namespace

StandardInputFeed::StandardInputFeed(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    int ends[2];
    if (!make_pipe(ends)) return;
    saved_ = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    write_end_ = ends[1];
    clearerr(stdin);
    ok_ = true;
    // Written in pieces smaller than the pipe, so that the reader sees a stream arrive.
    writer_ = std::thread([this] {
        size_t done = 0;
        while (done < bytes_.size()) {
            const size_t piece = std::min<size_t>(bytes_.size() - done, 4096);
            const auto wrote = write(write_end_, bytes_.data() + done, static_cast<unsigned>(piece));
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        close(write_end_);
    });
}

StandardInputFeed::~StandardInputFeed() {
    if (!ok_) return;
    // A reader that stopped early leaves the writer blocked: closing the read end ends it.
    dup2(saved_, 0);
    close(saved_);
    writer_.join();
    clearerr(stdin);
}

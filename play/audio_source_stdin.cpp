// Standard input as a source: raw PCM as it comes, or a stream through the file reader.
// Neither can seek, and the length is known only at the end.
#include <cstdio>
#include <new>

#include "audio_source.h"
#include "terminal.h"

namespace {

struct RawInput {
    std::FILE* stream = nullptr;
    int32_t frame_bytes = 0;
};

int64_t raw_read(void* state, uint8_t* bytes, int64_t frames) {
    RawInput& input = *static_cast<RawInput*>(state);
    const size_t wanted = static_cast<size_t>(frames) * static_cast<size_t>(input.frame_bytes);
    size_t got = 0;
    // A pipe hands out what its writer has written so far: read on until the batch is whole
    // or the stream has ended. A part frame at the end is dropped.
    while (got < wanted) {
        const size_t read = std::fread(bytes + got, 1, wanted - got, input.stream);
        if (read == 0) break;
        got += read;
    }
    if (got == 0 && std::ferror(input.stream)) return -1;
    return static_cast<int64_t>(got / static_cast<size_t>(input.frame_bytes));
}

bool raw_seek(void*, int64_t) { return false; }

void raw_close(void* state) { delete static_cast<RawInput*>(state); }

}  // namespace

bool open_standard_input(const AudioFormat& raw_format, AudioSource& source, std::string& problem) {
    standard_input_binary();
    if (raw_format.rate == 0) return open_audio_descriptor(fileno(stdin), "standard input", source, problem);
    RawInput* input = new (std::nothrow) RawInput{stdin, raw_format.frame_bytes()};
    if (input == nullptr) {
        problem = "out of memory";
        return false;
    }
    source = AudioSource{};
    source.name = "standard input";
    source.format = raw_format;
    source.format.frames = -1;
    source.state = input;
    source.read = raw_read;
    source.seek = raw_seek;
    source.close = raw_close;
    return true;
}

// Fuzzes the player's WAV reader: any bytes as a file, through the header parser and then,
// when it accepts them, through the reader the player plays from (whole frames read in
// several sizes, seeks in and out of range). Besides the sanitizers it checks what the player
// relies on: an accepted layout names a format the server takes, its data lies inside the
// file, and reading gives exactly the frames the layout announces.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_source.h"
#include "platform/platform.h"
#include "wav_header.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wav reader fuzzer: %s\n", what);
    std::abort();
}

bool is_server_format(int32_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == -32 || bits == -64;
}

void check_layout(const WavLayout& layout, int64_t size) {
    if (!is_server_format(layout.bits)) fail("a format the server does not take");
    if (layout.channels < 1 || layout.rate < 1) fail("no channels or no rate");
    if (layout.block_align !=
        layout.channels * ((layout.bits < 0 ? -layout.bits : layout.bits) / 8)) {
        fail("the block size is not the frame size");
    }
    if (layout.data_offset < 20 || layout.frames < 0 ||
        layout.data_offset + layout.frames * layout.block_align > size) {
        fail("the data lies outside the file");
    }
    if (layout.frames > layout.declared_frames) fail("more frames than the file declares");
    if (!layout.truncated && layout.frames != layout.declared_frames) {
        fail("an untruncated file holds other frames than it declares");
    }
}

// Reads the whole file through the player's source, in reads of changing size.
void read_through(const std::string& path, const WavLayout& layout) {
    AudioSource source;
    std::string problem;
    if (!open_wav_file(path, source, problem)) fail("the reader refuses what the header accepted");
    if (source.format.frames != layout.frames) fail("the source announces other frames");
    const int64_t frame_bytes = source.format.frame_bytes();
    const int64_t sizes[] = {1, 7, 4096, 3};
    std::vector<uint8_t> bytes(static_cast<size_t>(4096 * frame_bytes));
    int64_t total = 0;
    for (int32_t i = 0;; ++i) {
        const int64_t got = source.read(source.state, bytes.data(), sizes[i % 4]);
        if (got < 0) fail("a read error in a file that holds every announced frame");
        if (got == 0) break;
        if (got > sizes[i % 4]) fail("more frames than asked for");
        total += got;
    }
    if (total != layout.frames) fail("reading gives other frames than announced");
    if (!source.seek(source.state, layout.frames / 2) ||
        !source.seek(source.state, layout.frames) || source.seek(source.state, layout.frames + 1) ||
        source.seek(source.state, -1)) {
        fail("seeks in range must work and out of range must fail");
    }
    if (source.read(source.state, bytes.data(), 1) != 0) fail("a read at the end gives frames");
    close_audio_source(source);
}

std::string scratch_path() {
    return (std::filesystem::temp_directory_path() /
            ("zorvalin-wav-fuzz-" + std::to_string(current_process_id()) + ".wav"))
        .string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(text);
    WavLayout layout;
    std::string problem;
    if (!read_wav_header(stream, static_cast<int64_t>(size), layout, problem)) {
        if (problem.empty()) fail("a refusal without a reason");
        return 0;
    }
    check_layout(layout, static_cast<int64_t>(size));
    const std::string path = scratch_path();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    read_through(path, layout);
    std::remove(path.c_str());
    return 0;
}

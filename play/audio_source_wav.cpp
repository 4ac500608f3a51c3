// The WAV reader's source: the file's data chunk is already in the layout the server takes,
// so reading is a copy of whole frames.
#include <algorithm>
#include <fstream>
#include <new>

#include "audio_source.h"
#include "wav_header.h"

namespace {

// next_frame alone holds the reading position, in frames from the start of the data chunk. The
// stream's own position is set from it before each read.
struct WavSource {
    std::ifstream file;
    WavLayout layout;
    int64_t next_frame = 0;
};

int64_t wav_read(void* state, uint8_t* bytes, int64_t frames) {
    WavSource& source = *static_cast<WavSource*>(state);
    // Past the last frame this is 0 or less, and the 0 returned tells the caller that the source
    // has ended.
    const int64_t wanted = std::min(frames, source.layout.frames - source.next_frame);
    if (wanted <= 0) return 0;
    // A read that ran short leaves the stream's fail bit set, and with it set the seek and the
    // read below would do nothing.
    source.file.clear();
    // With data at byte 44 and 4 bytes a frame, frame 100 is read from byte 444.
    source.file.seekg(source.layout.data_offset + source.next_frame * source.layout.block_align);
    source.file.read(reinterpret_cast<char*>(bytes),
                     static_cast<std::streamsize>(wanted * source.layout.block_align));
    // The division drops a part frame. next_frame then moves by whole frames only, so the next
    // read starts on a frame boundary.
    const int64_t got = static_cast<int64_t>(source.file.gcount()) / source.layout.block_align;
    if (got == 0) return -1;  // the header promised frames the file no longer holds
    source.next_frame += got;
    return got;
}

bool wav_seek(void* state, int64_t frame) {
    WavSource& source = *static_cast<WavSource*>(state);
    // The position just past the last frame is allowed: the next read there returns 0.
    if (frame < 0 || frame > source.layout.frames) return false;
    source.next_frame = frame;
    return true;
}

void wav_close(void* state) { delete static_cast<WavSource*>(state); }

}  // namespace

bool open_wav_file(const std::string& path, AudioSource& source, std::string& problem) {
    problem = unreadable_file_problem(path);
    if (!problem.empty()) return false;
    WavSource* wav = new (std::nothrow) WavSource();
    if (wav == nullptr) {
        problem = "out of memory";
        return false;
    }
    wav->file.open(path, std::ios::binary);
    wav->file.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(wav->file.tellg());
    // A file that did not open shows here too, as tellg gives -1 on a failed stream.
    if (!wav->file || size < 0) {
        delete wav;
        problem = "cannot be read";
        return false;
    }
    if (!read_wav_header(wav->file, size, wav->layout, problem)) {
        delete wav;
        return false;
    }
    source = AudioSource{};
    source.name = display_name(path);
    source.format = AudioFormat{wav->layout.rate, wav->layout.bits, wav->layout.channels,
                                wav->layout.frames};
    source.warning = wav_truncation_warning(wav->layout);
    // From here the source owns the reader, and wav_close frees it. The failures above delete it
    // themselves.
    source.state = wav;
    source.read = wav_read;
    source.seek = wav_seek;
    source.close = wav_close;
    return true;
}

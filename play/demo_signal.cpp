// The demonstration signal: a rising arpeggio of soft sine tones, alternating between the
// left and the right output, computed frame by frame so that it seeks like a file.
#include <cmath>
#include <cstring>
#include <new>

#include "audio_source.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double note_seconds = 0.5;
constexpr double fade_seconds = 0.02;
constexpr double level = 0.25;
// C5, E5, G5, C6, G5, E5, C5 and a closing C5 + C6 on both sides.
constexpr double note_hz[] = {523.25, 659.26, 783.99, 1046.50, 783.99, 659.26, 523.25, 523.25};
constexpr int note_count = sizeof note_hz / sizeof note_hz[0];

struct DemoState {
    int32_t rate;
    int64_t frames;
    int64_t next_frame = 0;
};

// One stereo frame computed from its number alone, with nothing carried over from the frame
// before. At 48000 Hz, frame 36000 is t = 0.75: note 1, 0.25 s into it, envelope 1, so the right
// side gets the full value and the left 0.3 of it.
void demo_frame(const DemoState& demo, int64_t frame, float out[2]) {
    const double t = static_cast<double>(frame) / demo.rate;
    int note = static_cast<int>(t / note_seconds);
    // Keeps the index inside note_hz when t reaches the end of the last note.
    if (note >= note_count) note = note_count - 1;
    const double in_note = t - note * note_seconds;
    // The nearer end of the note sets the gain: 0.01 s after its start or before its end gives
    // 0.5, and from 0.02 s on it is 1. Each note thus starts and ends in silence, which hides the
    // jump in phase where the frequency changes.
    const double envelope = std::fmin(1.0, std::fmin(in_note, note_seconds - in_note) / fade_seconds);
    double tone = std::sin(2 * pi * note_hz[note] * t);
    // The closing note adds its octave; halving the sum keeps the peak within level.
    if (note == note_count - 1) tone = 0.5 * (tone + std::sin(4 * pi * note_hz[note] * t));
    const double value = level * std::fmax(0.0, envelope) * tone;
    const bool both = note == note_count - 1;
    out[0] = static_cast<float>(both || note % 2 == 0 ? value : 0.3 * value);
    out[1] = static_cast<float>(both || note % 2 == 1 ? value : 0.3 * value);
}

int64_t demo_read(void* state, uint8_t* bytes, int64_t frames) {
    DemoState& demo = *static_cast<DemoState*>(state);
    int64_t done = 0;
    // next_frame moves with done, so a batch cut short by the end returns its count and the next
    // call returns 0.
    for (; done < frames && demo.next_frame < demo.frames; ++done, ++demo.next_frame) {
        float frame[2];
        demo_frame(demo, demo.next_frame, frame);
        std::memcpy(bytes + done * sizeof frame, frame, sizeof frame);
    }
    return done;
}

bool demo_seek(void* state, int64_t frame) {
    DemoState& demo = *static_cast<DemoState*>(state);
    if (frame < 0 || frame > demo.frames) return false;
    demo.next_frame = frame;
    return true;
}

void demo_close(void* state) { delete static_cast<DemoState*>(state); }

}  // namespace

void open_demo_signal(int32_t rate, AudioSource& source) {
    // 8 notes of 0.5 s at 48000 Hz make 192000 frames.
    const int64_t frames = static_cast<int64_t>(note_count * note_seconds * rate);
    source = AudioSource{};
    source.name = "demonstration signal";
    // The negative bit count marks float samples, matching the two floats demo_frame writes.
    source.format = AudioFormat{rate, -32, 2, frames};
    source.state = new DemoState{rate, frames};
    source.read = demo_read;
    source.seek = demo_seek;
    source.close = demo_close;
}

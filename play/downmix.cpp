/*
 * Works out how many input channels become fewer outputs, and wraps an audio source in one that
 * applies the result while it is read. downmix_matrix tries the standard stereo mix by channel
 * name and falls back to an even spread by position. wrap_in_downmix then moves the source into a
 * DownmixSource, whose read function pulls batches from the inner source, turns each sample into a
 * double and writes the weighted sums as 64-bit floats. Frames map one to one, so seeking and the
 * length pass straight through.
 */
#include "downmix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Where a channel goes in a mix to stereo.
enum class Side { none, left, right, both, dropped };

// Centre and surrounds at -3 dB.
const double minus_3_db = std::sqrt(0.5);

// What a named channel contributes to the left and right outputs; none: the name is not one
// the standard stereo mix knows.
Side side_of(const std::string& name, double& gain) {
    gain = 1.0;
    if (name == "L") return Side::left;
    if (name == "R") return Side::right;
    // Everything but L and R gets this gain; for a dropped or unknown name the caller does not use
    // it.
    gain = minus_3_db;
    if (name == "C" || name == "Cb") return Side::both;
    if (name == "Ls" || name == "Lb") return Side::left;
    if (name == "Rs" || name == "Rb") return Side::right;
    if (name == "LFE") return Side::dropped;
    return Side::none;
}

// The standard mix to stereo: false when a channel has no place in it.
bool stereo_mix(DownmixMatrix& m) {
    bool has_left = false;
    bool has_right = false;
    for (int32_t i = 0; i < m.inputs; ++i) {
        double gain = 0.0;
        const Side side = side_of(m.input_names[static_cast<size_t>(i)], gain);
        // Gains already written stay behind; downmix_matrix clears them before it spreads evenly.
        if (side == Side::none) return false;
        if (side == Side::left || side == Side::both) m.gains[static_cast<size_t>(i)] = gain;
        // Row 0 of the matrix is the left output, and the right output's row starts at index
        // m.inputs.
        if (side == Side::right || side == Side::both) m.gains[static_cast<size_t>(m.inputs + i)] = gain;
        // Only L and R themselves have a gain of exactly 1, so a surround channel does not count
        // as a front one. A layout without both fronts is refused below.
        has_left = has_left || (side == Side::left && gain == 1.0);
        has_right = has_right || (side == Side::right && gain == 1.0);
    }
    if (!has_left || !has_right) return false;
    m.output_names = {"L", "R"};
    return true;
}

// Any other layout: the inputs are laid side by side over the outputs, each input covering
// outputs/inputs of an output's width, and each output takes every input by the share of its
// width that input covers. The shares of one output add up to 1, so it is a weighted
// average of its inputs and cannot clip.
void even_spread(DownmixMatrix& m) {
    // For 6 inputs and 4 outputs the width is 0.667: input 0 covers 0 to 0.667 and input 1 covers
    // 0.667 to 1.333. Output 0 therefore takes 0.667 of input 0 and 0.333 of input 1.
    const double width = static_cast<double>(m.outputs) / m.inputs;
    for (int32_t o = 0; o < m.outputs; ++o) {
        for (int32_t i = 0; i < m.inputs; ++i) {
            const double start = std::max(i * width, static_cast<double>(o));
            const double end = std::min((i + 1) * width, static_cast<double>(o + 1));
            // An input that does not reach this output gives a negative overlap, which becomes 0.
            m.gains[static_cast<size_t>(o * m.inputs + i)] = std::max(end - start, 0.0);
        }
        m.output_names.push_back(std::to_string(o + 1));
    }
}

// Owns the inner source, which downmix_close closes. inner_bytes holds one batch as the inner
// source delivers it, and frame holds the samples of the one frame being mixed.
struct DownmixSource {
    AudioSource inner;
    DownmixMatrix matrix;
    int32_t inner_bits = 0;
    std::vector<uint8_t> inner_bytes;
    std::vector<double> frame;
};

// Bounds inner_bytes whatever the caller asks for: downmix_read splits larger requests into
// batches of this size.
constexpr int64_t downmix_batch_frames = 4096;

// A feed sample as binary64, scaled as the server scales it: an integer by its full scale
// 2^(bits-1) - 1, 8-bit samples about their unsigned midpoint 128.
double sample_value(const uint8_t* at, int32_t bits) {
    switch (bits) {
        case 8: return (static_cast<int32_t>(at[0]) - 128) / 127.0;
        case 16: return static_cast<int16_t>(at[0] | at[1] << 8) / 32767.0;
        case 24: {
            // The three bytes go to the top of the word so that the sample's sign bit becomes the
            // word's. The shift back by 8 then extends the sign: FF FF FF becomes FFFFFF00 and
            // then -1.
            const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 8 |
                                                      static_cast<uint32_t>(at[1]) << 16 |
                                                      static_cast<uint32_t>(at[2]) << 24);
            return (word >> 8) / 8388607.0;
        }
        case 32: {
            int32_t value;
            std::memcpy(&value, at, 4);
            return value / 2147483647.0;
        }
        case -32: {
            float value;
            std::memcpy(&value, at, 4);
            return value;
        }
        default: {
            double value;
            std::memcpy(&value, at, 8);
            return value;
        }
    }
}

int64_t downmix_read(void* state, uint8_t* bytes, int64_t frames) {
    DownmixSource& s = *static_cast<DownmixSource*>(state);
    const DownmixMatrix& m = s.matrix;
    // Float formats carry a negative bit count, so the size comes from its magnitude: -32 gives 4
    // bytes.
    const int32_t sample_bytes = (s.inner_bits < 0 ? -s.inner_bits : s.inner_bits) / 8;
    int64_t done = 0;
    while (done < frames) {
        const int64_t wanted = std::min(frames - done, downmix_batch_frames);
        const int64_t got = s.inner.read(s.inner.state, s.inner_bytes.data(), wanted);
        // An error after some batches still hands out the frames already mixed; -1 is returned
        // only when this call has none.
        if (got < 0) return done > 0 ? done : -1;
        for (int64_t f = 0; f < got; ++f) {
            const uint8_t* in = s.inner_bytes.data() + f * sample_bytes * m.inputs;
            for (int32_t i = 0; i < m.inputs; ++i) s.frame[static_cast<size_t>(i)] = sample_value(in + i * sample_bytes, s.inner_bits);
            for (int32_t o = 0; o < m.outputs; ++o) {
                double sum = 0.0;
                for (int32_t i = 0; i < m.inputs; ++i)
                    sum += m.gains[static_cast<size_t>(o * m.inputs + i)] * s.frame[static_cast<size_t>(i)];
                std::memcpy(bytes + ((done + f) * m.outputs + o) * 8, &sum, 8);
            }
        }
        done += got;
        // A short batch ends the call. Without this, a source at its end would return 0 forever
        // and the loop would not finish.
        if (got < wanted) break;
    }
    return done;
}

bool downmix_seek(void* state, int64_t frame) {
    DownmixSource& s = *static_cast<DownmixSource*>(state);
    return s.inner.seek(s.inner.state, frame);
}

void downmix_close(void* state) {
    DownmixSource* s = static_cast<DownmixSource*>(state);
    // The inner source lives inside the wrapper, so it must be closed before the wrapper is
    // deleted.
    close_audio_source(s->inner);
    delete s;
}

}  // namespace

std::vector<std::string> default_channel_names(int32_t channels) {
    if (channels == 2) return {"L", "R"};
    if (channels == 6) return {"L", "R", "C", "LFE", "Ls", "Rs"};
    if (channels == 8) return {"L", "R", "C", "LFE", "Lb", "Rb", "Ls", "Rs"};
    std::vector<std::string> names;
    // side_of knows no numbers, so a layout named this way, such as 4 channels, is spread evenly
    // even when mixed to stereo.
    for (int32_t i = 0; i < channels; ++i) names.push_back(std::to_string(i + 1));
    return names;
}

DownmixMatrix downmix_matrix(const std::vector<std::string>& channel_names, int32_t inputs,
                             int32_t outputs) {
    DownmixMatrix m;
    m.inputs = inputs;
    m.outputs = outputs;
    // Names are used only when there is exactly one for each input; any other count takes the
    // default names.
    m.input_names = static_cast<int32_t>(channel_names.size()) == inputs ? channel_names
                                                                         : default_channel_names(inputs);
    m.gains.assign(static_cast<size_t>(inputs * outputs), 0.0);
    if (outputs == 2 && stereo_mix(m)) {
        // Both sides scaled alike, by the larger sum, to keep the balance.
        double largest = 0.0;
        // For 5.1 each side sums to 1 + 0.707 + 0.707 = 2.414, so L ends at 0.414 and C and the
        // surround at 0.293 each.
        for (int32_t o = 0; o < 2; ++o) {
            double sum = 0.0;
            for (int32_t i = 0; i < inputs; ++i) sum += m.gains[static_cast<size_t>(o * inputs + i)];
            largest = std::max(largest, sum);
        }
        // largest is at least 1, because stereo_mix succeeds only with both L and R present at
        // gain 1.
        for (double& gain : m.gains) gain /= largest;
        return m;
    }
    std::fill(m.gains.begin(), m.gains.end(), 0.0);
    m.output_names.clear();
    even_spread(m);
    return m;
}

std::string describe_downmix(const DownmixMatrix& m) {
    std::string text = "downmix " + std::to_string(m.inputs) + " -> " + std::to_string(m.outputs) +
                       " channels:";
    // Outputs named by even_spread start at "1"; the words "in" and "out" then keep channel
    // numbers from reading as gains.
    const bool numbered = m.output_names.empty() || m.output_names[0] == "1";
    std::vector<bool> used(static_cast<size_t>(m.inputs), false);
    for (int32_t o = 0; o < m.outputs; ++o) {
        text += o == 0 ? " " : ", ";
        text += (numbered ? "out " : "") + m.output_names[static_cast<size_t>(o)] + " =";
        bool first = true;
        for (int32_t i = 0; i < m.inputs; ++i) {
            const double gain = m.gains[static_cast<size_t>(o * m.inputs + i)];
            if (gain == 0.0) continue;
            used[static_cast<size_t>(i)] = true;
            char term[64];
            std::snprintf(term, sizeof term, "%s %.3f %s%s", first ? "" : " +", gain,
                          numbered ? "in " : "", m.input_names[static_cast<size_t>(i)].c_str());
            text += term;
            first = false;
        }
    }
    // An input that reached no output is named at the end, as LFE is in the standard mix to
    // stereo.
    for (int32_t i = 0; i < m.inputs; ++i) {
        if (!used[static_cast<size_t>(i)]) text += "; " + m.input_names[static_cast<size_t>(i)] + " dropped";
    }
    return text;
}

bool wrap_in_downmix(AudioSource& source, const DownmixMatrix& matrix) {
    DownmixSource* s = new (std::nothrow) DownmixSource();
    if (s == nullptr) return false;
    // The wrapper takes over the source's state, and source is overwritten at the end, so one
    // owner remains. When the allocation above fails, source is left as it was.
    s->inner = source;
    s->matrix = matrix;
    // Kept here because the new format below says -64, while the inner source goes on delivering
    // its own sample type.
    s->inner_bits = source.format.bits;
    s->inner_bytes.resize(static_cast<size_t>(downmix_batch_frames * source.format.frame_bytes()));
    s->frame.resize(static_cast<size_t>(matrix.inputs));
    AudioSource mixed;
    mixed.name = source.name;
    mixed.warning = source.warning;
    mixed.format = AudioFormat{source.format.rate, -64, matrix.outputs, source.format.frames};
    mixed.state = s;
    mixed.read = downmix_read;
    mixed.seek = downmix_seek;
    mixed.close = downmix_close;
    source = mixed;
    return true;
}

/*
 * Puts different sample-rate converters behind one streaming interface, so that the same input can
 * be run through each: the program's own resampler, and libsoxr and libsamplerate where the build
 * has them. An adapter takes interleaved binary64 frames, asks the caller's SampleBuffer for room,
 * writes there and then raises its size by what was made. The list at the end holds named
 * factories that build a converter for a pair of rates and a channel count, or return null on
 * failure. Some of the libsoxr entries get filter figures derived from our own presets, so that
 * similar filters are compared.
 */
#include "contestants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "resample/byte_buffer.h"
#include "resample/fir/filter_design.h"
#include "resample/fir/kaiser.h"
#include "resample/resampler_factory.h"
#include "resample/resampler_presets.h"

#ifdef ZV_HAVE_SOXR
#include <soxr.h>
#endif
#ifdef ZV_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

// Returns the place just past the used samples with space for n more, but leaves size alone; the
// caller adds what it really wrote. Growth at least doubles: with 100 of 100 used, asking for 20
// gives max(120, 200) = 200. Growing moves the data, so pointers from earlier calls no longer
// hold.
double* SampleBuffer::room(size_t n) {
    if (size + n > capacity) {
        size_t grown = std::max(size + n, 2 * capacity);
        std::unique_ptr<double[]> bigger(new double[grown]);
        if (size > 0) std::memcpy(bigger.get(), data.get(), size * sizeof(double));
        data = std::move(bigger);
        capacity = grown;
    }
    return data.get() + size;
}

namespace {

// Ours, fed as the resampling worker feeds it: append, convert whole blocks, take the output.
class OurConverter : public StreamConverter {
public:
    // Takes ownership of r, which is deleted with the converter.
    explicit OurConverter(Resampler_base* r) : r(r) {}
    void convert(const double* in, int64_t frames, SampleBuffer* out) override {
        // The byte count is narrowed to 32 bits, so a single call must stay below 2 GiB. 1024
        // stereo frames come to 16384 bytes.
        append_bytes(&r->input_buffer, reinterpret_cast<const uint8_t*>(in),
                     static_cast<int32_t>(frames * r->channels * sizeof(double)));
        r->process_input(false);
        size_t made = r->output_buffer.size / sizeof(double);
        if (made > 0) std::memcpy(out->room(made), r->output_buffer.data, made * sizeof(double));
        out->size += made;
        // Marks the output as taken; otherwise the next call would copy the same samples again.
        r->output_buffer.size = 0;
    }
    std::unique_ptr<Resampler_base> r;
};

#ifdef ZV_HAVE_SOXR
// Owns the soxr_t. ratio is output rate over input rate and serves only to estimate the output
// room.
class SoxrConverter : public StreamConverter {
public:
    SoxrConverter(soxr_t s, int32_t channels, double ratio)
        : s(s), channels(channels), ratio(ratio) {}
    ~SoxrConverter() override { soxr_delete(s); }
    void convert(const double* in, int64_t frames, SampleBuffer* out) override {
        while (frames > 0) {
            // Counted in frames, with 64 to spare: 1000 frames at ratio 2 ask for 2064. This need
            // not be exact, as the loop goes round again for input that was not taken.
            size_t room = static_cast<size_t>(frames * ratio) + 64;
            size_t used = 0, made = 0;
            soxr_process(s, in, static_cast<size_t>(frames), &used, out->room(room * channels),
                         room, &made);
            out->size += made * channels;
            in += used * channels;
            frames -= static_cast<int64_t>(used);
            // No input taken and no output made means no progress, and the loop would never end.
            if (used == 0 && made == 0) break;
        }
    }
    soxr_t s;
    int32_t channels;
    double ratio;
};

std::unique_ptr<StreamConverter> make_soxr(int32_t in, int32_t out, int32_t channels,
                                           soxr_quality_spec_t quality) {
    // Interleaved binary64 on both sides matches the SampleBuffer, so samples go in and out
    // without a conversion here.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: one core
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(in, out, channels, &error, &io, &quality, &runtime);
    if (error != nullptr || s == nullptr) {
        std::fprintf(stderr, "soxr_create: %s\n", error ? error : "failed");
        return nullptr;
    }
    return std::make_unique<SoxrConverter>(s, channels, static_cast<double>(out) / in);
}
#endif

#ifdef ZV_HAVE_SAMPLERATE
// Owns the SRC_STATE. The two vectors are members so that their memory is reused from call to
// call.
class SamplerateConverter : public StreamConverter {
public:
    SamplerateConverter(SRC_STATE* s, int32_t channels, double ratio)
        : s(s), channels(channels), ratio(ratio) {}
    ~SamplerateConverter() override { src_delete(s); }
    void convert(const double* in, int64_t frames, SampleBuffer* out) override {
        // Its only sample format is binary32.
        input.resize(frames * channels);
        for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<float>(in[i]);
        const float* next = input.data();
        while (frames > 0) {
            long room = static_cast<long>(frames * ratio) + 64;
            output.resize(room * channels);
            // Zeroed first, which leaves end_of_input at 0: the library then treats each call as
            // part of a continuing stream.
            SRC_DATA data{};
            data.data_in = next;
            data.data_out = output.data();
            data.input_frames = static_cast<long>(frames);
            data.output_frames = room;
            data.src_ratio = ratio;
            src_process(s, &data);
            size_t made = static_cast<size_t>(data.output_frames_gen) * channels;
            // Room is asked for only after the call, when the exact number of samples is known,
            // because they pass through the binary32 vector first.
            double* to = out->room(made);
            for (size_t i = 0; i < made; i++) to[i] = output[i];
            out->size += made;
            next += data.input_frames_used * channels;
            frames -= data.input_frames_used;
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
        }
    }
    SRC_STATE* s;
    int32_t channels;
    double ratio;
    std::vector<float> input, output;
};

std::unique_ptr<StreamConverter> make_samplerate(int32_t in, int32_t out, int32_t channels,
                                                 int type) {
    int error = 0;
    SRC_STATE* s = src_new(type, channels, &error);
    if (s == nullptr) return nullptr;
    return std::make_unique<SamplerateConverter>(s, channels, static_cast<double>(out) / in);
}
#endif

}  // namespace

// Derives the passband and stopband edges in Hz from the filter that the preset's design yields
// for these rates.
PresetFigures preset_figures(int32_t in, int32_t out, int32_t quality) {
    ResamplerPreset preset = resampler_preset(quality);
    ResamplerDesign d = design_resampler(in, out, preset);
    // The transition width follows from the filter length. If length_factor gave 5, a rate of
    // 96000 and a length of 4801 would make 5 * 96000 / 4800 = 100 Hz; a longer filter makes it
    // narrower.
    double transition =
        length_factor(preset.attenuation_db) * d.intermediate_rate / (d.fft_filter_length - 1);
    // With a 100 Hz transition, 44100 to 48000 gives edges at 22000 and 22100 Hz, while 48000 to
    // 44100 gives 21950 and 22050 Hz. Equal rates take the second form.
    if (in < out) {
        // The low-pass at the input's Nyquist frequency, its transition band centred there.
        return {preset.attenuation_db, in / 2.0 - transition / 2, in / 2.0 + transition / 2};
    }
    // The transition band ends at the output's Nyquist frequency.
    return {preset.attenuation_db, out / 2.0 - transition, out / 2.0};
}

// Turns the preset's figures into libsoxr's units: attenuation becomes bits at about 6.02 dB each
// (120 dB is some 19.9 bits), and the edges become fractions of the lower rate's Nyquist
// frequency. Returns true when the passband had to be shortened to suit libsoxr, false when the
// edges are the preset's own.
bool soxr_figures(int32_t in, int32_t out, int32_t quality, double* precision_bits,
                  double* passband_end, double* stopband_begin) {
    PresetFigures f = preset_figures(in, out, quality);
    double nyquist = std::min(in, out) / 2.0;
    *precision_bits = f.attenuation_db / (20 * std::log10(2.0));
    *stopband_begin = f.stopband_edge_hz / nyquist;
    *passband_end = f.passband_edge_hz / nyquist;
    // libsoxr's sharpest transition band is 0.2 % of the Nyquist frequency.
    const double narrowest = 0.002;
    // The stopband edge is kept and only the passband gives way: edges of 0.9995 and 1.0 become
    // 0.998 and 1.0.
    if (*stopband_begin - *passband_end >= narrowest) return false;
    *passband_end = *stopband_begin - narrowest;
    return true;
}

// The second field is the preset an entry belongs to, or -1 for the libraries' own quality
// settings. The lambdas capture q by value, since they are called after the loop variable is gone.
std::vector<Contestant> all_contestants() {
    std::vector<Contestant> list;
    for (int32_t q = 0; q < 4; q++) {
        list.push_back(
            {"ours q" + std::to_string(q), q,
             [q](int32_t in, int32_t out, int32_t ch) -> std::unique_ptr<StreamConverter> {
                 Resampler_base* r = create_resampler(in, out, 1, 1, 64, 64, ch, q);
                 if (r == nullptr) return nullptr;
                 return std::make_unique<OurConverter>(r);
             }});
    }
#ifdef ZV_HAVE_SOXR
    for (int32_t q = 0; q < 4; q++) {
        // The preset's own figures: its attenuation as precision (bits), its passband and
        // stopband edges relative to the lower rate's Nyquist frequency.
        list.push_back({"soxr at q" + std::to_string(q) + " figures", q,
                        [q](int32_t in, int32_t out, int32_t ch) {
                            // The HQ recipe is only a starting point: soxr_figures overwrites its
                            // precision and both band edges. Its return value is not needed here,
                            // as the adjusted edges are used either way.
                            soxr_quality_spec_t spec = soxr_quality_spec(SOXR_HQ, 0);
                            soxr_figures(in, out, q, &spec.precision, &spec.passband_end,
                                         &spec.stopband_begin);
                            return make_soxr(in, out, ch, spec);
                        }});
    }
    for (int32_t q = 0; q < 4; q++) {
        // The same, computing in binary64 as ours does even where the precision asked for
        // would let libsoxr use binary32 (up to 20 bits).
        list.push_back({"soxr at q" + std::to_string(q) + " figures, binary64", q,
                        [q](int32_t in, int32_t out, int32_t ch) {
                            soxr_quality_spec_t spec =
                                soxr_quality_spec(SOXR_HQ, SOXR_DOUBLE_PRECISION);
                            soxr_figures(in, out, q, &spec.precision, &spec.passband_end,
                                         &spec.stopband_begin);
                            return make_soxr(in, out, ch, spec);
                        }});
    }
    list.push_back({"soxr HQ", -1, [](int32_t in, int32_t out, int32_t ch) {
                        return make_soxr(in, out, ch, soxr_quality_spec(SOXR_HQ, 0));
                    }});
    list.push_back({"soxr VHQ", -1, [](int32_t in, int32_t out, int32_t ch) {
                        return make_soxr(in, out, ch, soxr_quality_spec(SOXR_VHQ, 0));
                    }});
#endif
#ifdef ZV_HAVE_SAMPLERATE
    list.push_back({"libsamplerate best", -1, [](int32_t in, int32_t out, int32_t ch) {
                        return make_samplerate(in, out, ch, SRC_SINC_BEST_QUALITY);
                    }});
    list.push_back({"libsamplerate medium", -1, [](int32_t in, int32_t out, int32_t ch) {
                        return make_samplerate(in, out, ch, SRC_SINC_MEDIUM_QUALITY);
                    }});
#endif
    return list;
}

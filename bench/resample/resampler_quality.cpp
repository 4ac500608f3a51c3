// The quality harness: one set of measurements applied alike to our presets, libsoxr and
// libsamplerate, all fed the same mono tones of amplitude 0.5 and measured once the filters
// have settled (over 0.25 s, from 0.6 s of output on or from 1.2 times the converter's lag
// behind its input if that is later: the ringing of the tone's onset lasts about as long):
//   - signal-to-noise ratio of a 1 kHz tone and of a tone at 0.45 of the lower rate: the
//     fitted sine against everything else in the output (noise, images, aliases);
//   - the worst alias or image over the stopband, relative to the input tone, from 48 tones:
//     for a downsampler, everything that comes out of tones from just above the output's
//     Nyquist frequency up to the input's; for an upsampler, everything beside the tone
//     itself, for the tones whose first image (input rate - tone) lands in the stopband. The
//     stopband starts at the stopband edge of the preset compared (ours, and libsoxr at its
//     figures) or at the lower rate's Nyquist frequency (the libraries' own recipes);
//   - the -0.1 dB and -3 dB passband edges: the highest tone (1 Hz steps) up to which the
//     gain has stayed above each.
//
//   resampler_quality                      the tables for 44100 to 48000, 48000 to 44100 and
//                                          44100 to 192000 Hz
//   resampler_quality --response IN OUT Q [TONES]
//                                          tone sweeps of our preset Q as tab-separated
//                                          columns: tone Hz, gain dB, level of everything
//                                          else dB; TONES over the input band, then half as
//                                          many over the transition band (what
//                                          plot_response.sh draws)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "contestants.h"

namespace {

constexpr double amplitude = 0.5;
constexpr double settle_seconds = 0.6;
constexpr double window_seconds = 0.25;
constexpr double longest_input_seconds = 30;

// 2 pi f n / rate, with f n reduced modulo the rate exactly first.
double exact_angle(int32_t frequency, int64_t n, int32_t rate) {
    return 2 * std::numbers::pi * static_cast<double>(frequency * n % rate) / rate;
}

struct ToneResult {
    bool in_band;        // the tone lies below the output's Nyquist frequency
    double gain_db;      // of the tone itself (in band only)
    double snr_db;       // the tone against everything else (in band only)
    double spurious_db;  // everything else, relative to the input tone
};

std::optional<ToneResult> measure_tone(const Contestant& contestant, int32_t in, int32_t out,
                                       int32_t frequency) {
    std::unique_ptr<StreamConverter> converter = contestant.make(in, out, 1);
    if (converter == nullptr) return std::nullopt;
    const int64_t piece = 4096;
    std::vector<double> input(piece);
    SampleBuffer output;
    double settle = settle_seconds;
    int64_t fed = 0;
    while (static_cast<double>(output.size) < (settle + window_seconds) * out) {
        if (fed > longest_input_seconds * in) return std::nullopt;
        for (int64_t n = 0; n < piece; n++) {
            input[n] = amplitude * std::sin(exact_angle(frequency, fed + n, in));
        }
        converter->convert(input.data(), piece, &output);
        fed += piece;
        if (output.size > 0) {
            double lag = static_cast<double>(fed) / in - static_cast<double>(output.size) / out;
            settle = std::max(settle, 1.2 * lag);
        }
    }
    const int64_t first = static_cast<int64_t>(settle * out);
    const int64_t count = static_cast<int64_t>(window_seconds * out);
    const double* y = output.data.get();
    const double input_rms = amplitude / std::sqrt(2.0);

    ToneResult r{};
    r.in_band = 2 * static_cast<int64_t>(frequency) < out;
    if (!r.in_band) {
        double sum = 0;
        for (int64_t n = first; n < first + count; n++) sum += y[n] * y[n];
        r.spurious_db = 20 * std::log10(std::sqrt(sum / count) / input_rms);
        return r;
    }
    // Least-squares fit of a sin + b cos at the tone's frequency.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int64_t n = first; n < first + count; n++) {
        double angle = exact_angle(frequency, n, out);
        double s = std::sin(angle), c = std::cos(angle);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (int64_t n = first; n < first + count; n++) {
        double angle = exact_angle(frequency, n, out);
        double e = y[n] - (a * std::sin(angle) + b * std::cos(angle));
        residual += e * e;
    }
    double fitted = std::hypot(a, b);
    double residual_rms = std::max(std::sqrt(residual / count), 1e-300);
    r.gain_db = 20 * std::log10(fitted / amplitude);
    r.snr_db = 20 * std::log10(fitted / std::sqrt(2.0) / residual_rms);
    r.spurious_db = 20 * std::log10(residual_rms / input_rms);
    return r;
}

// The tones over which the worst alias or image is sought (see the top of this file).
std::vector<int32_t> stopband_tones(int32_t in, int32_t out, double stopband_edge_hz,
                                    int32_t count) {
    double low, high;
    if (in > out) {
        low = std::max(stopband_edge_hz, out / 2.0) + 1;
        high = in / 2.0 - 1;
    } else {
        low = 20;
        high = std::floor(in - stopband_edge_hz);  // its image at in - f is in the stopband
    }
    std::vector<int32_t> tones;
    for (int32_t i = 0; i < count; i++) {
        tones.push_back(static_cast<int32_t>(std::lround(low + (high - low) * i / (count - 1))));
    }
    return tones;
}

// The highest tone up to which the gain stays above threshold_db, searched upward from 80 %
// of the lower Nyquist frequency. When it has not dropped by the highest tone measurable
// (just below both Nyquist frequencies), that tone is answered negated.
double passband_edge(const Contestant& contestant, int32_t in, int32_t out, double threshold_db) {
    const int32_t nyquist = std::min(in, out) / 2;
    const int32_t limit = nyquist - 1;
    auto passes = [&](int32_t f) {
        std::optional<ToneResult> r = measure_tone(contestant, in, out, f);
        return r && r->gain_db >= threshold_db;
    };
    const int32_t step = std::max(1, nyquist / 200);
    int32_t good = static_cast<int32_t>(0.8 * nyquist);
    if (!passes(good)) return 0;
    int32_t bad = -1;
    for (int32_t f = good + step; f <= limit + step; f += step) {
        int32_t tone = std::min(f, limit);
        if (!passes(tone)) {
            bad = tone;
            break;
        }
        good = tone;
        if (tone == limit) break;
    }
    if (bad < 0) return -limit;
    while (bad - good > 1) {
        int32_t mid = good + (bad - good) / 2;
        (passes(mid) ? good : bad) = mid;
    }
    return good;
}

struct Conversion {
    int32_t in, out;
};

void print_edge(double edge, int32_t nyquist) {
    if (edge < 0) {
        std::printf(" >= %5.0f (%5.2f %%) |", -edge, -100 * edge / nyquist);
    } else {
        std::printf("    %5.0f (%5.2f %%) |", edge, 100 * edge / nyquist);
    }
}

void quality_tables() {
    const Conversion conversions[] = {{44100, 48000}, {48000, 44100}, {44100, 192000}};
    const std::vector<Contestant> contestants = all_contestants();
    for (Conversion c : conversions) {
        const int32_t nyquist = std::min(c.in, c.out) / 2;
        const int32_t high_tone = static_cast<int32_t>(std::lround(0.45 * std::min(c.in, c.out)));
        std::printf(
            "\n%d to %d Hz (tone at 0.45 of the lower rate: %d Hz; edges in Hz and in %% "
            "of %d Hz)\n\n",
            c.in, c.out, high_tone, nyquist);
        std::printf(
            "| converter | SNR 1 kHz dB | SNR %d Hz dB | worst alias/image dB | -0.1 dB edge | -3 "
            "dB edge |\n",
            high_tone);
        std::printf("|---|---|---|---|---|---|\n");
        for (const Contestant& contestant : contestants) {
            std::optional<ToneResult> low = measure_tone(contestant, c.in, c.out, 1000);
            std::optional<ToneResult> high = measure_tone(contestant, c.in, c.out, high_tone);
            if (!low || !high) {
                std::printf("| %s | cannot do this conversion |||||\n", contestant.name.c_str());
                continue;
            }
            double stopband_edge =
                contestant.preset >= 0
                    ? preset_figures(c.in, c.out, contestant.preset).stopband_edge_hz
                    : nyquist;
            double worst = -400;
            for (int32_t tone : stopband_tones(c.in, c.out, stopband_edge, 48)) {
                std::optional<ToneResult> r = measure_tone(contestant, c.in, c.out, tone);
                if (r) worst = std::max(worst, r->spurious_db);
            }
            std::printf("| %s | %7.1f | %7.1f | %7.1f |", contestant.name.c_str(), low->snr_db,
                        high->snr_db, worst);
            print_edge(passband_edge(contestant, c.in, c.out, -0.1), nyquist);
            print_edge(passband_edge(contestant, c.in, c.out, -3), nyquist);
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf(
            "\nlibsoxr at our presets' figures here (precision bits, passband end, "
            "stopband begin, relative to %d Hz):\n",
            nyquist);
        for (int32_t q = 0; q < 4; q++) {
            double precision, passband_end, stopband_begin;
            bool widened = soxr_figures(c.in, c.out, q, &precision, &passband_end, &stopband_begin);
            std::printf("  q%d: %.2f bits, %.5f, %.5f%s\n", q, precision, passband_end,
                        stopband_begin,
                        widened ? " (transition widened to libsoxr's narrowest)" : "");
        }
    }
}

bool print_sweep(const Contestant& ours, int32_t in, int32_t out, double low, double high,
                 int32_t tones) {
    for (int32_t i = 0; i < tones; i++) {
        int32_t f = static_cast<int32_t>(std::lround(low + (high - low) * i / (tones - 1)));
        std::optional<ToneResult> r = measure_tone(ours, in, out, f);
        if (!r) {
            std::fprintf(stderr, "cannot measure %d Hz\n", f);
            return false;
        }
        if (r->in_band) {
            std::printf("%d\t%.6f\t%.2f\n", f, r->gain_db, r->spurious_db);
        } else {
            std::printf("%d\tNaN\t%.2f\n", f, r->spurious_db);
        }
    }
    return true;
}

// Two data sets, as gnuplot indexes them: the whole input band, then the transition band
// with as much again on both sides.
int response(int32_t in, int32_t out, int32_t quality, int32_t tones) {
    const std::vector<Contestant> contestants = all_contestants();
    const Contestant& ours = contestants.at(static_cast<size_t>(std::clamp(quality, 0, 3)));
    PresetFigures figures = preset_figures(in, out, quality);
    std::printf("# %s, %d to %d Hz: passband edge %.1f Hz, stopband edge %.1f Hz, %.0f dB\n",
                ours.name.c_str(), in, out, figures.passband_edge_hz, figures.stopband_edge_hz,
                figures.attenuation_db);
    std::printf("# tone_hz\tgain_db\tother_db\n");
    if (!print_sweep(ours, in, out, 20, in / 2.0 - 1, tones)) return 1;
    std::printf("\n\n");
    double width = figures.stopband_edge_hz - figures.passband_edge_hz;
    double low = std::max(20.0, figures.passband_edge_hz - width);
    double high = std::min(in / 2.0 - 1, figures.stopband_edge_hz + width);
    return print_sweep(ours, in, out, low, high, tones / 2) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--response") == 0) {
        int32_t tones = argc >= 6 ? std::atoi(argv[5]) : 300;
        return response(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                        std::max(tones, 2));
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s [--response IN_RATE OUT_RATE QUALITY [TONES]]\n", argv[0]);
        return 2;
    }
    quality_tables();
    return 0;
}

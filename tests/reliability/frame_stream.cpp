#include "frame_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "wav_reader.h"

namespace {

int32_t sample_bytes_of(int32_t bits) {
    return (bits < 0 ? -bits : bits) / 8;
}

// A level in -levels..levels, never 0, that looks random from one frame to the next. A
// counter would repeat every `levels` frames, which for an 8-bit mono stream (127 levels) is
// shorter than the gaps a resumption looks across: the comparison could then take audio for
// the same audio a whole period earlier and fall behind by it unseen.
int64_t scrambled_level(int64_t frame, int64_t levels) {
    uint64_t x = static_cast<uint64_t>(frame) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    const int64_t k = 1 + static_cast<int64_t>(x % static_cast<uint64_t>(levels));
    return (x >> 62) & 1 ? k : -k;
}

int32_t pattern_value(int64_t frame, int32_t channel, bool coarse) {
    const int64_t levels = coarse ? 127 : 32767;
    int64_t k;
    if (channel == 0) {
        k = scrambled_level(frame, levels);
    } else if (channel == 1) {
        k = -(1 + (frame / levels) % levels);
    } else {
        k = 1 + (frame * 31 + channel * 1009) % levels;
    }
    return static_cast<int32_t>(coarse ? k * 256 : k);
}

void encode_sample(int32_t bits, int32_t v, uint8_t* out) {
    switch (bits) {
        case 8:
            out[0] = static_cast<uint8_t>(128 + v / 256);
            break;
        case 16: {
            const int16_t s = static_cast<int16_t>(v);
            std::memcpy(out, &s, 2);
            break;
        }
        case 24: {
            const int32_t s = v * 256;
            std::memcpy(out, &s, 3);  // little-endian: the low three bytes
            break;
        }
        case 32: {
            const int32_t s = v * 65536;
            std::memcpy(out, &s, 4);
            break;
        }
        case -32: {
            const float x = static_cast<float>(v / 32768.0);
            std::memcpy(out, &x, 4);
            break;
        }
        default: {
            const double x = v / 32768.0;
            std::memcpy(out, &x, 8);
            break;
        }
    }
}

void encode_frame(const StreamFormat& format, int64_t frame, uint8_t* out) {
    const int32_t bytes = sample_bytes_of(format.bits);
    for (int32_t c = 0; c < format.channels; ++c) {
        encode_sample(format.bits, pattern_value(frame, c, format.bits == 8), out + c * bytes);
    }
}

// A place in the runs: frame offset of run index run. Opaque runs are never stood on.
struct Place {
    size_t run;
    int64_t offset;
};

Place skip_opaque(const std::vector<FrameRun>& runs, Place p) {
    while (p.run < runs.size() && (runs[p.run].opaque || runs[p.run].count == 0)) {
        ++p.run;
        p.offset = 0;
    }
    return p;
}

Place next_place(const std::vector<FrameRun>& runs, Place p) {
    if (++p.offset == runs[p.run].count) {
        ++p.run;
        p.offset = 0;
    }
    return skip_opaque(runs, p);
}

bool matches(const FrameRun& run, int64_t offset, const RecordedFrame& r) {
    const int64_t frame = run.first + offset;
    if (run.channels == 1 && r.channels == 2) {  // a mono stream played on two outputs
        const int32_t v = pattern_value(frame, 0, run.coarse);
        return r.values[0] == v && r.values[1] == v;
    }
    if (r.channels != run.channels) return false;
    for (int32_t c = 0; c < r.channels; ++c) {
        if (r.values[c] != pattern_value(frame, c, run.coarse)) return false;
    }
    return true;
}

// True when the recorded frames from index i on go on matching from place p for a few
// frames, or up to where they resume at a later run that may follow a gap (looked at the same
// way, gaps_left deep): a chance equality of one frame of a short-period pattern is not
// taken for a resumption. straight_end, when given, receives the index of the first frame
// that does not follow on from p without a gap.
bool continues_from(const std::vector<FrameRun>& runs, Place p,
                    const std::vector<RecordedFrame>& recorded, size_t i, int32_t gaps_left = 2,
                    size_t* straight_end = nullptr) {
    for (int32_t checked = 0; checked < 16 && i < recorded.size(); ++checked, ++i) {
        if (p.run < runs.size() && matches(runs[p.run], p.offset, recorded[i])) {
            p = next_place(runs, p);
            continue;
        }
        if (straight_end != nullptr) {
            *straight_end = i;
            straight_end = nullptr;
        }
        if (checked == 0 || gaps_left == 0) return false;
        for (size_t r = p.run + 1; r < runs.size(); ++r) {
            if (runs[r].opaque || !runs[r].may_follow_gap || !matches(runs[r], 0, recorded[i])) {
                continue;
            }
            if (continues_from(runs, Place{r, 0}, recorded, i, gaps_left - 1)) return true;
        }
        return false;
    }
    if (straight_end != nullptr) *straight_end = i;
    return true;
}

// Whether the recording, at index i, resumes at start or at most max_skip frames after it
// (frames a pause cost); where and how many frames were skipped.
bool resumes_near(const std::vector<FrameRun>& runs, Place start, int32_t max_skip,
                  const std::vector<RecordedFrame>& recorded, size_t i, Place* at,
                  int32_t* skipped) {
    Place q = start;
    for (int32_t k = 0; k <= max_skip && q.run < runs.size(); ++k) {
        if (matches(runs[q.run], q.offset, recorded[i]) && continues_from(runs, q, recorded, i)) {
            *at = q;
            *skipped = k;
            return true;
        }
        q = next_place(runs, q);
    }
    return false;
}

std::string describe(const RecordedFrame& r) {
    std::ostringstream text;
    text << "(";
    for (int32_t c = 0; c < r.channels; ++c) text << (c ? ", " : "") << r.values[c];
    text << ")";
    return text.str();
}

std::string describe(const std::vector<FrameRun>& runs, Place p) {
    if (p.run >= runs.size()) return "the end of what was written";
    const FrameRun& run = runs[p.run];
    std::ostringstream text;
    text << "frame " << run.first + p.offset << " (run " << p.run << " of " << runs.size()
         << ", frames " << run.first << ".." << run.first + run.count - 1 << ", " << run.channels
         << " channels" << (run.must_play ? ", must play" : "") << ")";
    return text.str();
}

// Where the recording stops following what was written, with the frames and runs around it.
std::string mismatch_report(const std::vector<FrameRun>& runs, Place p,
                            const std::vector<RecordedFrame>& recorded, size_t i) {
    std::string around;
    for (size_t j = i >= 3 ? i - 3 : 0; j < recorded.size() && j <= i + 3; ++j) {
        around += (j == i ? " [" : " ") + describe(recorded[j]) + (j == i ? "]" : "");
    }
    std::string nearby;
    for (size_t r = p.run >= 3 ? p.run - 3 : 0; r < runs.size() && r <= p.run + 3; ++r) {
        nearby += "\n    run " + std::to_string(r) + ": frames " +
                  std::to_string(runs[r].first) + ".." +
                  std::to_string(runs[r].first + runs[r].count - 1) +
                  (runs[r].may_follow_gap ? ", may follow a gap" : "") +
                  (runs[r].must_play ? ", must play" : "") +
                  (runs[r].opaque ? ", not compared" : "");
    }
    return "recorded frame " + std::to_string(i) + " of " +
           std::to_string(recorded.size()) + " " + describe(recorded[i]) +
           " does not follow from " + describe(runs, p) +
           " by anything that may be dropped: invented, repeated, reordered or lost "
           "audio. Recorded around it:" +
           around + "\n  Written around it:" + nearby;
}

}  // namespace

int32_t frame_bytes_of(const StreamFormat& format) {
    return sample_bytes_of(format.bits) * format.channels;
}

void frame_source_restart(FrameSource& source, const StreamFormat& format) {
    if (source.frame_bytes_sent != 0) ++source.next_frame;
    source.format = format;
    source.frame_bytes_sent = 0;
    source.frame.assign(static_cast<size_t>(frame_bytes_of(format)), 0);
    encode_frame(format, source.next_frame, source.frame.data());
}

void frame_source_take(FrameSource& source, uint8_t* out, int32_t n, std::vector<FrameRun>& runs,
                       bool after_gap, bool opaque) {
    const int32_t frame_bytes = frame_bytes_of(source.format);
    FrameRun run;
    run.first = source.next_frame;
    run.channels = source.format.channels;
    run.coarse = source.format.bits == 8;
    run.may_follow_gap = after_gap;
    run.opaque = opaque;
    while (n > 0) {
        const int32_t part = std::min(n, frame_bytes - source.frame_bytes_sent);
        std::memcpy(out, source.frame.data() + source.frame_bytes_sent, static_cast<size_t>(part));
        out += part;
        n -= part;
        source.frame_bytes_sent += part;
        if (source.frame_bytes_sent == frame_bytes) {
            ++run.count;
            ++source.next_frame;
            source.frame_bytes_sent = 0;
            encode_frame(source.format, source.next_frame, source.frame.data());
        }
    }
    if (run.count > 0) runs.push_back(run);
}

bool append_recording(const std::string& path, std::vector<RecordedFrame>& frames) {
    const WavContents wav = read_wav(path);
    if (!wav.ok || wav.bits != 32 || wav.is_float || wav.channels < 1 || wav.channels > 4) {
        return false;
    }
    for (size_t at = 0; at + wav.channels <= wav.samples.size(); at += wav.channels) {
        RecordedFrame frame{wav.channels, {0, 0, 0, 0}};
        bool silent = true;
        for (int32_t c = 0; c < wav.channels; ++c) {
            frame.values[c] = static_cast<int32_t>(std::lround(wav.samples[at + c] / 65536.0));
            silent = silent && wav.samples[at + c] == 0.0;
        }
        if (!silent) frames.push_back(frame);
    }
    return true;
}

std::string compare_recording(const std::vector<FrameRun>& runs,
                              const std::vector<RecordedFrame>& recorded, int32_t pause_gaps,
                              int32_t pause_gap_frames, int32_t unseen_tail_frames) {
    Place p = skip_opaque(runs, Place{0, 0});
    // The frames before the last one of a straight stretch already looked at need no second
    // look: only a stretch's last frame can be a chance equality before a gap.
    size_t straight_end = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
        // A frame that matches where the run goes on is not enough: the first frame after a
        // gap may equal it by chance, and the frames after it then tell the two apart.
        const bool matches_here =
            p.run < runs.size() && matches(runs[p.run], p.offset, recorded[i]);
        if (matches_here &&
            (i + 1 < straight_end || continues_from(runs, p, recorded, i, 2, &straight_end))) {
            p = next_place(runs, p);
            continue;
        }
        straight_end = 0;
        // A gap: the rest of this run, and maybe whole runs after it, were dropped. It may
        // end only at the start of a run that may follow one, and never passes audio that
        // must play; besides, a pause may have cost a half-buffer here or just after such a
        // start. Resuming without that loss is tried first.
        Place at{0, 0};
        int32_t skipped = 0;
        bool resumed = false;
        for (int32_t max_skip : {0, pause_gaps > 0 ? pause_gap_frames : -1}) {
            if (max_skip < 0 || resumed) break;
            resumed = max_skip > 0 && resumes_near(runs, p, max_skip, recorded, i, &at, &skipped);
            for (size_t candidate = p.run + 1; candidate < runs.size() && !resumed; ++candidate) {
                const FrameRun& passed = runs[candidate - 1];
                if (passed.must_play && !passed.opaque) break;
                if (runs[candidate].opaque || !runs[candidate].may_follow_gap) continue;
                resumed = resumes_near(runs, Place{candidate, 0}, max_skip, recorded, i, &at,
                                       &skipped);
            }
        }
        if (resumed) {
            if (skipped > 0) --pause_gaps;
            p = next_place(runs, at);
            continue;
        }
        if (matches_here) {  // nothing else fits either: the next frame tells what is wrong
            p = next_place(runs, p);
            continue;
        }
        return mismatch_report(runs, p, recorded, i);
    }
    int64_t tail_allowance = (pause_gaps > 0 ? pause_gap_frames : 0) + unseen_tail_frames;
    for (; p.run < runs.size(); p = next_place(runs, p)) {
        if (runs[p.run].must_play && tail_allowance-- <= 0) {
            return "the recording ends before " + describe(runs, p) + ", which was played out";
        }
    }
    return {};
}

int32_t frames_of_a_millisecond(int32_t rate) {
    return (rate + 999) / 1000;
}

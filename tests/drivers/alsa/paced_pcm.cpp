// A test device that keeps time of its own, as a sound card does, built as an alsa-lib
// plugin (type "paced"): it takes stereo S16_LE or S32_LE at the rates its configuration
// lists, consumes one period per period time of its clock (which may run at a speed other
// than the rate's), wakes its poll descriptor at each period, and writes what it is given
// to a file. Like a card it underruns when it runs out of frames (the pointer reports the
// xrun), and it can be told to stop advancing, or to vanish as an unplugged card does,
// after so many frames.
//   pcm.NAME { type paced  file PATH  rates [ 44100 48000 ]  speed 0.5
//              stall_after FRAMES  vanish_after FRAMES }
// with pcm_type.paced { lib PATH-OF-THIS-MODULE }.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The state of one open device, reached through io.private_data and freed by paced_close. The
// clock thread and alsa-lib's callbacks share it: the atomics are what changes while the clock
// runs, and the plain fields the clock reads must be set before it starts.
struct Paced {
    snd_pcm_ioplug_t io{};
    std::string path;
    std::FILE* file = nullptr;
    double speed = 1.0;
    int64_t stall_after = 0;   // 0: never
    int64_t vanish_after = 0;  // 0: never
    int wake_fd = -1;
    snd_pcm_uframes_t boundary = 0;

    // Frames given and frames played since the last prepare, and the device's own clock.
    std::atomic<int64_t> written{0};
    std::atomic<int64_t> consumed{0};
    std::atomic<bool> xrun{false};
    // Unlike xrun, which a prepare clears, this is never reset: the device stays gone until it is
    // opened anew.
    std::atomic<bool> vanished{false};
    std::atomic<bool> ticking{false};
    std::thread clock;
};

// One period per period time of the device's clock, until it runs dry, stalls or vanishes.
void tick(Paced* p) {
    // For 512 frames at 48000 and speed 0.5 this is 512 / 24000 s, about 21.3 ms.
    const auto period_time = std::chrono::duration<double>(static_cast<double>(p->io.period_size) /
                                                           (p->io.rate * p->speed));
    auto due = std::chrono::steady_clock::now();
    while (p->ticking.load()) {
        // Deadlines are added up from the start rather than from each waking, so late wakings do
        // not slow the clock down.
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period_time);
        std::this_thread::sleep_until(due);
        // With 700 frames written and a period of 512, the ticks play 512, then the remaining 188,
        // and the third finds nothing left and sets xrun.
        const int64_t played = p->consumed.load();
        // The limits are compared with what was played before this tick, so whole periods may pass
        // them: with vanish_after 1000 and a period of 512, two ticks play 1024 frames and the
        // third vanishes.
        if (p->vanish_after > 0 && played >= p->vanish_after)
            p->vanished = true;
        else if (p->stall_after > 0 && played >= p->stall_after)
            continue;
        else if (played >= p->written.load())
            p->xrun = true;
        else
            p->consumed = played + std::min<int64_t>(p->io.period_size, p->written.load() - played);
        // An xrun or a vanishing wakes the host too, so that it learns of it; a stall skips this
        // by its continue, and the host gets no wake at all.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(p->wake_fd, &one, sizeof one);
    }
}

// A sleeping clock finishes its tick before it looks at ticking again, so the join may last about
// a period time and one more period may be played. Calling this with no clock running is fine.
void stop_clock(Paced* p) {
    p->ticking = false;
    if (p->clock.joinable()) p->clock.join();
}

Paced* of(snd_pcm_ioplug_t* io) { return static_cast<Paced*>(io->private_data); }

int paced_start(snd_pcm_ioplug_t* io) {
    Paced* p = of(io);
    if (p->vanished) return -ENODEV;
    // Assigning to a std::thread that is still joinable ends the process, so an earlier clock has
    // to be joined first.
    stop_clock(p);
    p->ticking = true;
    p->clock = std::thread(tick, p);
    return 0;
}

int paced_stop(snd_pcm_ioplug_t* io) {
    stop_clock(of(io));
    return 0;
}

snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
    Paced* p = of(io);
    if (p->vanished) return -ENODEV;
    if (p->xrun) return -EPIPE;
    // The position wraps at the boundary instead of the buffer size, as the flag set at the open
    // announces; a whole buffer played can thus be told from none.
    return static_cast<snd_pcm_sframes_t>(static_cast<snd_pcm_uframes_t>(p->consumed.load()) %
                                          p->boundary);
}

snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                 snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    Paced* p = of(io);
    if (p->vanished) return -ENODEV;
    const size_t frame_bytes =
        static_cast<size_t>(snd_pcm_format_physical_width(io->format) / 8) * io->channels;
    // Areas count in bits: for stereo S16_LE the step is 32, so offset 100 lies 400 bytes in. Only
    // interleaved access is offered, so channel 0's area leads to whole frames in a row.
    const uint8_t* from =
        static_cast<const uint8_t*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
    // Without a file the frames are dropped but still counted, so the timing stays the same.
    if (p->file != nullptr) std::fwrite(from, frame_bytes, size, p->file);
    p->written += static_cast<int64_t>(size);
    return static_cast<snd_pcm_sframes_t>(size);
}

int paced_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    return snd_pcm_sw_params_get_boundary(params, &of(io)->boundary);
}

int paced_prepare(snd_pcm_ioplug_t* io) {
    Paced* p = of(io);
    if (p->vanished) return -ENODEV;
    // The clock must be joined before the counters are cleared, or a tick under way could store an
    // old count over the zero.
    stop_clock(p);
    p->written = 0;
    p->consumed = 0;
    p->xrun = false;
    return 0;
}

int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int,
                       unsigned short* revents) {
    Paced* p = of(io);
    uint64_t ticks = 0;
    // One read takes all the ticks added up since the last and rearms the descriptor; as it does
    // not block, it also returns when there were none.
    [[maybe_unused]] const ssize_t n = read(fds[0].fd, &ticks, sizeof ticks);
    // With a buffer of 2048, a period of 512, 3000 frames written and 1024 played, the room is 72
    // and nothing is reported; one tick later it is 584 and the host may write.
    const int64_t room = static_cast<int64_t>(io->buffer_size) - (p->written - p->consumed);
    *revents = 0;
    if (p->xrun || p->vanished)
        *revents = POLLOUT | POLLERR;
    else if (room >= static_cast<int64_t>(io->period_size))
        *revents = POLLOUT;
    return 0;
}

int paced_close(snd_pcm_ioplug_t* io) {
    Paced* p = of(io);
    // The clock uses both p and wake_fd, so it has to end before either goes.
    stop_clock(p);
    if (p->file != nullptr) std::fclose(p->file);
    close(p->wake_fd);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = paced_start;
    c.stop = paced_stop;
    c.pointer = paced_pointer;
    c.transfer = paced_transfer;
    c.close = paced_close;
    c.sw_params = paced_sw_params;
    c.prepare = paced_prepare;
    c.poll_revents = paced_poll_revents;
    return c;
}();

int read_options(snd_config_t* conf, Paced* p, std::vector<unsigned>& rates) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* item = snd_config_iterator_entry(i);
        const char* key = nullptr;
        if (snd_config_get_id(item, &key) < 0) continue;
        const std::string id = key;
        long number = 0;
        const char* text = nullptr;
        if (id == "comment" || id == "type" || id == "hint") continue;
        // A known key whose value has the wrong type falls through to the last branch and is
        // refused like an unknown one. The speed is read as integer or real, because a stream
        // prints 1.0 as "1".
        if (id == "file" && snd_config_get_string(item, &text) == 0)
            p->path = text;
        else if (id == "speed" && snd_config_get_ireal(item, &p->speed) == 0)
            continue;
        else if (id == "stall_after" && snd_config_get_integer(item, &number) == 0)
            p->stall_after = number;
        else if (id == "vanish_after" && snd_config_get_integer(item, &number) == 0)
            p->vanish_after = number;
        else if (id == "rates") {
            snd_config_iterator_t j, after;
            snd_config_for_each(j, after, item) {
                if (snd_config_get_integer(snd_config_iterator_entry(j), &number) == 0)
                    rates.push_back(static_cast<unsigned>(number));
            }
        } else {
            return -EINVAL;
        }
    }
    // Without a rate there is nothing to offer, and a speed of zero or less gives no usable period
    // time.
    return rates.empty() || p->speed <= 0 ? -EINVAL : 0;
}

int set_constraints(snd_pcm_ioplug_t* io, const std::vector<unsigned>& rates) {
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE};
    int result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (result >= 0)
        result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
    if (result >= 0)
        result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE,
                                               static_cast<unsigned>(rates.size()), rates.data());
    // At 4 bytes a frame, stereo S16_LE, this allows periods of 16 to 262144 frames; S32_LE halves
    // both.
    if (result >= 0)
        result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    return result;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(paced) {
    (void)root;
    auto* p = new Paced();
    std::vector<unsigned> rates;
    int result = read_options(conf, p, rates);
    if (result == 0 && !p->path.empty()) {
        // Opening for writing empties the file, so a re-opened device starts its capture over.
        p->file = std::fopen(p->path.c_str(), "wb");
        if (p->file == nullptr) result = -errno;
    }
    p->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (result == 0 && p->wake_fd < 0) result = -errno;
    if (result < 0) {
        if (p->file != nullptr) std::fclose(p->file);
        if (p->wake_fd >= 0) close(p->wake_fd);
        delete p;
        return result;
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Zorvalin test device with a clock";
    p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    p->io.poll_fd = p->wake_fd;
    p->io.poll_events = POLLIN;
    p->io.callback = &callbacks;
    p->io.private_data = p;
    // Until this succeeds p belongs to this function, and each failure frees the file, the
    // descriptor and p by hand.
    result = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (result < 0) {
        if (p->file != nullptr) std::fclose(p->file);
        close(p->wake_fd);
        delete p;
        return result;
    }
    result = set_constraints(&p->io, rates);
    if (result < 0) {
        // The delete closes the pcm, which runs paced_close and frees p; freeing anything here as
        // well would do it twice.
        snd_pcm_ioplug_delete(&p->io);
        return result;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(paced);

}  // extern "C"

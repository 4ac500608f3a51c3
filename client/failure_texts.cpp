// The English lines that describe a refused start and a refused open: written here once,
// for every client of the library and for the player.
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/start_messages.h"
#include "zorvalin/client.h"

namespace {

// Returns the whole line's length without its NUL, however little was copied, so a result of
// capacity or more tells the caller that the text was cut. A null text or a capacity of 0 or less
// writes nothing and just asks for the length.
int32_t copy_out(const std::string& line, char* text, int32_t capacity) {
    const int32_t length = static_cast<int32_t>(line.size());
    if (text != nullptr && capacity > 0) {
        // One byte is kept back for the NUL, hence the strict comparison: "the server started" has
        // 18 characters, so a capacity of 19 takes it whole, 18 drops its last letter and 10 keeps
        // 9 characters.
        const int32_t kept = length < capacity ? length : capacity - 1;
        std::memcpy(text, line.data(), static_cast<size_t>(kept));
        text[kept] = '\0';
    }
    return length;
}

// Only a count of exactly 1 stays singular ("1 output", "0 outputs"), and the plural is a bare
// "s", so thing must be a noun that takes one.
std::string counted(int32_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string start_failure_line(const ZorvalinStartFailure* failure) {
    // A null record is read as a start that never happened; that reason has no case below and gets
    // the default line, as an unknown reason does.
    const int32_t reason = failure != nullptr ? failure->reason : ZORVALIN_START_NOT_STARTED;
    switch (reason) {
        case ZORVALIN_START_OK:
            return "the server started";
        case ZORVALIN_START_BAD_INSTANCE:
            return "the instance name is not 1 to 32 characters from A-Z, a-z, 0-9, _ and -";
        case ZORVALIN_START_NAMES_TAKEN:
            return names_taken_text(failure->other_server_process) +
                   "; stop it, or use an instance of your own (ZORVALIN_INSTANCE) to play "
                   "beside it";
        case ZORVALIN_START_ENDED:
            return "the server ended before it was ready (exit code " +
                   std::to_string(failure->server_exit_code) + ")";
        case ZORVALIN_START_NOT_READY:
            return "the server gave no ready signal in time";
        default:
            return "the server program could not be started";
    }
}

std::string open_failure_line(const ZorvalinOpenFailure* f) {
    if (f == nullptr) return "the stream could not be opened";
    // Held at 0 so that the line never shows a negative count: 8 outputs from first channel 6
    // leave 2, and from first channel 10 leave 0, not -2.
    const int32_t available = f->device_outputs > f->first_channel ? f->device_outputs - f->first_channel : 0;
    switch (f->reason) {
        case ZORVALIN_OPEN_OK:
            return "the stream opened";
        case ZORVALIN_OPEN_NO_DRIVER:
            return "the driver index names no installed driver";
        case ZORVALIN_OPEN_DRIVER_NOT_LOADED:
            return "the driver could not be loaded";
        case ZORVALIN_OPEN_DRIVER_NOT_STARTED:
            // An empty message counts as no reason given. Otherwise it is appended up to its NUL,
            // so the record must hold a terminated string.
            return f->driver_message[0] != '\0'
                       ? std::string("the driver did not start: ") + f->driver_message
                       : std::string("the driver did not start (it gave no reason)");
        case ZORVALIN_OPEN_DEVICE_UNUSABLE:
            return "the device reports no outputs or no usable buffer size";
        case ZORVALIN_OPEN_BAD_SETTINGS:
            return "the buffer depth or the first channel in the settings is out of range";
        case ZORVALIN_OPEN_BAD_FORMAT:
            return "the stream's format is not one the server plays (bits 8, 16, 24, 32, -32 "
                   "or -64, a rate and at least one channel)";
        case ZORVALIN_OPEN_TOO_MANY_CHANNELS:
            // With 4 channels, 8 outputs and first channel 6 this reads "the stream needs 4
            // outputs, but the device has 8 outputs, 2 of them from first channel 6 on".
            return "the stream needs " + counted(f->channels, "output") + ", but the device has " +
                   counted(f->device_outputs, "output") + ", " + std::to_string(available) +
                   " of them from first channel " + std::to_string(f->first_channel) + " on";
        case ZORVALIN_OPEN_FIRST_CHANNEL_PAST_OUTPUTS:
            return "the first channel " + std::to_string(f->first_channel) +
                   " is past the device's outputs (it has " + counted(f->device_outputs, "output") +
                   ")";
        case ZORVALIN_OPEN_RATE_REFUSED:
            return "the device does not take " + std::to_string(f->rate) + " Hz";
        case ZORVALIN_OPEN_SAMPLE_TYPE_UNSUPPORTED:
            return "an output of the device uses a sample type the server cannot convert to";
        case ZORVALIN_OPEN_BUFFERS_NOT_CREATED:
            return "the device's buffers could not be created";
        // The number is kept in the text so that a reason this switch does not know can still be
        // told apart.
        default:
            return "the stream could not be opened (reason " + std::to_string(f->reason) + ")";
    }
}

}  // namespace

// A buffer for the whole line needs the returned length plus 1.
int32_t zorvalin_start_failure_text(const ZorvalinStartFailure* failure, char* text, int32_t capacity) {
    return copy_out(start_failure_line(failure), text, capacity);
}

int32_t zorvalin_open_failure_text(const ZorvalinOpenFailure* failure, char* text, int32_t capacity) {
    return copy_out(open_failure_line(failure), text, capacity);
}

/*
 * Holds one fixed table that pairs ALSA formats with ASIO sample types and serves it whole or by
 * search. Both searches go front to back and return pointers into the table, which stay valid for
 * the whole run and must not be freed. Table order is itself the preference order, so moving a row
 * changes which format wins.
 */
#include "alsa_formats.h"

#include <iterator>

namespace {

// S24_LE is a 24-bit value in the low three bytes of a 32-bit word: ASIO's Int32LSB24.
constexpr AlsaFormat formats[] = {
    {SND_PCM_FORMAT_S32_LE, ASIOSTInt32LSB, 4, "S32_LE"},
    {SND_PCM_FORMAT_S32_BE, ASIOSTInt32MSB, 4, "S32_BE"},
    {SND_PCM_FORMAT_S24_3LE, ASIOSTInt24LSB, 3, "S24_3LE"},
    {SND_PCM_FORMAT_S24_3BE, ASIOSTInt24MSB, 3, "S24_3BE"},
    {SND_PCM_FORMAT_S24_LE, ASIOSTInt32LSB24, 4, "S24_LE"},
    {SND_PCM_FORMAT_S24_BE, ASIOSTInt32MSB24, 4, "S24_BE"},
    {SND_PCM_FORMAT_FLOAT64_LE, ASIOSTFloat64LSB, 8, "FLOAT64_LE"},
    {SND_PCM_FORMAT_FLOAT64_BE, ASIOSTFloat64MSB, 8, "FLOAT64_BE"},
    {SND_PCM_FORMAT_FLOAT_LE, ASIOSTFloat32LSB, 4, "FLOAT_LE"},
    {SND_PCM_FORMAT_FLOAT_BE, ASIOSTFloat32MSB, 4, "FLOAT_BE"},
    {SND_PCM_FORMAT_S16_LE, ASIOSTInt16LSB, 2, "S16_LE"},
    {SND_PCM_FORMAT_S16_BE, ASIOSTInt16MSB, 2, "S16_BE"},
};

}  // namespace

const AlsaFormat* alsa_formats_preferred(int32_t& count) {
    count = static_cast<int32_t>(std::size(formats));
    return formats;
}

const AlsaFormat* alsa_format_of(snd_pcm_format_t format) {
    for (const AlsaFormat& entry : formats)
        if (entry.format == format) return &entry;
    return nullptr;
}

// The match is exact and case-sensitive: "S16_LE" finds its entry, "s16_le" gives nullptr.
const AlsaFormat* alsa_format_by_name(const std::string& name) {
    for (const AlsaFormat& entry : formats)
        if (name == entry.name) return &entry;
    return nullptr;
}

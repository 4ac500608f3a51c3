#include "convert/sample_types.h"

#include "asio/sample_sizes.h"
#include "convert/select_converter.h"

int32_t bytes_per_sample_of(int32_t sample_type) {
    // A type counts only when the converters store it; every feed format reaches the same
    // types, so one feed stands for all.
    return select_converter(sample_type, 64, 1) != nullptr ? asio_sample_bytes(sample_type) : 0;
}

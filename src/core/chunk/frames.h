// Frame numbers from seconds-times-rate values, as both chunking rules count
// them: a value is cut or rounded to a whole frame and held inside the signed
// 64-bit range, so no input, however large or broken, wraps around. Pure
// functions that never fail; safe from any thread.
#pragma once

#include <cstdint>

namespace orvantis::chunk {

// `value` cut toward zero. Values beyond the 64-bit range give its largest or
// smallest frame; not-a-number gives 0.
std::int64_t truncate_to_frame(double value);

// `value` rounded to the nearest frame, halves away from zero; clamped and
// not-a-number as truncate_to_frame.
std::int64_t round_to_frame(double value);

}  // namespace orvantis::chunk

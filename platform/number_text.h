#pragma once

#include <cstdint>

// The leading decimal number of a text, as the host's configuration means it:
// leading white space skipped, an optional sign, then digits up to the first
// other character. No digits (or a null text) gives 0. Values beyond the
// 32-bit range are clamped instead of overflowing.
int32_t LeadingDecimal(const char* text);

// The same over the first len bytes of a text that need not be terminated.
int32_t LeadingDecimal(const char* text, long len);

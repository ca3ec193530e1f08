// A validation verdict as a person reads it: the name of the failing check
// and what the frame held against what the check wanted. Traces and line
// scans name a fault the same way.
#pragma once

#include "equip.h"

#include <cstdint>
#include <string>

// A byte of a frame as a person reads it: two upper-case hexadecimal digits.
std::string Hex2(uint8_t v);

// The check's short name ("checksum", "start-bytes", ...); empty for Valid.
std::string VerdictCause(ResponseVerdict v);
// The failing check in words, for the trimmed frame of n bytes at b that was
// judged for e's address and code; "valid" for Valid.
std::string VerdictDetail(ResponseVerdict v, const uint8_t* b, int32_t n, const CEquip& e);

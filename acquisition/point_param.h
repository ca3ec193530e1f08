#pragma once

#include <cstdint>

// The parsed CmdParam text of one point.
struct PointParam {
    int32_t byteOffset = 0;
    int32_t bitIndex = 0;
    int32_t bitCount = 0;
    int32_t matchValue = 0;
    int32_t hasMatch = 0;
};

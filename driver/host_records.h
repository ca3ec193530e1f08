// Records exchanged with the host by pointer. Their layout is fixed by the
// host's 32-bit ABI; the Windows build proves it at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define ZORWEX_API __stdcall
#else
#define ZORWEX_API
#endif

extern "C" {

struct DrvMsgBlock {
    uint8_t capacity;    // number of 100-byte message slots in text
    uint8_t count;       // slots filled by the driver
    uint8_t reserved[2]; // never read or written
    char* text;          // capacity x 100 bytes
};

struct DrvParam {
    int32_t result;
    DrvMsgBlock* msgBlock;
};

struct YcValue {
    int32_t status;
    float value;
};

struct YxValue {
    int32_t status;
    int32_t value;
};

} // extern "C"

constexpr int kDrvMsgSlotSize = 100;

#if defined(_WIN32)
static_assert(sizeof(void*) == 4, "the host loads a 32-bit library");
static_assert(sizeof(DrvParam) == 8 && offsetof(DrvParam, result) == 0 &&
                  offsetof(DrvParam, msgBlock) == 4,
              "DrvParam layout");
static_assert(sizeof(DrvMsgBlock) == 8 && offsetof(DrvMsgBlock, capacity) == 0 &&
                  offsetof(DrvMsgBlock, count) == 1 && offsetof(DrvMsgBlock, text) == 4,
              "DrvMsgBlock layout");
static_assert(sizeof(YcValue) == 8 && offsetof(YcValue, status) == 0 &&
                  offsetof(YcValue, value) == 4,
              "YcValue layout");
static_assert(sizeof(YxValue) == 8 && offsetof(YxValue, status) == 0 &&
                  offsetof(YxValue, value) == 4,
              "YxValue layout");
#endif
static_assert(sizeof(float) == 4, "YcValue carries an IEEE 754 single");

// Status values of YcValue / YxValue.
enum : int32_t { kStatusNoValue = 0, kStatusValid = 1, kStatusExchangeFailed = 2 };

// Results of DrvParam.result.
enum : int32_t { kInitFailed = 0, kInitOk = 1, kParmFailed = 0, kParmConfirmed = 3 };

// Writes one message into the next free slot of the host's block: copied as
// plain text, cut to 99 bytes without splitting a GBK double-byte character.
// Returns true when the message was written.
bool PutDrvMessage(DrvParam* param, const char* text);

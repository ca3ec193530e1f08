// Validation verdicts in words, for the tools that show them to a person.
#include "verdict_text.h"

#include <cstdio>

// Four characters hold the two digits and the terminator; a small value keeps its leading zero, so
// 10 gives "0A".
std::string Hex2(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

std::string VerdictCause(ResponseVerdict v) {
    switch (v) {
    case ResponseVerdict::Valid:
        return "";
    case ResponseVerdict::Length:
        return "length";
    case ResponseVerdict::StartBytes:
        return "start-bytes";
    case ResponseVerdict::Address:
        return "address";
    case ResponseVerdict::Code:
        return "code";
    case ResponseVerdict::LengthByte:
        return "length-byte";
    case ResponseVerdict::Checksum:
        return "checksum";
    case ResponseVerdict::EndByte:
        return "end-byte";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

// Offsets are not checked against n, so v must come from judging this same frame; only Valid and
// Length leave b unread. Call it while e still holds the request's address and code: the next
// point read can change both.
std::string VerdictDetail(ResponseVerdict v, const uint8_t* b, int32_t n, const CEquip& e) {
    switch (v) {
    case ResponseVerdict::Valid:
        return "valid";
    case ResponseVerdict::Length:
        return "too short: " + std::to_string(n) +
               " bytes from the start byte to the last end byte, " +
               std::to_string(kMinResponseLen) + " at least";
    case ResponseVerdict::StartBytes:
        // Byte 0 is tested first; when it is right, byte 3 is the one reported.
        return b[0] != kFrameStart ? "byte 0 is " + Hex2(b[0]) + ", not the start byte EA"
                                   : "byte 3 is " + Hex2(b[3]) + ", not the second start byte EA";
    case ResponseVerdict::Address:
        return "answer from device " + Hex2(b[4]) + ", the request asked device " +
               Hex2(e.m_byAddr);
    case ResponseVerdict::Code:
        return "answer with code " + Hex2(b[5]) + ", the request asked code " + Hex2(e.m_byCmd);
    case ResponseVerdict::LengthByte:
        // The length byte counts from offset 4, so four bytes before and two after are added: 0A
        // needs 16.
        return "its length byte " + Hex2(b[1]) + " needs a frame of " + std::to_string(b[1] + 6) +
               " bytes, this one has " + std::to_string(n);
    case ResponseVerdict::Checksum:
        // With length 10 and n 16, the sum covers offsets 4 to 13 and the checksum is at 14.
        return "checksum byte " + Hex2(b[n - 2]) + ", the sum of the " + std::to_string(b[1]) +
               " bytes from offset 4 is " + Hex2(CEquip::Checksum(b + 4, b[1]));
    case ResponseVerdict::EndByte:
        return "last byte " + Hex2(b[n - 1]) + ", not the end byte 16";
    }
    return "";
}

// One monitored equipment: its row texts, its port, and the protocol state
// that the frame, addressing and read-path code works on.
#pragma once

#include "clock.h"
#include "exchange_record.h"
#include "exchange_settings.h"
#include "point_param.h"
#include "sync.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

constexpr int32_t kRespBufSize = 1024;
constexpr int32_t kRequestMaxLen = 9;
// The shortest frame that owns its start bytes, address, code, checksum and
// end byte.
constexpr int32_t kMinResponseLen = 8;

constexpr uint8_t kFrameStart = 0xEA;
constexpr uint8_t kFrameEnd = 0x16;

// The verdict on a trimmed response, one value per test in the order the
// tests are made: the first that fails names the fault.
enum class ResponseVerdict {
    Valid,
    Length,     // shorter than kMinResponseLen, or longer than the buffer
    StartBytes, // offset 0 or 3 is not kFrameStart
    Address,    // offset 4 is not the equipment's address
    Code,       // offset 5 is not the command code
    LengthByte, // the L at offset 1 runs the checksum span past the checksum
    Checksum,   // the byte before the last is not the sum of L bytes from offset 4
    EndByte,    // the last byte is not kFrameEnd
};

struct CommandCode;

class CEquip {
  public:
    CEquip() = default;
    CEquip(const CEquip&) = delete;
    CEquip& operator=(const CEquip&) = delete;

    // Row texts, in the order the equip table gives them.
    std::string m_strEquipNo;
    std::string m_strEquipName;
    std::string m_strEquipId;
    std::string m_strDrv;
    int32_t m_nAcqTime = 0;
    std::string m_strProcMsg;
    std::string m_strSysErrMsg;
    std::string m_strSysErrEvt;
    std::string m_strComAdr;
    CComPort* m_pComPort = nullptr; // shared, never owned

    // The equipment's own lock, for the protocol state below: addressing,
    // m_param, the buffers, m_nRespLen, m_bValid, m_bFailing, m_failedAtMs
    // and the answer times. A read without an exchange holds it alone, an exchange holds it
    // inside its line's turn (see CEquipDriver for the order). The row texts,
    // the number, the port and the settings above and below are written
    // before the record is published and only read afterwards.
    Mutex m_lock;

    // Response cache, one buffer per command code, stored 01, 02, 05, 04.
    uint8_t m_bufCmd01[kRespBufSize] = {};
    uint8_t m_bufCmd02[kRespBufSize] = {};
    uint8_t m_bufCmd05[kRespBufSize] = {};
    uint8_t m_bufCmd04[kRespBufSize] = {};

    uint8_t m_byAddr = 0;
    uint8_t m_byModuleAddr = 0;
    uint8_t m_byPduAddr = 0;
    uint8_t m_byCmd = 0;
    PointParam m_param;
    int32_t m_nRespLen = 0;
    int32_t m_bValid = 0;

    // The equipment number converted once at load, so that a lookup compares
    // integers instead of converting every number text on every read.
    int32_t m_nEquipNo = 0;

    // How this equipment's exchanges run: its port's [ZORWEX EXCHANGE] settings,
    // handed over by the loader.
    ExchangeSettings m_exchange;
    // 1 after an exchange that failed all its attempts, until one succeeds.
    int32_t m_bFailing = 0;
    // When the last failed exchange ended, on m_ageClock: with DeadRetry the
    // next one waits that long, so that a dead UPS keeps its line free.
    uint64_t m_failedAtMs = 0;
    // When each buffer (in storage order) last received a valid answer, for
    // the cache's age; m_bAnswered tells the buffers that never did. On the
    // 64-bit monotonic clock: a host runs for months, and a 32-bit tick
    // would make an answer 49.7 days old look fresh again.
    uint64_t m_answeredAtMs[4] = {};
    bool m_bAnswered[4] = {};
    // The clock that stamps and ages the answers and times the pause of a
    // failing equipment; tests hand in their own.
    Deadline::Clock m_ageClock = MonotonicMs;
    // Bytes the last ReadResponse received, before the trim: tells a silent
    // equipment from one that answered with no frame.
    int32_t m_nReadBytes = 0;
    // The last exchange of each code and sub-address, for the metrics file.
    ExchangeRecord m_exchangeRecord;

    // --- frame protocol ---
    // Builds the request of m_byCmd into frame (room for cap bytes, at least
    // kRequestMaxLen) and returns its length, 8 or 9; 0 when cap is too small.
    int32_t BuildRequest(uint8_t* frame, int32_t cap) const;
    uint8_t* BufferOf(uint8_t code);
    const uint8_t* BufferOf(uint8_t code) const;
    // Validates the frame at the start of m_byCmd's buffer, n = m_nRespLen.
    bool CheckResponse() const;
    // The same judgement, naming the first test that fails.
    ResponseVerdict JudgeResponse() const;
    // Moves the frame held by the first count bytes to the start of buf and
    // returns its length, or -1.
    static int32_t TrimFrame(uint8_t* buf, int32_t count);
    static uint8_t Checksum(const uint8_t* bytes, int32_t count);
    // The rule that ends a read by the frame's own length (see AnswerRule):
    // the bytes from the first 0xEA are a whole frame once they number L + 6
    // and end with 0x16; bytes that cannot be such a frame (two different L
    // bytes, an L below 2, no second 0xEA) are left to the line's silence.
    static int32_t FrameBytesWanted(const uint8_t* bytes, int32_t count);
    // The checks that the settings add to CheckResponse: the frame's length
    // against its L byte, and the sub-address that a 02/05 answer repeats.
    bool AnswerBelongs() const;
    // Which of those checks refuses the answer first, if one does.
    enum class BelongsFault { None, Length, FrameLength, SubAddress };
    BelongsFault JudgeBelongs() const;
    // Storage index of a code's buffer (0 to 3), or -1.
    static int32_t BufferSlot(uint8_t code);
    // The sub-address that a request of the code carries.
    uint8_t SubAddressFor(const CommandCode& row) const;

    // --- point addressing and extraction ---
    // Inline: every GetYC converts three pairs.
    static uint8_t HexPairToByte(char high, char low) {
        // A bad digit is -1, i.e. all bits set; unsigned arithmetic keeps the
        // two's-complement result without shifting a negative number.
        const uint32_t h = static_cast<uint32_t>(HexDigit(high));
        const uint32_t l = static_cast<uint32_t>(HexDigit(low));
        return static_cast<uint8_t>((h << 4) | l);
    }
    bool ParseCmdParam(const char* text, PointParam& param) const;
    static int32_t ReadLittleEndian(const uint8_t* buf, int32_t offset, int32_t n);
    // The point's value from the buffer of m_byCmd, or no value when the code
    // has no buffer or the point's bytes lie outside the buffer.
    std::optional<double> GetYcValue() const;
    std::optional<int32_t> GetYxValue() const;

    // --- exchange over the equipment's port ---
    bool SendRequest();
    bool ReadResponse();

  private:
    // Digit value of one upper-case hexadecimal character, -1 for anything
    // else: a range test rather than a search of the digit text.
    static int32_t HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
};

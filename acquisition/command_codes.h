// The protocol's command codes, and every rule that depends on which one a
// point names: the frame code, the read path and the tools read them from
// this table, never from a list of their own. A new code is a row here, with
// its response buffer in CEquip.
#pragma once

#include <cstdint>
#include <string>

// Which sub-address a code's request carries in its seventh byte.
enum class SubAddressKind : uint8_t {
    None,   // a request of L = 2, without a seventh byte
    Module, // CEquip::m_byModuleAddr: a module of a modular cabinet
    Pdu,    // CEquip::m_byPduAddr: a distribution unit
};

struct CommandCode {
    uint8_t code;
    // The storage index of its response buffer in CEquip (0 to 3).
    int32_t slot;
    SubAddressKind sub;
    // A digital-style match on an analog point compares the low byte only.
    bool matchReadsLowByte;

    // The request's length byte L: code and address, and the sub-address.
    int32_t RequestLength() const { return sub == SubAddressKind::None ? 2 : 3; }
    bool HasSubAddress() const { return sub != SubAddressKind::None; }
};

// In the order the codes are listed to a person.
constexpr CommandCode kCommandCodes[] = {
    {0x01, 0, SubAddressKind::None, true},
    {0x02, 1, SubAddressKind::Module, false},
    {0x04, 3, SubAddressKind::None, false},
    {0x05, 2, SubAddressKind::Pdu, false},
};
constexpr int32_t kCommandCodeCount = sizeof kCommandCodes / sizeof kCommandCodes[0];

// The row of a code, or null for a code that the protocol does not have.
const CommandCode* FindCommandCode(uint8_t code);

// The codes as a person reads them: "01, 02, 04, 05".
std::string CommandCodeList();

// What a Command text names: two hexadecimal characters of the code, then,
// for a code with a sub-address, a separator and two characters of it.
enum class CommandFault {
    None,
    NoCode,       // fewer than two characters
    UnknownCode,  // a code that the table does not have
    NoSubAddress, // a code with a sub-address, and a text too short for it
};
struct CommandText {
    CommandFault fault = CommandFault::NoCode;
    uint8_t code = 0;                 // set unless the fault is NoCode
    const CommandCode* row = nullptr; // the code's row, when it has one
    uint8_t sub = 0;                  // set when the fault is None and the code has one
};
// Reads no character past the text's end.
CommandText ReadCommandText(const char* command);

/*
 * Searches kCommandCodes for a code, lists its codes as hexadecimal pairs and reads a Command text
 * against it, with a compile-time test that no two rows share a response buffer.
 */
#include "command_codes.h"

#include "equip.h"

namespace {

// Every code has a buffer of its own among CEquip's four.
constexpr bool SlotsAreDistinct() {
    bool used[4] = {};
    for (const CommandCode& row : kCommandCodes) {
        if (row.slot < 0 || row.slot > 3 || used[row.slot]) return false;
        used[row.slot] = true;
    }
    return true;
}
static_assert(SlotsAreDistinct(), "each command code has a response buffer of its own");

} // namespace

const CommandCode* FindCommandCode(uint8_t code) {
    for (const CommandCode& row : kCommandCodes)
        if (row.code == code) return &row;
    return nullptr;
}

std::string CommandCodeList() {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string list;
    for (const CommandCode& row : kCommandCodes) {
        if (!list.empty()) list += ", ";
        list += kDigits[row.code >> 4];
        list += kDigits[row.code & 0x0F];
    }
    return list;
}

CommandText ReadCommandText(const char* command) {
    CommandText t;
    if (command == nullptr || command[0] == '\0' || command[1] == '\0') return t;
    // A character that is no upper-case hexadecimal digit sets every bit it contributes, so 0G
    // gives 0xFF and G1 gives 0xF1; the table has no such code, and the text ends as UnknownCode.
    t.code = CEquip::HexPairToByte(command[0], command[1]);
    t.row = FindCommandCode(t.code);
    if (t.row == nullptr) {
        t.fault = CommandFault::UnknownCode;
        return t;
    }
    if (t.row->HasSubAddress()) {
        // Characters 2 to 4 one by one, so that none past the terminator is
        // read.
        if (command[2] == '\0' || command[3] == '\0' || command[4] == '\0') {
            t.fault = CommandFault::NoSubAddress;
            return t;
        }
        // For 02_1F this gives 0x1F; character 2 only has to exist, its value is not compared.
        t.sub = CEquip::HexPairToByte(command[3], command[4]);
    }
    t.fault = CommandFault::None;
    return t;
}

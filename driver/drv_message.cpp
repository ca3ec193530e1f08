/*
 * Appends a text to the host's message block, and writes nothing when no slot is left.
 */
#include "gbk_text.h"
#include "host_records.h"

#include <cstring>

bool PutDrvMessage(DrvParam* param, const char* text) {
    if (param == nullptr || param->msgBlock == nullptr) return false;
    DrvMsgBlock& block = *param->msgBlock;
    if (block.count >= block.capacity || block.text == nullptr) return false;
    char* slot = block.text + static_cast<size_t>(block.count) * kDrvMsgSlotSize;
    // Leaves one byte for the terminator; a null text still takes a slot, as an empty message.
    const size_t n = text ? GbkPrefixLength(text, kDrvMsgSlotSize - 1) : 0;
    if (n) std::memcpy(slot, text, n);
    slot[n] = '\0';
    ++block.count;
    return true;
}

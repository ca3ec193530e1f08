#include "driver/host_records.h"

#include <cstring>

size_t GbkPrefixLength(const char* text, size_t maxBytes) {
    size_t i = 0;
    while (i < maxBytes && text[i] != '\0') {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A GBK lead byte (0x81..0xFE) owns the byte after it, whatever it is,
        // so the pair is kept or cut as one.
        const size_t width = (lead >= 0x81 && lead <= 0xFE && text[i + 1] != '\0') ? 2 : 1;
        if (i + width > maxBytes) break;
        i += width;
    }
    return i;
}

bool PutDrvMessage(DrvParam* param, const char* text) {
    if (param == nullptr || param->msgBlock == nullptr) return false;
    DrvMsgBlock& block = *param->msgBlock;
    if (block.count >= block.capacity || block.text == nullptr) return false;
    char* slot = block.text + static_cast<size_t>(block.count) * kDrvMsgSlotSize;
    const size_t n = text ? GbkPrefixLength(text, kDrvMsgSlotSize - 1) : 0;
    if (n) std::memcpy(slot, text, n);
    slot[n] = '\0';
    ++block.count;
    return true;
}

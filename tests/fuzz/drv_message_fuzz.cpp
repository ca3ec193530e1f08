// Messages into the host's block: any capacity, count and text. The slot
// written must be the next free one, cut on a character boundary, and no
// byte outside it may change.
#include "host_records.h"
#include "tests/fuzz/fuzz_input.h"

#include <vector>

namespace {
constexpr char kGuard = '\x5A';

bool IsLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t capacity = in.Byte();
    const uint8_t count = in.Byte();
    const bool nullText = (in.Byte() & 0x0F) == 0;
    const std::string text = in.Text();

    // Exactly the host's capacity x 100 bytes, on the heap so that a write
    // past the area is caught.
    std::vector<char> area(static_cast<size_t>(capacity) * kDrvMsgSlotSize, kGuard);
    DrvMsgBlock block{capacity, count, {0, 0}, area.empty() ? nullptr : area.data()};
    DrvParam param{0, &block};
    const bool written = PutDrvMessage(&param, nullText ? nullptr : text.c_str());

    FUZZ_CHECK(written == (count < capacity));
    FUZZ_CHECK(block.count == (written ? count + 1 : count));
    FUZZ_CHECK(block.capacity == capacity);
    const size_t slot = static_cast<size_t>(count) * kDrvMsgSlotSize;
    size_t len = 0;
    if (written) {
        const char* s = area.data() + slot;
        len = std::strlen(s);
        FUZZ_CHECK(len <= kDrvMsgSlotSize - 1);
        const std::string src = nullText ? std::string() : text;
        FUZZ_CHECK(src.compare(0, len, s, len) == 0);
        // Either the whole text, or a cut that splits no double-byte character.
        if (len < src.size()) {
            size_t i = 0;
            while (i < len)
                i += (IsLead(static_cast<unsigned char>(src[i])) && i + 1 < src.size()) ? 2 : 1;
            FUZZ_CHECK(i == len);
            FUZZ_CHECK(len >= kDrvMsgSlotSize - 2);
        }
    }
    for (size_t i = 0; i < area.size(); ++i) {
        if (written && i >= slot && i <= slot + len) continue;
        FUZZ_CHECK(area[i] == kGuard);
    }
    FUZZ_CHECK(!PutDrvMessage(nullptr, text.c_str()));
    return 0;
}

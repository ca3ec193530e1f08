#include "gbk_text.h"
#include "host_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Block {
    explicit Block(uint8_t capacity) : area(capacity * kDrvMsgSlotSize + 1, '\x7f') {
        block.capacity = capacity;
        block.count = 0;
        block.text = area.data();
        param.result = -5;
        param.msgBlock = &block;
    }
    std::string Slot(int i) const { return std::string(area.data() + i * kDrvMsgSlotSize); }
    std::vector<char> area;
    DrvMsgBlock block{};
    DrvParam param{};
};

TEST(PutDrvMessage, CapacityZeroWritesNothing) {
    Block b(0);
    EXPECT_FALSE(PutDrvMessage(&b.param, "x"));
    EXPECT_EQ(b.block.count, 0);
    EXPECT_EQ(b.area[0], '\x7f');
}

TEST(PutDrvMessage, FullBlockWritesNothing) {
    Block b(2);
    EXPECT_TRUE(PutDrvMessage(&b.param, "one"));
    EXPECT_TRUE(PutDrvMessage(&b.param, "two"));
    EXPECT_FALSE(PutDrvMessage(&b.param, "three"));
    EXPECT_EQ(b.block.count, 2);
    EXPECT_EQ(b.Slot(0), "one");
    EXPECT_EQ(b.Slot(1), "two");
    EXPECT_EQ(b.param.result, -5);
}

TEST(PutDrvMessage, LongTextCutTo99Bytes) {
    Block b(1);
    const std::string text(200, 'a');
    EXPECT_TRUE(PutDrvMessage(&b.param, text.c_str()));
    EXPECT_EQ(b.Slot(0), std::string(99, 'a'));
    EXPECT_EQ(b.area[99], '\0');
}

TEST(PutDrvMessage, NeverSplitsDoubleByteCharacter) {
    Block b(2);
    // 98 single bytes, then a double-byte character whose lead byte is the
    // 99th byte: the whole character is dropped.
    std::string text(98, 'a');
    text += "\xB6\xCB\xBF\xDA"; // two GBK characters
    EXPECT_TRUE(PutDrvMessage(&b.param, text.c_str()));
    EXPECT_EQ(b.Slot(0), std::string(98, 'a'));
    // One more single byte in front: the first character ends at byte 99.
    text = std::string(97, 'a') + "\xB6\xCB\xBF\xDA";
    EXPECT_TRUE(PutDrvMessage(&b.param, text.c_str()));
    EXPECT_EQ(b.Slot(1), std::string(97, 'a') + "\xB6\xCB");
}

TEST(PutDrvMessage, TextIsNeverAFormat) {
    Block b(1);
    EXPECT_TRUE(PutDrvMessage(&b.param, "%s%n%d 端口"));
    EXPECT_EQ(b.Slot(0), "%s%n%d 端口");
}

TEST(PutDrvMessage, NullPointersAreRefused) {
    EXPECT_FALSE(PutDrvMessage(nullptr, "x"));
    DrvParam p{0, nullptr};
    EXPECT_FALSE(PutDrvMessage(&p, "x"));
}

TEST(GbkPrefix, CountsPairs) {
    EXPECT_EQ(GbkPrefixLength("端口", 4), 4u);
    EXPECT_EQ(GbkPrefixLength("端口", 3), 2u);
    EXPECT_EQ(GbkPrefixLength("ab", 99), 2u);
    // A lone lead byte at the end of the text is kept as one byte.
    EXPECT_EQ(GbkPrefixLength("a\xB6", 99), 2u);
}

} // namespace

// The parameter block of an InitDrv call as the host builds it, for the tools
// that stand in for the host: the project text in a message area of
// capacity slots, made larger only when the text would not fit, so that the
// text always arrives whole; after the call, the driver's messages.
#pragma once

#include "host_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

class HostBlock {
  public:
    HostBlock(const std::string& projectText, uint8_t capacity)
        : m_area(std::max<size_t>(static_cast<size_t>(capacity) * kDrvMsgSlotSize,
                                  projectText.size() + 1),
                 '\0') {
        std::memcpy(m_area.data(), projectText.data(), projectText.size());
        m_block = DrvMsgBlock{capacity, 0, {0, 0}, m_area.data()};
        m_param = DrvParam{0, &m_block};
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    DrvParam* Param() { return &m_param; }
    int32_t Result() const { return m_param.result; }
    int Count() const { return m_block.count; }

    // The messages the driver left (GBK), in slot order; a count beyond the
    // capacity is not read.
    std::vector<std::string> Messages() const {
        std::vector<std::string> list;
        for (int i = 0; i < m_block.count && i < m_block.capacity; ++i) {
            const char* slot = m_block.text + static_cast<size_t>(i) * kDrvMsgSlotSize;
            list.emplace_back(slot, strnlen(slot, kDrvMsgSlotSize));
        }
        return list;
    }

  private:
    std::vector<char> m_area;
    DrvMsgBlock m_block{};
    DrvParam m_param{};
};

// The line settings a port takes from its equip row, on either system.
#include "com_port.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A time-out that is negative or beyond the maximum would hang a line on a
// silent UPS for days; the port takes the nearest sane value.
TEST(ComPortSettings, ReadTimeOutStaysWithinItsBounds) {
    const struct {
        int32_t row;
        uint32_t applied;
    } cases[] = {
        {-1, 0u},        {INT_MIN, 0u},   {0, 0u},           {100, 100u},
        {60000, 60000u}, {60001, 60000u}, {INT_MAX, 60000u},
    };
    for (const auto& c : cases) {
        CComPort port;
        port.m_strPort = "ZXNOPORT9"; // no such device: the settings are taken all the same
        port.m_nBaud = 9600;
        port.m_byDataBits = 8;
        port.m_byStopBits = 1;
        port.m_nTimeOut = c.row;
        EXPECT_EQ(port.EnsureOpen(), 0);
        EXPECT_EQ(port.m_serial.m_dwTimeOut, c.applied) << c.row;
    }
}

} // namespace

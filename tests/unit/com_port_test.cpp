// The line settings a port takes from its equip row, on either system.
#include "com_port.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A negative time-out would turn into one of about 49 days on a silent UPS,
// and one beyond a day comes near the limits of the read's total time-out;
// the port takes the nearest value in range and anything else as it stands.
TEST(ComPortSettings, ReadTimeOutStaysWithinItsBounds) {
    const struct {
        int32_t row;
        uint32_t applied;
    } cases[] = {
        {-1, 0u},
        {INT_MIN, 0u},
        {0, 0u},
        {100, 100u},
        {60001, 60001u}, // odd, but no hang: taken as it stands
        {86400000, 86400000u},
        {86400001, 86400000u},
        {INT_MAX, 86400000u},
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

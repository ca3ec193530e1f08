// The UPS simulator is the peer of the driver's serial tests: these tests
// check it over a real pseudo-terminal, from the driver's side of the line.
#include "tests/support/upssim_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kReq01{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16};
const Bytes kReq02B0{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xB0, 0x33, 0x16};

std::string Hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

uint8_t Sum(const Bytes& b, size_t from, size_t n) {
    unsigned s = 0;
    for (size_t i = from; i < from + n; ++i)
        s += b[i];
    return static_cast<uint8_t>(s);
}

// The built-in answer to device dev, code code: 20 bytes, payload offset*3.
Bytes BuiltInAnswer(uint8_t dev, uint8_t code, int sub = -1) {
    Bytes f(20);
    for (size_t i = 6; i < 18; ++i)
        f[i] = static_cast<uint8_t>(i * 3);
    if (sub >= 0) f[6] = static_cast<uint8_t>(sub);
    f[0] = f[3] = 0xEA;
    f[1] = f[2] = 14;
    f[4] = dev;
    f[5] = code;
    f[18] = Sum(f, 4, 14);
    f[19] = 0x16;
    return f;
}

class Line {
  public:
    explicit Line(const std::string& path) : m_fd(OpenRawTerminal(path)) {}
    ~Line() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void Send(const Bytes& b) const {
        ASSERT_EQ(::write(m_fd, b.data(), b.size()), (ssize_t)b.size());
    }
    // Everything that arrives until the line has been quiet for quietMs.
    Bytes Receive(int quietMs = 150) const {
        Bytes got;
        uint8_t buf[512];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0) return got;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) return got;
            got.insert(got.end(), buf, buf + n);
        }
    }
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

TEST(UpsSim, AnswersBuiltInProfileAndStopsCleanly) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    ASSERT_TRUE(line.ok());
    line.Send(kReq01);
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x01)));
    line.Send(kReq02B0);
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x02, 0xB0)));

    EXPECT_EQ(sim.Stop(), 0);
    struct stat st {};
    EXPECT_NE(::lstat(sim.LinkPath().c_str(), &st), 0) << "link left behind";
}

} // namespace

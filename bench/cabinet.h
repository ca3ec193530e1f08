// The cabinet that the line-rate benchmarks poll: one UPS of 16 power
// modules and 8 PDUs (26 "#" groups: 01, 04, 16 x 02, 8 x 05, answers of 34,
// 25 and 20 bytes, as in the soak run), answered by the UPS simulator at
// 9600 baud, every byte 10 bit times, after a reply delay of 5 ms.
#pragma once

#include "bench/bench_env.h"
#include "tests/support/upssim_runner.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cabinet {

constexpr unsigned long kBaud = 9600;
constexpr long kReplyDelayMs = 5;
constexpr int kModules = 16;
constexpr int kPdus = 8;
constexpr int kLen01 = 34, kLen04 = 25, kLenModule = 20, kLenPdu = 20;

inline double ByteMs() {
    return 10000.0 / kBaud;
}

struct Group {
    std::string command;
    int requestBytes;
    int answerBytes;
};

// The "#" groups of one cycle.
inline std::vector<Group> CycleGroups() {
    std::vector<Group> groups = {{"01#", 8, kLen01}, {"04#", 8, kLen04}};
    char command[16];
    for (int m = 0; m < kModules; ++m) {
        std::snprintf(command, sizeof command, "02_%02X#", m);
        groups.push_back({command, 9, kLenModule});
    }
    for (int p = 0; p < kPdus; ++p) {
        std::snprintf(command, sizeof command, "05_%02X#", 0xB0 + p);
        groups.push_back({command, 9, kLenPdu});
    }
    return groups;
}

// The line's own limit for a cycle: every byte on the wire and the device's
// reply time, nothing else.
inline double LineFloorMs(const std::vector<Group>& groups) {
    double ms = 0;
    for (const Group& g : groups)
        ms += (g.requestBytes + g.answerBytes) * ByteMs() + kReplyDelayMs;
    return ms;
}

// Device 01 answers every group; any other address is a dead UPS.
inline std::string Profile() {
    return "01 01 * " + std::to_string(kLen01) + " 6=3412\n" + "01 04 * " + std::to_string(kLen04) +
           " 6=0100\n" + "01 02 * " + std::to_string(kLenModule) + " 7=55\n" + "01 05 * " +
           std::to_string(kLenPdu) + " 7=66\n";
}

// A simulator at the cabinet's line rate with its profile.
inline std::unique_ptr<UpsSimRunner> StartSimulator() {
    auto sim = std::make_unique<UpsSimRunner>();
    // The first start gives the private folder that the profile goes into.
    if (!sim->Start()) throw std::runtime_error("UPS simulator: " + sim->Error());
    UpsSimOptions options;
    options.replyDelayMs = kReplyDelayMs;
    options.extraArgs = {"--baud", std::to_string(kBaud)};
    options.profile = sim->Dir() + "/cabinet.profile";
    std::ofstream(options.profile) << Profile();
    sim->Stop();
    if (!sim->Start(options)) throw std::runtime_error("UPS simulator: " + sim->Error());
    return sim;
}

} // namespace cabinet

// What a user should check when a serial device does not open: one hint per
// cause, with what the system can tell about the device (its owner, group
// and mode; the processes that hold it). For the system log and the
// configuration check, never for texts the host receives.
#pragma once

#include <cstdint>
#include <string>

// The hint after an open of path (configured as port) failed with the
// system's error code (errno, GetLastError); "that ..." phrased, to follow
// "check ".
std::string OpenFailureCheck(const std::string& port, const std::string& path, uint32_t error);

// The hint when the device opened but another holder refused us the line.
std::string DeviceBusyCheck(const std::string& path);

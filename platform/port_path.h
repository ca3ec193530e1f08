// Where a configured port name leads on a system without COM devices.
#pragma once

#include <string>

// The [ZORWEX PORTS] entry of the profile file for the name; else the name itself
// when it begins with "/"; COMn (any letter case, n from 1) gives
// /dev/ttyS(n-1); any other name is looked for under /dev/.
std::string DevicePathForPort(const std::string& port);

// The same rule without the profile file, for a given mapping (empty: none).
std::string DevicePathForPort(const std::string& port, const std::string& mapped);

#include "port_path.h"

#include "driver_settings.h"

std::string DevicePathForPort(const std::string& port) {
    return DevicePathForPort(port,
                             SettingString(SectionOf(kPortsKey), port.c_str(), std::string()));
}

std::string DevicePathForPort(const std::string& port, const std::string& mapped) {
    if (!mapped.empty()) return mapped;
    if (!port.empty() && port[0] == '/') return port;
    if (port.size() > 3 && (port[0] == 'C' || port[0] == 'c') &&
        (port[1] == 'O' || port[1] == 'o') && (port[2] == 'M' || port[2] == 'm')) {
        unsigned long n = 0;
        bool digits = true;
        for (size_t i = 3; i < port.size() && digits; ++i) {
            const char c = port[i];
            // Stops at a seventh significant digit, so n cannot overflow. COM12 gives /dev/ttyS11;
            // COM0 falls through to /dev/COM0.
            digits = c >= '0' && c <= '9' && n < 100000;
            n = n * 10 + static_cast<unsigned long>(c - '0');
        }
        if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + port;
}

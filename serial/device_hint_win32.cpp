/*
 * Picks the advice for a failed open from the error code alone: a missing port, a port in use, or
 * anything else. Nothing is asked of the system, and the in-use text is shared with
 * DeviceBusyCheck.
 */
#include "device_hint.h"

#include <windows.h>

std::string OpenFailureCheck(const std::string& port, const std::string& path, uint32_t error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "that " + port + " exists (Device Manager, Ports; under Wine its entry in " +
               "HKLM\\Software\\Wine\\Ports) and that the equip row's com_adr names it";
    // Opening a COM port that is already open reports access denied, so this code is read as a
    // holder.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return DeviceBusyCheck(path);
    default:
        return "that " + port + " is a serial port and that no other program holds it";
    }
}

std::string DeviceBusyCheck(const std::string& path) {
    // Windows tells nobody which process holds a COM port.
    return "that no other program holds " + path +
           " (a COM port opens once: another program, or a second equip row whose com_adr "
           "names the same port in other letter case)";
}

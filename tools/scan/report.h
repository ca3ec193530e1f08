// The scan's findings as a person reads them (a table per device, the
// exchange settings, warnings, what to configure), as JSON for scripts, and
// as the driver's Module.ini section for the port.
#pragma once

#include "analysis.h"

#include <string>

namespace scan {

// What the configuration step is given: the first equipment number and the
// data source, when known.
struct ConfigureHint {
    long long firstEquip = -1; // -1: the user picks
    std::string dataSource;
};

std::string TextReport(const ScanResult& result, const std::vector<DeviceSummary>& devices,
                       const LineAdvice& advice, const ConfigureHint& hint);
std::string JsonReport(const ScanResult& result, const std::vector<DeviceSummary>& devices,
                       const LineAdvice& advice, int exitStatus);
std::string SettingsSection(const ScanResult& result, const LineAdvice& advice);

// The Module.ini section that a port's exchange settings go in.
std::string ExchangeSectionName(const std::string& port);

// The line's one-line description: port, device, settings.
std::string LineText(const ScanResult& result);

// The zorwex-points command for one device.
std::string PointsCommand(const DeviceSummary& d, long long equip, const std::string& dataSource);

// The equip row's values for one device, as the loader reads them.
struct EquipRowValues {
    std::string equipNo, name, id, port, parity;
    long long baud = 0, dataBits = 0, stopBits = 0, timeOut = 0;
};
EquipRowValues EquipRow(const ScanResult& result, const DeviceSummary& d, long long equip);
std::string EquipRowText(const EquipRowValues& row);

} // namespace scan

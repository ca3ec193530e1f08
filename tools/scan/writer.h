// --write: each found device's equip row and its point tables, in one
// transaction on one connection, through the generator and the checks of
// zorwex-points: on any failure nothing is written.
#pragma once

#include "analysis.h"

#include <string>

namespace scan {

struct WriteRequest {
    bool enabled = false;
    bool replace = false;
    long long firstEquip = -1;
    std::string dataSource = "MODULE MDB";
    bool dataSourceGiven = false;
    bool onlyDevice = false;
    uint8_t device = 0;
};

// An exit status: 0 written; 1 nothing written, with a message on stderr.
int WriteConfiguration(const WriteRequest& request, const ScanResult& result,
                       const std::vector<DeviceSummary>& devices, const char* program);

} // namespace scan

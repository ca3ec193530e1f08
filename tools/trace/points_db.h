// The point rows of one equipment and its bus address, read from the host's
// configuration database through the driver's ODBC layer.
#pragma once

#include "decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trace {

struct EquipPoints {
    uint8_t address = 0;
    std::string addressText; // equip_id as the table has it
    std::string name;        // GBK
    std::vector<PointDef> points;
};

// Throws std::exception with a message that names the data source and the
// table when the rows cannot be read or the equipment is not there.
EquipPoints ReadEquipPoints(const std::string& dataSource, int equipNo);

} // namespace trace

// The point rows of one equipment and its bus address, read from the host's
// configuration database through the driver's ODBC layer.
#pragma once

#include "decoder.h"
#include "ups_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trace {

struct EquipPoints {
    uint8_t address = 0;
    std::string addressText; // equip_id as the table has it
    std::string name;        // GBK
    std::vector<PointDef> points;
    std::vector<PointMeaning> meanings; // by point; all unmapped without a model
};

// Throws std::exception with a message that names the data source and the
// table when the rows cannot be read or the equipment is not there. With a
// model, each point it maps carries its meaning.
EquipPoints ReadEquipPoints(const std::string& dataSource, int equipNo,
                            const ups_model::Model* model = nullptr);

} // namespace trace

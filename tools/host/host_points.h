// The equipment point tables as the host reads them (tools/common's reader),
// shared by the polling run and the configuration check.
#pragma once

#include "point_tables.h"

#include <string>

namespace host {

using tool_points::kAnalogTable;
using tool_points::kDigitalTable;
using tool_points::kTemplateTables;

using Point = tool_points::PointRow;

// Whether an analog count's engineering value (tool_points::EngineeringValue)
// is worth printing beside it: the row has a usable range that is not the
// identity.
bool Scaled(const Point& p);

using tool_points::CommandGroup;
using tool_points::PollOrder;
using tool_points::PollStep;

} // namespace host

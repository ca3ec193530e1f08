// The engineering value of an analog count: the point row's linear rule, the
// one place every tool (zorwex-host, the agent, the UPS model) takes it from.
#pragma once

#include "point_tables.h"

namespace tool_points {

// Whether the row gives a usable range: all four columns, and a count range
// that is not a single value (which would divide by zero).
inline bool HasScale(const PointRow& p) {
    return p.hasRange && p.countMax != p.countMin;
}

// PhysicalMin + (count - YcMin) * (PhysicalMax - PhysicalMin) / (YcMax - YcMin);
// the count itself when the row has no usable range.
inline double EngineeringValue(const PointRow& p, double count) {
    if (!HasScale(p)) return count;
    return p.physicalMin +
           (count - p.countMin) * (p.physicalMax - p.physicalMin) / (p.countMax - p.countMin);
}

} // namespace tool_points

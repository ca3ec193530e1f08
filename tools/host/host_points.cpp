#include "tools/host/host_points.h"

#include "point_scale.h"

namespace host {

bool Scaled(const Point& p) {
    return tool_points::HasScale(p) &&
           !(p.physicalMin == p.countMin && p.physicalMax == p.countMax);
}

} // namespace host

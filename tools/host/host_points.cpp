/*
 * Turns down ranges that would divide by zero or change nothing.
 */
#include "tools/host/host_points.h"

namespace host {

bool Scaled(const Point& p) {
    return p.hasRange && p.countMax != p.countMin &&
           !(p.physicalMin == p.countMin && p.physicalMax == p.countMax);
}

} // namespace host

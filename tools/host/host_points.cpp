#include "tools/host/host_points.h"

namespace host {

bool Scaled(const Point& p) {
    return p.hasRange && p.countMax != p.countMin &&
           !(p.physicalMin == p.countMin && p.physicalMax == p.countMax);
}

std::string CommandGroup(const std::string& command) {
    std::string group;
    for (char c : command)
        if (c != '#') group += c;
    return group;
}

} // namespace host

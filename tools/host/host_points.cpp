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

std::vector<PollStep> PollOrder(const std::vector<Point>& analog,
                                const std::vector<Point>& digital) {
    std::vector<PollStep> steps;
    std::vector<bool> done(digital.size(), false);
    for (size_t i = 0; i < analog.size(); ++i) {
        steps.push_back({true, i});
        const std::string group = CommandGroup(analog[i].command);
        if (i + 1 < analog.size() && CommandGroup(analog[i + 1].command) == group) continue;
        for (size_t d = 0; d < digital.size(); ++d) {
            if (done[d] || CommandGroup(digital[d].command) != group) continue;
            steps.push_back({false, d});
            done[d] = true;
        }
    }
    for (size_t d = 0; d < digital.size(); ++d)
        if (!done[d]) steps.push_back({false, d});
    return steps;
}

} // namespace host

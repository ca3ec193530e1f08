#include "writer.h"

#include <cstdio>

namespace scan {

int WriteConfiguration(const WriteRequest&, const ScanResult&, const std::vector<DeviceSummary>&,
                       const char* program) {
    std::fprintf(stderr, "%s: --write is not built yet\n", program);
    return 1;
}

} // namespace scan

#include "std_streams.h"

namespace cli {

// POSIX streams never translate.
void PrepareOutput() {}

} // namespace cli

#include "text.h"

namespace trace {

void PrepareOutput() {}

} // namespace trace

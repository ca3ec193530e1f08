#include "driver_manager.h"

namespace odbc {
void KeepDriverManagerLoaded() {}
} // namespace odbc

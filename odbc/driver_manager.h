// The driver manager's libraries stay in the process once a connection has
// been made. On Linux they are loaded with the driver library and would go
// with it at every unload, and what they keep in their globals (about 9 KB)
// would be lost each time: a host that reloads its drivers would grow by that
// much per reload. The driver library itself still unloads, and each load of
// it starts afresh. Nothing to do on Windows, where ODBC32 is the system's.
#pragma once

namespace odbc {
void KeepDriverManagerLoaded();
}

// How a tool connects to the host's configuration database: by the rule of
// the part it stands in for, taken from that part's own code. A tool that
// must read what the driver reads (zorwex-host, zorwex-trace) connects as the
// driver's loader, with its credential; a tool that checks what the point
// generator will write (zorwex-points) connects as the generator, with an
// empty user id and password, so that check and write never disagree.
#pragma once

#include "equip_driver.h"
#include "odbc.h"
#include "point_generator.h"

#include <string>

namespace tool_db {

// A data source name a tool accepts: not empty, and one that the driver and
// the generator would not refuse.
inline bool IsPlainDataSourceName(const std::string& name) {
    return !name.empty() && odbc::IsPlainDataSourceName(name);
}

// What the driver's loader connects with after InitDrv with this project
// text: its credential ("软件密码:") when it names one, else Module.ini's
// credential setting or the build's default. The text holds a secret: never
// show it.
inline std::string DriverConnectText(const std::string& dataSource,
                                     const std::string& projectText = std::string()) {
    // The rule alone: a driver context would read and report every setting.
    return CEquipDriver::ConnectText(
        dataSource,
        CEquipDriver::SoftwarePasswordOf(projectText, CEquipDriver::ConfiguredCredential()));
}

// What the point generator connects with. Raises CAdoError for a name that
// the generator refuses.
inline std::string GeneratorConnectText(const std::string& dataSource) {
    return ::GeneratorConnectText(dataSource);
}

// Why a tool could not open a data source (the ODBC layer's reason), with
// where its settings live.
inline std::string CannotOpenText(const std::string& dataSource, const std::string& why) {
    return "cannot open the data source \"" + dataSource + "\": " + why +
           "; check its entry in odbc.ini (on Windows the ODBC administrator) and its driver in "
           "odbcinst.ini";
}

// No connection could even be made to try the data source with.
inline std::string NoConnectionText(const std::string& dataSource) {
    return "no database connection could be created for data source \"" + dataSource +
           "\"; check that an ODBC driver manager is installed";
}

} // namespace tool_db

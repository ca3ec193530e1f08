// Placeholder until the trace log lands.
#include "driver/equip_driver.h"

void CEquipDriver::TraceComm(const uint8_t*, int32_t, int32_t) {}

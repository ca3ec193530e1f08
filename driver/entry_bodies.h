// Bodies of the exported entry points. Each runs inside the entry point's
// module-state guard and exception barrier; all but DoSetEquipParm run under
// the driver-wide lock, which DoSetEquipParm takes itself for its lookup only.
#pragma once

#include "host_records.h"

void DoInitDrv(DrvParam* param);
void DoFreeDrv();
void DoGetYC(const char* equipNo, const char* command, const char* cmdParam, YcValue* out);
void DoGetYX(const char* equipNo, const char* command, const char* cmdParam, YxValue* out);
void DoSetEquipParm(void* parentWindow, const char* equipNo, DrvParam* param);

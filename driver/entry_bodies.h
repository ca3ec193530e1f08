// Bodies of the exported entry points. Each runs inside the entry point's
// module-state guard and exception barrier and takes the locks it needs
// itself (see CEquipDriver): InitDrv and FreeDrv run alone, point reads side
// by side with one call per line at a time, SetEquipParm only its lookup
// inside the driver's gate.
#pragma once

#include "host_records.h"

#include <string>

void DoInitDrv(DrvParam* param);
void DoFreeDrv();
void DoGetYC(const char* equipNo, const char* command, const char* cmdParam, YcValue* out);
void DoGetYX(const char* equipNo, const char* command, const char* cmdParam, YxValue* out);
void DoSetEquipParm(void* parentWindow, const char* equipNo, DrvParam* param);

// The project text of the host's message block, read within the block's
// area; empty without a block.
std::string ProjectText(const DrvParam* param);

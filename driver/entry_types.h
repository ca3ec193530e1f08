// The exported entry points as the host calls them: the function types that
// the host, its stand-ins and the tests resolve by name. The library's own
// definitions are checked against these.
#pragma once

#include "host_records.h"

#include <cstdint>

using InitDrvFn = DrvParam*(ZORWEX_API*)(uint32_t, DrvParam*);
using InitializeFn = int32_t(ZORWEX_API*)(uint32_t, uint32_t);
using SetEquipParmFn = DrvParam*(ZORWEX_API*)(void*, const char*, DrvParam*);
using GetYCFn = YcValue*(ZORWEX_API*)(const char*, const char*, const char*, YcValue*);
using GetYXFn = YxValue*(ZORWEX_API*)(const char*, const char*, const char*, YxValue*);
using FreeDrvFn = int32_t(ZORWEX_API*)(void);

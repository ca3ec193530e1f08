// The six exported entry points. Each one keeps every exception inside the
// library, switches the module state (all but the point reads, which use no
// resource of the module) and hands the work to its body.
#include "entry_bodies.h"
#include "entry_types.h"
#include "equip_driver.h"
#include "host_records.h"
#include "module_state.h"

#include <type_traits>

#if defined(_WIN32)
#define ZORWEX_EXPORT // exported by name and ordinal through ZORWEX.def
#else
#define ZORWEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Runs body under the module-state switch; an exception is swallowed here so
// that it never unwinds into the host.
template <typename Body> void Guarded(Body&& body) noexcept {
    try {
        ModuleStateGuard state;
        body();
    } catch (...) {
    }
}

// The same for the point reads, without the switch: they load no resource of
// the module (the dialog is the only user; an operator notice shows its text
// without one), and the switch is a thread-local lookup each way on every
// read, the hottest path the host has. The caller's state is untouched.
template <typename Body> void GuardedRead(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

} // namespace

extern "C" {

ZORWEX_EXPORT DrvParam* ZORWEX_API InitDrv(uint32_t /*unused*/, DrvParam* param) {
    if (param) param->result = kInitFailed;
    Guarded([&] { DoInitDrv(param); });
    return param;
}

ZORWEX_EXPORT int32_t ZORWEX_API Initialize(uint32_t /*unused*/, uint32_t /*unused*/) {
    Guarded([] {});
    return 1;
}

ZORWEX_EXPORT DrvParam* ZORWEX_API SetEquipParm(void* parent, const char* equipNo,
                                                DrvParam* param) {
    if (param) param->result = kParmFailed;
    Guarded([&] { DoSetEquipParm(parent, equipNo, param); });
    return param;
}

ZORWEX_EXPORT YcValue* ZORWEX_API GetYC(const char* equipNo, const char* command,
                                        const char* cmdParam, YcValue* out) {
    if (out) out->status = kStatusNoValue; // also the answer if the body throws
    GuardedRead([&] { DoGetYC(equipNo, command, cmdParam, out); });
    return out;
}

ZORWEX_EXPORT YxValue* ZORWEX_API GetYX(const char* equipNo, const char* command,
                                        const char* cmdParam, YxValue* out) {
    if (out) out->status = kStatusNoValue;
    GuardedRead([&] { DoGetYX(equipNo, command, cmdParam, out); });
    return out;
}

ZORWEX_EXPORT int32_t ZORWEX_API FreeDrv(void) {
    Guarded([] { DoFreeDrv(); });
    return 0;
}

} // extern "C"

static_assert(std::is_same<decltype(&InitDrv), InitDrvFn>::value, "InitDrv's type");
static_assert(std::is_same<decltype(&Initialize), InitializeFn>::value, "Initialize's type");
static_assert(std::is_same<decltype(&SetEquipParm), SetEquipParmFn>::value, "SetEquipParm's type");
static_assert(std::is_same<decltype(&GetYC), GetYCFn>::value, "GetYC's type");
static_assert(std::is_same<decltype(&GetYX), GetYXFn>::value, "GetYX's type");
static_assert(std::is_same<decltype(&FreeDrv), FreeDrvFn>::value, "FreeDrv's type");

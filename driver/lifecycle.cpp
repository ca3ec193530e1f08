// Bodies of InitDrv and FreeDrv, the driver's only exclusive operations, and
// the project text that the host hands with its message block.
#include "entry_bodies.h"
#include "equip_driver.h"
#include "host_records.h"
#include "thread_slot.h"

#include <cstring>
#include <string>

namespace {

constexpr char kInitFailedMessage[] = "初始化动态库QUELLAN.DLL时出错！无法装载设备信息！";

} // namespace

std::string ProjectText(const DrvParam* param) {
    if (param == nullptr || param->msgBlock == nullptr || param->msgBlock->text == nullptr)
        return std::string();
    // Read only within the host's area, whose size the block states: the
    // host need not end the text inside it.
    const DrvMsgBlock& block = *param->msgBlock;
    const size_t area = static_cast<size_t>(block.capacity) * kDrvMsgSlotSize;
    return std::string(block.text, strnlen(block.text, area));
}

void DoInitDrv(DrvParam* param) {
    CEquipDriver& driver = TheDriver();
    // Alone: calls in flight finish first, calls that arrive wait.
    const GateExclusive alone(driver.Gate());
    // Copied before the first message overwrites it.
    driver.ParseProjectInfo(ProjectText(param).c_str());
    if (param != nullptr && param->msgBlock != nullptr) param->msgBlock->count = 0;
    if (param != nullptr) param->result = kInitFailed;

    if (!driver.LoadEquipList(LoadMode::Full)) {
        PutDrvMessage(param, kInitFailedMessage);
        return;
    }
    if (driver.OpenAllPorts(param) == 1 && param != nullptr) param->result = kInitOk;
    ReportRuntimeTracking();
}

void DoFreeDrv() {
    CEquipDriver& driver = TheDriver();
    // Alone, without sitting out a silent line: the exchanges in flight are
    // cancelled (their calls answer status 0, no failure of the UPS, unless
    // their answer had arrived whole) and the calls leave before anything is
    // closed or freed.
    const GateExclusive alone(driver.Gate(), [&driver] { driver.CancelExchanges(); });
    driver.CloseAllPorts();
    driver.FreeAll();
    // Before the host unloads the library, while a log line is still safe.
    ReportRuntimeTracking();
}

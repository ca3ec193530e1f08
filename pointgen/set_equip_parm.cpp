// Placeholder until the parameter dialog lands: the dialog never opens.
#include "driver/entry_bodies.h"

void DoSetEquipParm(void*, const char*, DrvParam* param) {
    if (param) param->result = kParmFailed;
}

// Placeholder until the read path lands: every read answers "no value".
#include "acquisition/equip.h"
#include "driver/entry_bodies.h"

bool CEquip::SendRequest() { return false; }
bool CEquip::ReadResponse() { return false; }

void DoGetYC(const char*, const char*, const char*, YcValue*) {}
void DoGetYX(const char*, const char*, const char*, YxValue*) {}

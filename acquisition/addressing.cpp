// Placeholder until point addressing lands.
#include "acquisition/equip.h"

uint8_t CEquip::HexPairToByte(char, char) { return 0; }
bool CEquip::ParseCmdParam(const char*, PointParam&) const { return true; }
int32_t CEquip::ReadLittleEndian(const uint8_t*, int32_t, int32_t) { return 0; }
std::optional<double> CEquip::GetYcValue() const { return std::nullopt; }
std::optional<int32_t> CEquip::GetYxValue() const { return std::nullopt; }

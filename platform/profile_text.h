// Reading profile-file text the way the Windows profile functions read it;
// shared by the platforms that have no such functions, and by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Finds key in section of the profile text content. Sections and keys match
// without regard to ASCII case; the first matching section and key win.
// The value has its surrounding blanks and one pair of enclosing quotes
// removed. False when the section or the key is missing.
bool FindProfileValue(const std::string& content, const char* section, const char* key,
                      std::string& value);

// The integer of a profile value: leading blanks, an optional sign, an
// optional 0x/0o/0b base prefix, then digits up to the first other
// character, modulo 2^32; no digits gives 0. An empty value gives def.
int32_t ProfileValueToInt(const std::string& value, int32_t def);

// True when ProfileValueToInt finds digits in value: a value such as "yes"
// reads as 0 without saying so, which is worth telling the user.
bool ProfileValueIsNumber(const std::string& value);

// One key of a profile text as the lookups above find it: the section's and
// the key's names as written, and the value as FindProfileValue gives it.
struct ProfileEntry {
    std::string section, key, value;
};

// Every key that a lookup can find, in file order: of a section written
// twice only the first counts, of a key written twice in it only the first.
std::vector<ProfileEntry> ListProfileEntries(const std::string& content);

// The driver's profile file "Module.ini". On Windows it is the system's
// profile file of that name (in the Windows directory); elsewhere the file
// named by the environment variable MODULE_INI, else /etc/Module.ini.
// Sections and keys match without regard to case.
#pragma once

#include <cstdint>
#include <string>

// The integer value of key in section, read as the Windows profile functions
// read it; def when the file, the section or the key is missing.
int32_t ProfileInt(const char* section, const char* key, int32_t def);

// The text value of key in section, without surrounding blanks; def when the
// file, the section or the key is missing.
std::string ProfileString(const char* section, const char* key, const std::string& def);

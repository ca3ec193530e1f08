// The driver's profile file "Module.ini". On Windows it is the system's
// profile file of that name (in the Windows directory); elsewhere the file
// named by the environment variable MODULE_INI, else /etc/Module.ini.
// Sections and keys match without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The integer value of key in section, read as the Windows profile functions
// read it; def when the file, the section or the key is missing.
int32_t ProfileInt(const char* section, const char* key, int32_t def);

// The text value of key in section, without surrounding blanks; def when the
// file, the section or the key is missing.
std::string ProfileString(const char* section, const char* key, const std::string& def);

// The file the reads above use, and whether the user named it (MODULE_INI)
// rather than leaving it to the platform's default place.
std::string ProfileFilePath();
bool ProfileFileNamed();

// The whole profile file as the reads see it; false with the system's error
// code when it cannot be read (0 when it is no regular file).
bool ReadProfileText(std::string& content, uint32_t& error);

// While one lives on a thread, that thread's profile reads answer from a
// single reading of the file, so that a run of lookups (the port names of a
// start-up) reads it once rather than once per lookup. Batches may nest: the
// outermost one reads. Where the system keeps the file cached itself, this
// changes nothing.
class ProfileReadBatch {
  public:
    ProfileReadBatch();
    ~ProfileReadBatch();
    ProfileReadBatch(const ProfileReadBatch&) = delete;
    ProfileReadBatch& operator=(const ProfileReadBatch&) = delete;

  private:
    bool m_outermost = false;
    std::string m_content;
};

// The rules of the settings we add to the file, beyond what the Windows
// profile functions do: a value is read without surrounding blanks and
// without a trailing ";" comment.
std::string SettingText(const std::string& value);
// A whole number of at most max, from a value of decimal digits (read as
// SettingText reads it); none otherwise.
std::optional<uint32_t> SettingNumber(const std::string& value, uint32_t max);

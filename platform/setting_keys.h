// Every Module.ini key the driver reads, once: the driver reads its settings
// through these lines, zorwex-host --check walks them, and the manual's
// settings table (docs/settings.md) is tested against them. A key added here
// is read, checked and documented in one change.
#pragma once

#include <cstdint>

// How the driver turns a key's text into a value.
enum class SettingKind {
    ProfileInteger, // as the profile functions read integers: the host's own keys
    Number,         // the driver's rule: a whole number min..max, perhaps with a ';' comment
    Secret,         // any text; never shown
    DevicePath,     // a port name's device: an absolute path
    Exchange,       // every key of the exchange parser, in the section and its port sections
    Folder,         // a folder the driver writes into; empty: none
};

struct SettingKey {
    const char* section; // where the driver looks first
    const char* earlier; // the older name it reads too, or nullptr
    const char* key;     // "*": any key (a port name, the exchange parser's keys)
    SettingKind kind;
    uint32_t min, max;     // for a Number
    const char* byDefault; // what an unset key means
    const char* meaning;   // one line; the check ends its line about a bad value with it
    const char* unit;      // a Number's unit in a refusal: "" or " of seconds"
    const char* refused;   // what the driver does instead, as its system-log line says
};

// Up to 4 GB: the trace's size is compared in bytes.
constexpr uint32_t kMaxTraceSizeKB = 4194303;

// [ZORWEX DATABASE] LoginTimeout and QueryTimeout, in seconds, as the polls'
// reloads take them. A server on the site's network answers a connect and
// the read of the equip table in well under a second; 15 s each covers one
// that is restarting or a slow link with its TCP retransmissions, and keeps
// a poll of an unknown number from holding the host's polling thread for
// more than 30 s. 0: no limit. InitDrv's own load takes them only where the
// site sets them: the host waits for its start, however long a database
// that is slow but alive (a file locked by a compaction, a server that
// restarts) takes.
constexpr uint32_t kDefaultDatabaseTimeoutS = 15;
constexpr uint32_t kMaxDatabaseTimeoutS = 3600;

constexpr uint32_t kDefaultMetricsIntervalS = 10;
constexpr uint32_t kMinMetricsIntervalS = 1;
constexpr uint32_t kMaxMetricsIntervalS = 3600;

// The database's refusal names both of its defaults.
inline constexpr char kDatabaseRefused[] =
    "the default is used (15 s for a poll's reload, no limit for InitDrv's load)";

// One key a block: section, earlier name, key, kind, min, max; default;
// meaning; unit; what a refused value leaves.
// clang-format off
inline constexpr SettingKey kHadLogKey{
    "LOGFILE", nullptr, "HadLog", SettingKind::ProfileInteger, 0, 0,
    "0",
    "1 traces every frame",
    "",
    "no frame is traced (1 traces every frame)"};
inline constexpr SettingKey kHexLogKey{
    "LOGFILE", nullptr, "HexLog", SettingKind::ProfileInteger, 0, 0,
    "0",
    "1 shows the trace's bytes as hexadecimal pairs",
    "",
    "the trace shows bytes as characters (1: as hexadecimal pairs)"};
inline constexpr SettingKey kMaxSizeKBKey{
    "ZORWEX LOGFILE", "LOGFILE", "MaxSizeKB", SettingKind::Number, 0, kMaxTraceSizeKB,
    "0 (no limit)",
    "the trace file's size in KB before it starts anew, 0 for no limit",
    "",
    "the value is ignored and the trace file grows without a limit"};
inline constexpr SettingKey kCredentialKey{
    "ZORWEX DATABASE", "DATABASE", "Credential", SettingKind::Secret, 0, 0,
    "the build's default",
    "appended to the data source's connection text; never logged or shown",
    "",
    ""};
inline constexpr SettingKey kLoginTimeoutKey{
    "ZORWEX DATABASE", "DATABASE", "LoginTimeout", SettingKind::Number, 0, kMaxDatabaseTimeoutS,
    "15 s for a poll's reload; none for InitDrv's load",
    "seconds a poll's reload (and, once set, InitDrv's load) waits for the database's login, "
    "0 for no limit",
    " of seconds",
    kDatabaseRefused};
inline constexpr SettingKey kQueryTimeoutKey{
    "ZORWEX DATABASE", "DATABASE", "QueryTimeout", SettingKind::Number, 0, kMaxDatabaseTimeoutS,
    "15 s for a poll's reload; none for InitDrv's load",
    "seconds a poll's reload (and, once set, InitDrv's load) waits for the equip table's query, "
    "0 for no limit",
    " of seconds",
    kDatabaseRefused};
inline constexpr SettingKey kPortsKey{
    "ZORWEX PORTS", "PORTS", "*", SettingKind::DevicePath, 0, 0,
    "the port name's own device",
    "the device of a port name",
    "",
    ""};
inline constexpr SettingKey kExchangeKey{
    "ZORWEX EXCHANGE", "EXCHANGE", "*", SettingKind::Exchange, 0, 0,
    "the historical exchange",
    "opt-in settings of the exchange, for every port and per port",
    "",
    ""};
inline constexpr SettingKey kMetricsFolderKey{
    "ZORWEX METRICS", nullptr, "Folder", SettingKind::Folder, 0, 0,
    "none (no file)",
    "the metrics file's folder",
    "",
    ""};
inline constexpr SettingKey kMetricsIntervalKey{
    "ZORWEX METRICS", nullptr, "Interval", SettingKind::Number,
    kMinMetricsIntervalS, kMaxMetricsIntervalS,
    "10 s",
    "the least seconds between two metrics files",
    " of seconds",
    "the metrics file is written every 10 s"};
// clang-format on

inline constexpr const SettingKey* kSettingKeys[] = {
    &kHadLogKey,       &kHexLogKey, &kMaxSizeKBKey, &kCredentialKey,    &kLoginTimeoutKey,
    &kQueryTimeoutKey, &kPortsKey,  &kExchangeKey,  &kMetricsFolderKey, &kMetricsIntervalKey,
};

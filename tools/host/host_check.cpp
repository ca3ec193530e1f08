// The configuration check. Every value is read the way the driver reads it:
// Module.ini through the profile reader, the exchange keys through the
// exchange parser, device paths through the port mapping, the equip rows
// through the driver's own recordset and its "drv = ?" selection, the ports
// through the serial device of the driver's build, a probe through the read
// path itself. A rule written here is a rule about what those give.
#include "tools/host/host_check.h"

#include "cancel_signal.h"
#include "com_port.h"
#include "command_codes.h"
#include "connections.h"
#include "equip.h"
#include "equip_driver.h"
#include "equip_recordset.h"
#include "exchange_settings.h"
#include "gbk_text.h"
#include "metrics.h"
#include "number_text.h"
#include "point_read.h"
#include "profile.h"
#include "profile_text.h"
#include "serial_device.h"
#include "setting_keys.h"
#include "system_log.h"
#include "tool_platform.h"
#include "tools/host/host_points.h"
#include "ups_model.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace host {

namespace {

// One line per problem, each saying what to do; notes say what was not
// checked and count for nothing.
class Report {
  public:
    void Error(const std::string& text) { Line("error", text, m_errors); }
    void Warning(const std::string& text) { Line("warning", text, m_warnings); }
    // The throwaway counter lets a note use the same printing path while leaving the totals, and
    // so the exit code, untouched.
    void Note(const std::string& text) {
        int none = 0;
        Line("note", text, none);
    }

    // The result is meant as the process exit code: any error gives 1, warnings alone give 3, and
    // a run with at most notes gives 0. With 0 errors and 2 warnings it returns 3; one error more
    // turns that into 1.
    int Finish() const {
        std::printf("check: %d error(s), %d warning(s)\n", m_errors, m_warnings);
        std::fflush(stdout);
        if (m_errors > 0) return 1;
        return m_warnings > 0 ? 3 : 0;
    }

  private:
    // The counter comes in by reference, so one static function serves all three levels. Each line
    // is flushed as it is printed, so the findings so far stay visible while a slow port open or a
    // probe is still waiting.
    static void Line(const char* level, const std::string& text, int& count) {
        ++count;
        std::printf("%s: %s\n", level, text.c_str());
        std::fflush(stdout);
    }
    int m_errors = 0;
    int m_warnings = 0;
};

// Row and profile texts stay in GBK bytes while they are compared and are converted only when they
// go into a message. Converting earlier would make the keys and port names here differ from the
// bytes the driver compares.
std::string Utf8(const std::string& gbk) {
    return GbkToUtf8(gbk);
}

std::string Quoted(const std::string& gbk) {
    return "\"" + Utf8(gbk) + "\"";
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return UpperCaseAscii(a) == UpperCaseAscii(b);
}

// --- Module.ini ---

// [LOGFILE] belongs to the host's other modules as well: only the keys of
// this driver are looked at there.
bool SharedSection(const std::string& section) {
    // CheckProfile uses this to stay silent about unknown keys of the section. Keys that do match
    // a rule there are checked like those of other sections.
    return SameNoCase(section, "LOGFILE");
}

bool OwnSectionName(const std::string& section) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It accepts more than the real section names on purpose of the caller: "ZORWEX EXCHNGE"
    // passes here, matches no rule and is therefore reported as a misspelt section.
    return UpperCaseAscii(section).rfind("ZORWEX", 0) == 0;
}

// The port a section "<base> <port>" names, if the section is one.
bool PortSectionOf(const std::string& section, const char* base, std::string& port) {
    // The blank belongs to the prefix, and the section must be longer than it, so a name that ends
    // right after the blank is no port section. For the base "ZORWEX EXCHANGE", the section
    // "zorwex exchange COM1" gives the port "COM1". The port keeps its letter case, which
    // CheckPorts relies on.
    const std::string prefix = std::string(base) + " ";
    if (section.size() <= prefix.size() || !SameNoCase(section.substr(0, prefix.size()), prefix))
        return false;
    port = section.substr(prefix.size());
    return true;
}

// One way in which a section fits a rule. The rule pointer refers to the entry of the settings
// table itself, not to a copy, and the port stays empty when the section carries no port name.
struct SectionMatch {
    const SettingKey* rule = nullptr;
    bool alias = false;
    std::string port; // for a port's exchange section
};

// The rules whose section (or alias) is this one, for key.
std::vector<SectionMatch> RulesFor(const std::string& section) {
    // A section usually fits several rules, one for each of its keys, so all matches are returned
    // and the caller picks the one for its key. An empty result means that the driver reads
    // nothing from the section.
    std::vector<SectionMatch> found;
    for (const SettingKey* key : kSettingKeys) {
        const SettingKey& rule = *key;
        // The first pass compares with the current section name, the second with the earlier one.
        // A rule without an earlier name has a null pointer there, which must be skipped before it
        // is compared.
        for (int alias = 0; alias < 2; ++alias) {
            const char* name = alias ? rule.earlier : rule.section;
            if (name == nullptr) continue;
            SectionMatch m;
            m.rule = &rule;
            m.alias = alias == 1;
            if (SameNoCase(section, name) ||
                (rule.kind == SettingKind::Exchange && PortSectionOf(section, name, m.port)))
                found.push_back(m);
        }
    }
    return found;
}

// What CheckProfile finds but cannot judge yet, because it takes the equip rows to decide.
// RunCheck hands it on to CheckPorts once the rows are read.
struct ProfileFacts {
    bool readable = false;
    std::vector<std::string> exchangePorts; // ports that have sections of their own
    // [PORTS] entries that [ZORWEX PORTS] does not override: whether the
    // driver reads one depends on the ports its rows name.
    std::vector<ProfileEntry> earlierPorts;
};

// When the driver stops reading the earlier section names.
constexpr const char* kEarlierNamesUntil = "version 2.0";

// The section, in upper case, and the key that a setting of its own name
// is found under: "ZORWEX EXCHANGE COM1|REPLYTIMEOUT".
std::string SettingId(const std::string& section, const std::string& key) {
    // Both parts are folded to upper case so that a lookup in a set ignores letter case, as
    // SameNoCase does. Each lookup must build its text here too, or an own setting would be missed
    // and the earlier one reported as in use.
    return UpperCaseAscii(section) + "|" + UpperCaseAscii(key);
}

// A key of an earlier section name that the driver reads: a section the
// host's other modules may own, so the value may be theirs.
std::string EarlierPlaceText(const std::string& where, const std::string& own,
                             const std::string& key) {
    // The three texts go into the message as they are, so the caller passes them already converted
    // to UTF-8.
    return where + ": the driver reads this key of an earlier name of its section, which the " +
           "host's other modules may own, because [" + own + "] does not set it (the earlier " +
           "names are read until " + kEarlierNamesUntil +
           "); if it is this driver's, move it to [" + own + "]; if it is another module's, set " +
           key + " under [" + own + "] as well, which the driver then reads instead";
}

// The exchange keys of one section through the driver's parser: its refusals
// become warnings, and the keys it asks for are the ones it knows.
void CheckExchangeSection(Report& report, const std::string& section,
                          const std::vector<ProfileEntry>& entries) {
    // The lookup passed to the parser records each key it is asked for, found or not. That makes
    // the parser itself the list of known keys, so a key added there needs no change here. The set
    // is complete only after the parser returns, hence the search for unknown keys comes last.
    std::set<std::string> asked;
    ParseExchangeKeys(
        section,
        [&](const char* key) -> std::optional<std::string> {
            asked.insert(UpperCaseAscii(key));
            // When a key stands twice in the section, the first entry in the list is the value
            // handed to the parser.
            for (const ProfileEntry& e : entries)
                if (SameNoCase(e.section, section) && SameNoCase(e.key, key)) return e.value;
            // No value tells the parser that the key is absent, which is different from a key that
            // is present with an empty value.
            return std::nullopt;
        },
        [&](const std::string& line) { report.Warning(Utf8(line)); });
    std::string known;
    // The set is sorted and free of duplicates, so the warning lists the keys alphabetically, each
    // once.
    for (const std::string& k : asked)
        known += (known.empty() ? "" : ", ") + k;
    for (const ProfileEntry& e : entries)
        if (SameNoCase(e.section, section) && !asked.count(UpperCaseAscii(e.key)))
            report.Warning("Module.ini [" + Utf8(section) + "] " + Utf8(e.key) +
                           ": the driver reads no such key, so it changes nothing; the keys of "
                           "this section are (in any letter case) " +
                           known);
}

void CheckDevicePath(Report& report, const std::string& where, const std::string& value) {
    // The rule holds only where paths are separated by '/'; elsewhere a name such as COM3 is a
    // proper device. The test for an empty value must come first, since the next one looks at the
    // first character.
    if (PathSeparator() == '/' && (value.empty() || value[0] != '/'))
        report.Warning(where + "=" + Utf8(value) + ": not an absolute device path; write " +
                       "the device, e.g. /dev/ttyUSB0 or a udev name under /dev");
}

// Goes over the entries twice: first to learn which settings the driver's own sections hold, then
// to judge each entry. Exchange sections are only collected on the way and parsed at the end,
// since the parser needs a section's keys together. Facts that depend on the equip rows are
// returned instead of reported.
ProfileFacts CheckProfile(Report& report) {
    ProfileFacts facts;
    const std::string path = ProfileFilePath();
    std::string content;
    uint32_t error = 0;
    if (!ReadProfileText(content, error)) {
        // A file that was named explicitly must be readable, so even its absence is an error. A
        // missing file at the default place is normal and is left to NoteAbsentProfile. An error
        // code of 0 comes with a path that is no regular file, so there is no system text to show.
        if (ProfileFileNamed())
            report.Error("Module.ini: MODULE_INI names " + path + ", which cannot be read (" +
                         (error ? SystemErrorText(error) : std::string("not a regular file")) +
                         "): the driver runs with every default; correct MODULE_INI or let the "
                         "driver's user read the file");
        else if (error != 0 && error != 2) // ENOENT, ERROR_FILE_NOT_FOUND: just the defaults
            report.Error("Module.ini: " + path + " cannot be read (" + SystemErrorText(error) +
                         "): the driver runs with every default; let the driver's user read it");
        return facts;
    }
    facts.readable = true;
    const std::vector<ProfileEntry> entries = ListProfileEntries(content);
    // The keys that the driver's own sections set: an earlier name's key of
    // the same place is not read.
    std::set<std::string> setOwn;
    // This pass has to finish before the entries are judged, because an own section may stand
    // below the section with the earlier name. Deciding in one pass would make the result depend
    // on the order within the file.
    for (const ProfileEntry& e : entries)
        for (const SectionMatch& m : RulesFor(e.section))
            if (!m.alias && OwnSectionName(e.section)) setOwn.insert(SettingId(e.section, e.key));
    std::set<std::string> exchangeSections;
    for (const ProfileEntry& e : entries) {
        const std::vector<SectionMatch> rules = RulesFor(e.section);
        const std::string where = "Module.ini [" + Utf8(e.section) + "] " + Utf8(e.key);
        // A section that fits no rule belongs to some other module unless its name starts like one
        // of this driver's; only then is it worth a warning.
        if (rules.empty()) {
            if (OwnSectionName(e.section))
                report.Warning(where + ": the driver reads no section [" + Utf8(e.section) +
                               "], so it changes nothing; check the section's name");
            continue;
        }
        // An exchange rule and a rule with the key "*" accept any key, the others just their own.
        // The loop does not stop at a match, so the last fitting rule counts. The pointer refers
        // into rules and is good for this entry only.
        const SectionMatch* match = nullptr;
        for (const SectionMatch& m : rules)
            if (m.rule->kind == SettingKind::Exchange || std::string(m.rule->key) == "*" ||
                SameNoCase(m.rule->key, e.key))
                match = &m;
        if (match == nullptr) {
            if (!SharedSection(e.section))
                report.Warning(where + ": the driver reads no such key, so it changes nothing");
            continue;
        }
        const SettingKey& rule = *match->rule;
        // From here on the entry stands under an earlier section name. Three outcomes are
        // possible: an own setting replaces it (a note), it is a device path to be judged later,
        // or the driver does read it (an error).
        if (match->alias) {
            // Rebuilds the name the section should have, with the port if there is one: the rule's
            // section "ZORWEX EXCHANGE" and the port "COM1" give "ZORWEX EXCHANGE COM1". This is
            // the form in which setOwn holds it, apart from letter case.
            const std::string own =
                std::string(rule.section) + (match->port.empty() ? "" : " " + match->port);
            // The driver does not use this value, so it is not checked any further; a complaint
            // about its content would send the reader to the wrong place.
            if (setOwn.count(SettingId(own, e.key))) {
                report.Note(where + ": not read by this driver, which takes [" + Utf8(own) + "] " +
                            Utf8(e.key) + " instead");
                continue;
            }
            // Whether this entry matters depends on the ports that the equip rows name, and those
            // are not read yet. CheckPorts takes it up.
            if (rule.kind == SettingKind::DevicePath) {
                facts.earlierPorts.push_back(e);
                continue;
            }
            // There is no jump to the next entry after this error: the driver uses the value, so
            // it goes through the same checks below as one in the proper section.
            report.Error(EarlierPlaceText(where, Utf8(own), Utf8(e.key)));
        }
        // A single exchange key is not judged here. The section is remembered for
        // CheckExchangeSection, and its port for the comparison with the equip rows in CheckPorts.
        if (rule.kind == SettingKind::Exchange) {
            exchangeSections.insert(e.section);
            if (!match->port.empty()) facts.exchangePorts.push_back(match->port);
            continue;
        }
        switch (rule.kind) {
        case SettingKind::ProfileInteger:
            // An empty value passes without a warning; only a text that is present and not numeric
            // is reported.
            if (!e.value.empty() && !ProfileValueIsNumber(e.value))
                report.Warning(where + "=" + Utf8(e.value) +
                               ": not a number, so the driver reads " + "it as 0; write 0 or 1 (" +
                               rule.meaning + ")");
            break;
        case SettingKind::Number: {
            // The conversion knows the upper limit only, so the lower one is compared here. The
            // test for a missing result comes before the dereference and must stay there. With
            // limits of 10 and 500, 600 is refused by the conversion and 5 by the comparison.
            const std::optional<uint32_t> n = SettingNumber(e.value, rule.max);
            if (!e.value.empty() && (!n || *n < rule.min))
                report.Warning(where + "=" + Utf8(e.value) + ": not a whole number from " +
                               std::to_string(rule.min) + " to " + std::to_string(rule.max) +
                               ", so the driver ignores it; write " + rule.meaning);
            break;
        }
        case SettingKind::DevicePath:
            CheckDevicePath(report, where, e.value);
            break;
        case SettingKind::Folder: {
            // An empty folder is not tested. For any other, the reason filled in by
            // DirectoryWritable continues the sentence that starts with "the folder", so the two
            // texts have to fit together.
            const std::string folder = SettingText(e.value);
            std::string why;
            if (!folder.empty() && !DirectoryWritable(folder, why))
                report.Warning(where + "=" + Utf8(e.value) + ": the folder " + why +
                               ", so the driver writes no metrics file (one system-log line "
                               "says so); create it for the driver's user or correct the path");
            break;
        }
        // A secret gets no check of its value, and no message in this function prints it. Exchange
        // entries have left the loop body above; their label keeps the switch complete.
        case SettingKind::Secret:
        case SettingKind::Exchange:
            break;
        }
    }
    // Runs after the loop so that each collected section is parsed once, not once for each of its
    // keys.
    for (const std::string& section : exchangeSections)
        CheckExchangeSection(report, section, entries);
    return facts;
}

// Whether the profile file is missing, as opposed to unreadable.
bool ProfileAbsent() {
    // Reads the file again just for its error code; the content is dropped. A file that exists but
    // cannot be read gives another code and therefore does not count as absent.
    std::string content;
    uint32_t error = 0;
    // ENOENT, ERROR_FILE_NOT_FOUND; ERROR_PATH_NOT_FOUND for a missing folder.
    return !ReadProfileText(content, error) && (error == 2 || error == 3);
}

// The file the driver reads, marked when it is not there, so that the first
// line never names a file as if its settings were used.
std::string ProfileHeadline() {
    return ProfileFilePath() + (ProfileAbsent() ? " (absent)" : "");
}

void NoteAbsentProfile(Report& report) {
    // A file that MODULE_INI names and that is missing is an error of its own.
    if (ProfileFileNamed() || !ProfileAbsent()) return;
    // The serial mapping is mentioned only where paths use '/': there COM1 stands for /dev/ttyS0
    // and COM2 for /dev/ttyS1.
    report.Note("Module.ini: " + ProfileFilePath() +
                " is absent, so the driver runs with every setting at its default (no trace, no "
                "metrics file" +
                (PathSeparator() == '/' ? ", COMn is /dev/ttyS(n-1)" : "") +
                "); install one if the site needs any of them");
}

// --- the equip rows ---

// The number the driver finds a row by: the leading number of its equip_no.
int32_t NumberOf(const EquipRow& r) {
    // Different texts can give the same number, such as "5" and "05". RunCheck looks for that, and
    // for this reason messages quote the text of equip_no and not just the number.
    return LeadingDecimal(r.equipNo.c_str());
}

bool IsUpperHexPair(const std::string& text, size_t at) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // The length is tested first, so neither index can pass the end of the text. Lower case fails:
    // "0A" is a pair, "0a" is not.
    return text.size() >= at + 2 && hex(text[at]) && hex(text[at + 1]);
}

// A parity text the port reads as it seems meant: one that selects a parity,
// or a usual way of writing none.
bool KnownParityText(const std::string& text) {
    // ParityFromText gives None both for a deliberate "no parity" and for a text it does not know.
    // The usual ways of writing none are therefore listed here, so that "F" passes while an
    // unknown text such as "X" gets a warning.
    return ParityFromText(text) != Parity::None || text == "F" || text == "N" || text.empty();
}

// Looks at one row alone, without opening anything. Values that keep the port shut or make reads
// miss their UPS are errors; values that the driver replaces or ignores are mostly warnings.
// Comparing rows with each other is left to RunCheck and CheckPorts.
void CheckRow(Report& report, const EquipRow& r) {
    const std::string where = "equip row " + Quoted(r.equipNo);
    if (r.equipId.size() < 2 || !IsUpperHexPair(r.equipId, 0))
        report.Error(where + ": equip_id " + Quoted(r.equipId) +
                     " is not two hexadecimal digits in upper case (00 to FF), so its reads " +
                     "address no UPS (status 0) or the wrong one; write the UPS's bus address, " +
                     "e.g. 01");
    else if (r.equipId.size() > 2)
        report.Warning(where + ": equip_id " + Quoted(r.equipId) + " is longer than two digits; " +
                       "the driver uses " + Quoted(r.equipId.substr(0, 2)) + " only");
    if (r.comAdr.empty()) report.Error(where + ": com_adr is empty; write the port, e.g. COM1");
    // CheckPorts passes over a port whose rate or data bits fail these same limits, because the
    // row has been named here. If a limit changes in one place, it must change in the other, or a
    // fault is reported twice or not at all.
    if (r.baud <= 0)
        report.Error(where + ": baud " + std::to_string(r.baud) +
                     " is no line rate, so the port does not open; write e.g. 9600");
    if (r.dataBit < 5 || r.dataBit > 8)
        report.Error(where + ": data_bit " + std::to_string(r.dataBit) +
                     " is not 5 to 8, so the port does not open; write 8");
    if (r.stopBit != 1 && r.stopBit != 2)
        report.Warning(where + ": stop_bit " + std::to_string(r.stopBit) +
                       " is neither 1 nor 2, so the device keeps whatever it had; write 1");
    if (!KnownParityText(r.parity))
        report.Warning(where + ": parity " + Quoted(r.parity) + " is none of T, E, M, B (or " +
                       Utf8("奇校验, 偶校验, 标记, 空格") +
                       "), so the line runs without parity; write F for none");
    // Both ends are warnings because the port still works, with 0 or with the maximum in place of
    // the value.
    if (r.timeOut < 0)
        report.Warning(where + ": time_out " + std::to_string(r.timeOut) +
                       " is negative and counts as 0; write e.g. 100");
    else if (r.timeOut > kMaxReadTimeOutMs)
        report.Warning(where + ": time_out " + std::to_string(r.timeOut) +
                       " ms is above the maximum of " + std::to_string(kMaxReadTimeOutMs) +
                       " ms, which the port uses instead");
}

// The rates of the serial lines that UPSs speak. A pseudo-terminal takes
// any rate and a USB adapter most, so a typo (960) opens the port and
// passes every other check, and only the silence of the UPS shows it.
constexpr int32_t kUpsLineRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

void CheckLineRate(Report& report, const EquipRow& r) {
    // Leaving here avoids a second message for a row that CheckRow already names as an error.
    if (r.baud <= 0) return; // no line rate at all: named with the row
    std::string usual;
    int32_t meant = 0;
    for (const int32_t rate : kUpsLineRates) {
        // A rate from the list ends the function at once, so the list of usual rates and the guess
        // are complete whenever the warning is reached. For 960 the entry 9600 fits, since 960 *
        // 10 = 9600; for 96000 it fits the other way round. A rate such as 5000 fits neither way,
        // and the message then gives general advice. The products are formed in 64 bits because a
        // large baud times 10 would overflow 32.
        if (rate == r.baud) return;
        usual += (usual.empty() ? "" : ", ") + std::to_string(rate);
        // A digit too few or too many.
        if (int64_t{r.baud} * 10 == rate || r.baud == int64_t{rate} * 10) meant = rate;
    }
    report.Warning("equip row " + Quoted(r.equipNo) + ": baud " + std::to_string(r.baud) +
                   " is no rate a UPS line uses (" + usual +
                   "): the port opens at it, but the UPS does not answer; " +
                   (meant ? "write " + std::to_string(meant) + ", which is probably meant"
                          : "write the UPS's rate, 9600 for most"));
}

// --- the point tables ---

// What is wrong with a Command text as the read path reads it, or empty.
std::string CommandProblem(const std::string& command) {
    // The text goes through the read path's own parser, so a fault found here is one that a read
    // would meet. In a command such as 02_B0 the code is the pair at position 0 and the
    // sub-address the pair at position 3, after the underscore; both are tested for upper case
    // below.
    const CommandText text = ReadCommandText(command.c_str());
    switch (text.fault) {
    case CommandFault::NoCode:
    case CommandFault::UnknownCode:
        return "names no command code (" + CommandCodeList() + " first)";
    case CommandFault::NoSubAddress:
        return "lacks its module's or PDU's sub-address (02_B0, 05_C0)";
    case CommandFault::None:
        break;
    }
    // The code and the sub-address are read as hexadecimal pairs, which
    // lower-case letters and other characters silently miss.
    if (!IsUpperHexPair(command, 0) ||
        (text.row != nullptr && text.row->HasSubAddress() && !IsUpperHexPair(command, 3)))
        return "is not written in upper-case hexadecimal digits, so it names another code or "
               "address than it seems to";
    // An empty text means that the command is in order; CheckPoints tests for just that.
    return std::string();
}

// Checks one equipment in three steps: each point by itself, then the analog groups and the order
// within them, then the digital groups against the analog ones. The later steps need both lists,
// so a failed read or two empty lists end the function early.
void CheckPoints(Report& report, odbc::Connection& conn, const std::string& dsn, int equip) {
    const std::string who = "equipment " + std::to_string(equip);
    std::vector<Point> analog, digital;
    // The failure is caught here and not in RunCheck, so that one equipment with unreadable tables
    // does not end the check of the others.
    try {
        analog = tool_points::ReadPointRows(conn, dsn, true, equip);
        digital = tool_points::ReadPointRows(conn, dsn, false, equip);
    } catch (const std::exception& e) {
        report.Error(who + ": the point tables cannot be read: " + e.what());
        return;
    }
    if (analog.empty() && digital.empty()) {
        report.Warning(who + " has no points in " + kAnalogTable + " or " + kDigitalTable +
                       "; generate them with zorwex-points --equip " + std::to_string(equip));
        return;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const Point& p : pass == 0 ? analog : digital) {
            const std::string at = who + " " + (pass == 0 ? "YC " : "YX ") +
                                   std::to_string(p.number) + " " + Utf8(p.name);
            // A digital point reads the latest analog answer: its Command
            // only groups it for the poll.
            const std::string problem = pass == 0 ? CommandProblem(p.command) : std::string();
            if (!problem.empty())
                report.Error(at + ": Command " + Quoted(p.command) + " " + problem +
                             ", so it reads status 0");
            // Two underscores separate the three fields: 6_0_16 is offset 6, bit 0, width 16. A
            // text such as 6_016 has just one and is refused. The fields themselves are not
            // examined here.
            int separators = 0;
            for (char c : p.cmdParam)
                separators += c == '_';
            if (separators < 2)
                report.Error(at + ": CmdParam " + Quoted(p.cmdParam) +
                             " is not offset_bit_width, so every read of it shows the operator " +
                             Utf8("数据库配置有误!") + "; write e.g. 6_0_16");
        }
    }
    // Each group in point-number order, as the host polls: its "#" point
    // fetches the answer the others read.
    std::map<std::string, int> firstTrigger, firstPlain;
    // Each map keeps the first point number seen for a group, which is the lowest one only if the
    // rows arrive in point-number order. The maps are compared by group name, so CommandGroup has
    // to give the same text for a command with '#' and without it.
    for (const Point& p : analog) {
        const std::string group = CommandGroup(p.command);
        const bool trigger = p.command.find('#') != std::string::npos;
        auto& first = trigger ? firstTrigger : firstPlain;
        if (!first.count(group)) first[group] = p.number;
    }
    // Only groups with a plain point matter, since a '#' point fetches its own answer. If the
    // first plain point of a group is YC 3 and its first '#' point YC 5, the plain one is polled
    // too early and is reported; with the numbers the other way round nothing is said.
    for (const auto& g : firstPlain) {
        const auto t = firstTrigger.find(g.first);
        if (t == firstTrigger.end())
            report.Error(who + ": no analog point of command " + Utf8(g.first) +
                         " carries '#', so its answer is never requested: its points read "
                         "whatever the buffer for that code holds (0 if never filled; for a "
                         "02_XX or 05_XX group another module's bytes) with status 1 while the "
                         "latest exchange of another code succeeded; mark the group's first "
                         "point with '#'");
        else if (t->second > g.second)
            report.Warning(who + ": YC " + std::to_string(g.second) + " of command " +
                           Utf8(g.first) + " comes before its group's '#' point YC " +
                           std::to_string(t->second) +
                           ", so it reads the answer of the previous poll; number the '#' point "
                           "first");
    }
    // Collected in a set so that a group with many digital points gives one warning and not one
    // for each point.
    std::set<std::string> orphans;
    for (const Point& p : digital) {
        const std::string group = CommandGroup(p.command);
        if (!firstTrigger.count(group) && !firstPlain.count(group)) orphans.insert(group);
    }
    for (const std::string& g : orphans)
        report.Warning(who + ": the digital points of command " + Utf8(g) +
                       " have no analog points of that command: they read the answer of "
                       "whichever analog point the host polled last on this equipment; give them "
                       "the Command of the analog group whose answer they read");
}

// These are warnings because the templates serve to generate the point tables, not to read them:
// points that already exist keep working without their templates.
void CheckTemplates(Report& report, odbc::Connection& conn) {
    for (const char* table : kTemplateTables) {
        const tool_points::TableRows rows = tool_points::RowsOf(conn, table);
        if (rows == tool_points::TableRows::None)
            report.Warning(std::string("the template table ") + table +
                           " is empty: the point tables cannot be generated again; load "
                           "the templates");
        else if (rows == tool_points::TableRows::Unreadable)
            report.Warning(
                std::string("the template table ") + table +
                " is missing: the point tables cannot be generated again (zorwex-points, "
                "the parameter dialog); create and load it");
    }
}

// --- the ports ---

LineSettings SettingsOf(const EquipRow& r) {
    // The casts do not check anything, so callers must have sorted out a rate of 0 or less and
    // data bits outside 5 to 8. A baud of -1 would turn into 4294967295 here.
    LineSettings s;
    s.port = r.comAdr;
    s.baud = static_cast<uint32_t>(r.baud);
    s.parity = ParityFromText(r.parity);
    s.dataBits = static_cast<uint8_t>(r.dataBit);
    s.stopBits = static_cast<uint8_t>(r.stopBit);
    return s;
}

bool SameDevice(const std::string& a, const std::string& b) {
    // Windows device names compare without case; POSIX paths with.
    return PathSeparator() == '\\' ? SameNoCase(a, b) : a == b;
}

// Opens each port once with the settings of its first row, as the loader
// shares ports; true for the ports that opened.
std::set<std::string> CheckPorts(Report& report, const CheckOptions& o,
                                 const std::vector<EquipRow>& rows, const ProfileFacts& profile) {
    // Ports that open are collected by their exact com_adr, the same text by which Probe looks
    // them up. A port that was not tried or did not open is missing from the set and is not
    // probed.
    std::set<std::string> opened;
    // The pointers refer into rows, which must stay unchanged while they are in use. Texts are
    // compared exactly, so COM1 and com1 both get a place here; the next loops depend on that to
    // find such pairs.
    std::vector<const EquipRow*> first; // one row per exact com_adr text
    for (const EquipRow& r : rows) {
        bool seen = false;
        for (const EquipRow* f : first)
            seen = seen || f->comAdr == r.comAdr;
        if (!seen && !r.comAdr.empty()) first.push_back(&r);
    }
    // Declared before the device that is made with it, so that it is destroyed after the device.
    CancelSignal cancel;
    std::unique_ptr<SerialDevice> device = MakeSerialDevice(cancel);
    for (size_t i = 0; i < first.size(); ++i) {
        // Going up to i alone compares each pair once and puts the earlier row first in the
        // message.
        for (size_t k = 0; k < i; ++k) {
            if (!SameNoCase(first[i]->comAdr, first[k]->comAdr)) continue;
            // Compares the devices behind the names, because a difference in letter case may or
            // may not lead to two devices. One shared device is an error; separate ones are a
            // warning.
            const bool one =
                SameDevice(device->PathOf(first[i]->comAdr), device->PathOf(first[k]->comAdr));
            const std::string text =
                "equip rows " + Quoted(first[k]->equipNo) + " and " + Quoted(first[i]->equipNo) +
                " name the port " + Quoted(first[k]->comAdr) + " and " + Quoted(first[i]->comAdr) +
                ", which differ only in letter case: the driver makes two ports of them";
            if (one)
                report.Error(text + " on one device, and the second open fails; write the same "
                                    "com_adr in every row of the line");
            else
                report.Warning(text + " (on Windows one device, whose second open fails); write "
                                      "the same com_adr in every row of the line");
        }
    }
    // The driver looks its ports' devices up by name (Linux only), so only
    // the entries of [PORTS] that name one of its ports are its own.
    for (const ProfileEntry& e : profile.earlierPorts) {
        // The name of a device entry is compared without letter case, unlike the port of an
        // exchange section further down, which must match exactly.
        bool mine = false;
        for (const EquipRow* f : first)
            mine = mine || SameNoCase(f->comAdr, e.key);
        if (!mine || PathSeparator() != '/') continue;
        const std::string where = "Module.ini [" + Utf8(e.section) + "] " + Utf8(e.key);
        report.Warning(where + ": the device of this driver's port " + Utf8(e.key) +
                       ", read from an earlier name of its section because [ZORWEX PORTS] does "
                       "not name the port (the earlier names are read until " +
                       kEarlierNamesUntil + "); move it to [ZORWEX PORTS]");
        // This is the check that CheckProfile put off for entries under an earlier section name;
        // it runs just for those that turn out to concern this driver.
        CheckDevicePath(report, where, e.value);
    }
    for (const std::string& port : profile.exchangePorts) {
        // Exact comparison: settings for port com1 do not reach a row that says COM1, and the
        // warning points that out.
        bool used = false;
        for (const EquipRow* f : first)
            used = used || f->comAdr == port;
        if (!used)
            report.Warning("Module.ini has exchange settings for port " + Utf8(port) +
                           ", which no equip row of this driver names exactly (letter case "
                           "counts): they apply to nothing");
    }
    for (const EquipRow* r : first) {
        const std::string where =
            "port " + Utf8(r->comAdr) + " (" + Utf8(device->PathOf(r->comAdr)) + ")";
        // With the port check switched off nothing enters the set of opened ports, so a probe
        // asked for in the same run has no rows to work on.
        if (!o.ports) {
            report.Note(where + ": not checked (--no-ports)");
            continue;
        }
        // Also keeps values out of SettingsOf that its casts would turn into something else.
        if (r->baud <= 0 || r->dataBit < 5 || r->dataBit > 8) continue; // named with the row
        // The reason for a failure is taken from the device straight away, before the next port is
        // tried with the same device. A system error of 0 means there is no system text to add.
        if (!device->Open(SettingsOf(*r))) {
            const OpenFailure& f = device->LastOpenFailure();
            std::string text = where + ": " + f.what;
            if (f.osError != 0) text += " (" + SystemErrorText(f.osError) + ")";
            report.Error(text + "; check " + f.check);
            continue;
        }
        // The port was opened as a test only. It has to be released because this device object
        // goes on to the next port, and because Probe opens the port again through a CComPort of
        // its own.
        device->Close();
        opened.insert(r->comAdr);
    }
    return opened;
}

// --- the probe ---

void Probe(Report& report, const CheckOptions& o, const std::vector<EquipRow>& rows,
           const std::set<std::string>& opened) {
    // One port object for each com_adr, shared by its rows and set up from the first of them. The
    // map owns the objects and outlives each CEquip of the loop, which holds a plain pointer to
    // one of them.
    std::map<std::string, std::unique_ptr<CComPort>> ports;
    for (const EquipRow& r : rows) {
        // Rows whose port did not open or whose address is no hexadecimal pair have been reported
        // already; asking them would add a second error for the same cause.
        if (!opened.count(r.comAdr) || r.equipId.size() < 2 || !IsUpperHexPair(r.equipId, 0))
            continue;
        // The lookup creates an empty slot on first use, and the reference lets the block below
        // fill that slot in the map itself.
        std::unique_ptr<CComPort>& port = ports[r.comAdr];
        if (!port) {
            port = std::make_unique<CComPort>();
            port->m_strPort = r.comAdr;
            port->m_nBaud = r.baud;
            port->m_strParity = r.parity;
            port->m_byDataBits = static_cast<uint8_t>(r.dataBit);
            port->m_byStopBits = static_cast<uint8_t>(r.stopBit);
            port->m_nTimeOut = r.timeOut;
            // The reply time comes from the options of the check. It must be set before the timing
            // is copied into the equipment further down.
            port->m_timing.replyTimeoutMs = o.probeReplyMs;
        }
        CEquip equip;
        equip.m_strEquipNo = r.equipNo;
        equip.m_strEquipId = r.equipId;
        equip.m_strComAdr = r.comAdr;
        equip.m_pComPort = port.get();
        equip.m_exchange.line = port->m_timing;
        // A single attempt keeps the wait for a silent UPS short and makes the message true, which
        // speaks of one request.
        equip.m_exchange.attempts = 1;
        equip.m_exchange.strictLength = true;
        const std::string who = "equipment " + Utf8(r.equipNo) + " (address " +
                                Utf8(r.equipId.substr(0, 2)) + " on port " + Utf8(r.comAdr) + ")";
        // The line is locked before the port is opened and before the equipment's own lock is
        // taken. Keep that order: taking two locks in different orders in different places can end
        // in a deadlock.
        const FairLockGuard line(port->m_line);
        if (!port->EnsureOpen()) {
            report.Error(who + ": the port does not open for the probe; see the port's line");
            continue;
        }
        const LockGuard own(equip.m_lock);
        double value = 0;
        // The '#' makes this read send a request instead of looking at an answer already held.
        // Just the result matters, not the value: anything other than Valid counts as no answer.
        if (ReadAnalogPoint(equip, "01#", "6_0_16", value) != PointReadResult::Valid)
            report.Error(who + " gave no valid answer to one 01 request within " +
                         std::to_string(o.probeReplyMs) +
                         " ms: check equip_id against the UPS's bus address, the line settings "
                         "(baud, parity) and the cable");
    }
    // The ports stay open until every row has been asked, since several rows may share one; each
    // is then closed under its line lock.
    for (auto& p : ports) {
        const FairLockGuard line(p.second->m_line);
        p.second->Close();
    }
}

// --- the UPS model ---

std::string EntryText(const ups_model::PointMap& p) {
    // The separator depends on whether something stands before it. An entry with a variable and a
    // flag is shown as "(variable, flag name)", one with a flag alone as "(flag name)", without a
    // leading comma.
    std::string what = p.variable;
    if (!p.flag.empty()) what += (what.empty() ? "flag " : ", flag ") + p.flag;
    if (!p.alarm.empty()) what += (what.empty() ? "alarm \"" : ", alarm \"") + p.alarm + "\"";
    return std::string(p.analog ? "YC " : "YX ") + p.command + " " + p.cmdParam + " (" + what + ")";
}

// The model against the templates and the point tables of the equipments
// checked: every entry must find a row, and a flag's active state must have
// its text. The file's own mistakes are the loader's, each with its line.
void CheckModel(Report& report, odbc::Connection& conn, const CheckOptions& o,
                const std::map<int32_t, std::string>& equips) {
    // A model that does not load ends this check with all the problems the loader found, since
    // there are no entries to compare.
    ups_model::Model model;
    try {
        model = ups_model::LoadModel(o.model);
    } catch (const ups_model::ModelError& e) {
        for (const ups_model::Problem& p : e.problems())
            report.Error("UPS model " + p.Line());
        return;
    }
    // The templates first: their texts are the ones to fix.
    std::vector<Point> rows = tool_points::ReadTemplateRows(conn);
    std::vector<std::pair<int32_t, ups_model::Binding>> bindings;
    for (const auto& e : equips) {
        std::vector<Point> analog, digital;
        try {
            analog = tool_points::ReadPointRows(conn, o.dsn, true, e.first);
            digital = tool_points::ReadPointRows(conn, o.dsn, false, e.first);
        } catch (const std::exception&) {
            continue; // CheckPoints names it
        }
        rows.insert(rows.end(), analog.begin(), analog.end());
        rows.insert(rows.end(), digital.begin(), digital.end());
        // The template rows are left out of the binding: it is made for each equipment from its
        // own points, and feeds the counts at the end. The joint list in rows serves the search
        // for entries without a point.
        bindings.emplace_back(e.first, ups_model::Bind(model, analog, digital));
    }
    // Gathered first and not reported at once, because the number and the origin of the model
    // decide whether these are errors or a single note.
    std::vector<std::string> missing;
    for (size_t i : ups_model::UnmatchedEntries(model, rows)) {
        const ups_model::PointMap& p = model.points[i];
        missing.push_back(o.model + ":" + std::to_string(p.line) + ": " + EntryText(p) +
                          " matches no point of the templates or point tables of data source \"" +
                          o.dsn +
                          "\"; correct its command and cmdParam to a template row's, or remove "
                          "the entry");
    }
    // The user did not choose this model, so its misfits are summed up in one note and do not
    // affect the exit code. The checks of the state texts below are skipped as well. A model given
    // with --model goes on and gets an error for each entry.
    if (!o.modelGiven && !missing.empty()) {
        report.Note("the installed UPS model " + o.model + " does not fit these point tables (" +
                    std::to_string(missing.size()) + " of its " +
                    std::to_string(model.points.size()) +
                    " entries match no point): the agent serves the points without it; for "
                    "templates of the site's own, write a model (docs/ups-model.md) and "
                    "check it with --model FILE");
        return;
    }
    for (const ups_model::PointMap& p : model.points) {
        // An entry with neither a flag nor an alarm has no active state that would need a text.
        if (p.flag.empty() && p.alarm.empty()) continue;
        // Takes the first matching row. The templates were put at the front of the list, so a
        // template is preferred to the point of an equipment, and the advice to write the text in
        // the template fits.
        const auto row = std::find_if(rows.begin(), rows.end(), [&p](const Point& r) {
            return ups_model::EntryMatches(p, r);
        });
        // An entry without a row is already in the list of missing ones. For the rest, the state
        // number picks the text: 0 looks at Status0, any other value at Status1.
        if (row != rows.end() && (p.when == 0 ? row->status0 : row->status1).empty())
            report.Warning("UPS model " + o.model + ":" + std::to_string(p.line) + ": " +
                           EntryText(p) + " is active in state " + std::to_string(p.when) +
                           ", which the point's Status" + std::to_string(p.when) +
                           " leaves without a text; write the state's text in the template");
    }
    for (const std::string& m : missing)
        report.Error("UPS model " + m);
    for (const auto& b : bindings) {
        // The total is the mapped points plus the unmapped ones of both kinds: 40 mapped with 8
        // analog and 12 digital left over are shown as 40 of 60. An equipment without points gets
        // no line here, as CheckPoints has warned about it.
        const size_t rowsOf = b.second.points.size() + b.second.unmappedAnalog.size() +
                              b.second.unmappedDigital.size();
        if (rowsOf == 0) continue;
        report.Note("UPS model " + o.model + ": equipment " + std::to_string(b.first) + ": " +
                    std::to_string(b.second.points.size()) + " of its " + std::to_string(rowsOf) +
                    " points mapped");
    }
}

} // namespace

// Goes from the settings to the rows, the points, the ports and at last the probe, because each
// step uses what an earlier one found. Except for an unreadable equip table, a failure is recorded
// and the run goes on, so one run shows as much as possible. The return value is the exit code
// from Finish.
int RunCheck(const CheckOptions& o) {
    Report report;
    std::printf("check: Module.ini %s, data source \"%s\", rows with drv %s\n",
                ProfileHeadline().c_str(), o.dsn.c_str(), o.driverName.c_str());
    const ProfileFacts profile = CheckProfile(report);
    NoteAbsentProfile(report);
    // The trace goes into a folder that the driver does not create.
    if (ProfileInt("LOGFILE", "HadLog", 0) != 0) {
        const std::string folder = o.projectPath + PathSeparator() + "BINR";
        std::string why;
        if (!DirectoryWritable(folder, why))
            report.Error("Module.ini [LOGFILE] HadLog asks for a trace, but its folder " + folder +
                         " " + why + ": no frame is traced; create it for the driver's user " +
                         "(the driver does not)");
    }

    // The first list holds the rows without regard to the driver, the second what the driver's own
    // selection gives. Their difference shows rows that seem to belong to the driver but are not
    // served.
    std::vector<EquipRow> all, mine;
    try {
        all = tool_points::ReadEquipRows(o.dsn);
        mine = tool_points::ReadEquipRows(o.dsn, o.driverName);
    } catch (const CDBException& e) {
        const std::string file = DataSourceDatabase(o.dsn);
        report.Error("data source \"" + o.dsn + "\"" +
                     (file.empty() ? std::string() : " (database " + file + ")") +
                     ": the equip table cannot be read: " + Utf8(e.m_strError) +
                     "; check the data source in odbc.ini, that its database exists (and its "
                     "folder), the twenty columns of equip, and [DATABASE] Credential");
        // Without the rows there are no equipments and no ports to check, so the run ends here,
        // with the profile's findings included.
        return report.Finish();
    }
    std::set<std::string> served;
    std::set<int32_t> misnamed; // their points are named with the row
    for (const EquipRow& r : mine)
        served.insert(r.equipNo);
    // The insertion stands last in the condition, so it happens only for rows that are not served
    // and whose drv differs in letter case alone. It also limits the message to one for each
    // number. The set is used again below to keep quiet about the points of these rows.
    for (const EquipRow& r : all)
        if (!served.count(r.equipNo) && SameNoCase(r.drv, o.driverName) &&
            misnamed.insert(NumberOf(r)).second)
            report.Error("equip row " + Quoted(r.equipNo) + ": drv is " + Quoted(r.drv) +
                         ", which the database does not match with " + o.driverName +
                         " (it compares letter case), so the driver does not serve it: all its "
                         "reads give status 0; write " +
                         o.driverName);
    // Narrowing comes after the comparison of drv, so rows with a misspelt driver name are
    // reported even when they were not asked for. The rows keep their order from the table.
    if (!o.equips.empty()) {
        std::vector<EquipRow> asked;
        for (const EquipRow& r : mine)
            for (int n : o.equips)
                if (NumberOf(r) == n) asked.push_back(r);
        mine = asked;
    }
    if (mine.empty())
        report.Error("no equip row names the driver " + o.driverName +
                     ", so it serves nothing; add the rows (see the commissioning chapter)");
    std::map<int32_t, std::string> numbers;
    for (const EquipRow& r : mine) {
        CheckRow(report, r);
        CheckLineRate(report, r);
        // The insertion fails when the number is taken and then points to the earlier row, which
        // the message names. The map thus keeps the first row of each number, just as the driver
        // finds it.
        const auto earlier = numbers.emplace(NumberOf(r), r.equipNo);
        if (!earlier.second)
            report.Warning("equip rows " + Quoted(earlier.first->second) + " and " +
                           Quoted(r.equipNo) + " have the number " + std::to_string(NumberOf(r)) +
                           ": the driver finds the first only; give each its own equip_no");
    }

    // One connection serves all reads of the point and template tables. An error that reaches this
    // handler ends the database part, while the ports are still checked afterwards.
    try {
        odbc::Connection conn;
        conn.Open(tool_db::DriverConnectText(o.dsn));
        for (const auto& n : numbers)
            CheckPoints(report, conn, o.dsn, n.first);
        // A table that cannot be read is named by the reads of the points.
        if (o.equips.empty())
            for (int n : tool_points::EquipmentsWithPoints(conn, true))
                if (!numbers.count(n) && !misnamed.count(n))
                    report.Warning("the point tables hold points of equipment " +
                                   std::to_string(n) +
                                   ", which has no equip row of this driver: "
                                   "they read status 0; add the row or delete the points");
        CheckTemplates(report, conn);
        if (!o.model.empty()) CheckModel(report, conn, o, numbers);
    } catch (const odbc::OdbcError& e) {
        report.Error("data source \"" + o.dsn +
                     "\": the point tables cannot be read: " + Utf8(e.what()));
    }

    // Comes after the database part and outside its handler, so the ports are tested even when the
    // point tables cannot be read.
    const std::set<std::string> opened = CheckPorts(report, o, mine, profile);
    // Must follow CheckPorts, whose result names the ports that can be used and which has closed
    // them again.
    if (o.probe) Probe(report, o, mine, opened);
    return report.Finish();
}

} // namespace host

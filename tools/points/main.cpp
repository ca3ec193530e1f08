// zorwex-points: rewrites one equipment's point tables from the templates,
// the same generator as the parameter dialog's OK button. Unlike the dialog,
// the command refuses what would give a table the driver cannot serve: an
// equipment without an equip row, addresses that are not two hexadecimal
// digits or that would step past FF, empty templates, texts that are not GBK.
#include "cli.h"
#include "connections.h"
#include "gbk_text.h"
#include "number_text.h"
#include "odbc.h"
#include "point_generator.h"
#include "script_file.h"
#include "site_options.h"
#include "sql_script.h"
#include "template_checks.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "zorwex-points";

const char* const kHelp =
    "usage: zorwex-points [--dsn NAME] --equip N [--modules COUNT] [--module-addr XX]\n"
    "                     [--pdus COUNT] [--pdu-addr XX]\n"
    "       zorwex-points [--dsn NAME] --load FILE\n"
    "Rewrites equipment N's rows of the point tables UPS_ZORWEX_UPS_ANALOG_OPT and\n"
    "UPS_ZORWEX_UPS_DIGIT_OPT from the templates UPS_ZORWEX_ANALOG_OPT and\n"
    "UPS_ZORWEX_DIGIT_OPT: cabinet points once, module points once per module,\n"
    "PDU points once per PDU, in one transaction.\n"
    "\n"
    "  --dsn NAME          ODBC data source (default: MODULE MDB)\n"
    "  --equip N           equipment number; it must have a row in the equip table\n"
    "  --modules COUNT     power modules, 0 or more (default 1)\n"
    "  --module-addr XX    bus address of the first module, two hexadecimal digits\n"
    "                      (default 00); the modules' addresses must stay within FF\n"
    "  --pdus COUNT        PDUs, 0 or more (default 1)\n"
    "  --pdu-addr XX       bus address of the first PDU (default B0)\n"
    "  --load FILE         run the SQL script FILE (UTF-8, such as schema/templates.sql)\n"
    "                      in the data source with its texts as GBK, in one\n"
    "                      transaction, instead of writing point tables; a regular\n"
    "                      file of at most 16 MB, without statements that end the\n"
    "                      transaction (COMMIT, ROLLBACK, ...) or ATTACH, DETACH,\n"
    "                      PRAGMA; it runs with the data source's rights\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 the tables were rewritten (the script ran); 1 nothing was\n"
    "written (the data source, the equip row, the templates or the script are\n"
    "not usable; the message says why); 2 bad usage.\n";

struct Request {
    std::string dataSource = "MODULE MDB";
    GeneratorSettings settings;
    int32_t equip = -1;
    std::string loadFile; // --load: run this script instead
};

// Two hexadecimal digits, either case; upper case is what the driver and
// the generator compare with.
bool ParseAddress(const std::string& text, std::string& out) {
    if (text.size() != 2) return false;
    out.clear();
    for (char c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        out += c;
    }
    return true;
}

// The copies of one kind must all have an address of their own within
// 00..FF; the dialog wraps past FF, the command says so instead.
bool CheckAddressRange(const char* what, const char* countOption, const char* addrOption,
                       int32_t count, const std::string& start, std::string& message) {
    const int first = std::stoi(start, nullptr, 16);
    if (count <= 0 || first + count - 1 <= 0xFF) return true;
    message = std::to_string(count) + " " + what + " from address " + start + " (" + countOption +
              " " + std::to_string(count) + ", " + addrOption + " " + start +
              ") would run past FF; from " + start + " at most " + std::to_string(0x100 - first) +
              " fit";
    return false;
}

// 0 when the command line is usable, else the exit status after a message.
int ParseCommandLine(int argc, char** argv, Request& r, bool& done) {
    bool generatorOption = false;
    cli::SiteOptions site; // --dsn, --equip
    cli::OptionSet set(kProgram, kHelp);
    set.isValued = [](const std::string& option) {
        return option == "--dsn" || option == "--equip" || option == "--modules" ||
               option == "--pdus" || option == "--module-addr" || option == "--pdu-addr" ||
               option == "--load";
    };
    const int status = cli::WalkOptions(
        argc, argv, set, done, [&](const std::string& option, const std::string* given) -> int {
            const std::string& value = *given;
            if (option != "--dsn" && option != "--load") generatorOption = true;
            int taken = cli::kExitOk;
            if (cli::TakeSiteOption(kProgram, option, value, site, taken)) return taken;
            long long number = 0;
            if (option == "--load") {
                if (value.empty()) return cli::UsageError(kProgram, "--load needs a file name");
                r.loadFile = value;
            } else if (option == "--modules" || option == "--pdus") {
                if (!cli::ParseNumber(value, 0, 256, number))
                    return cli::BadValue(kProgram, option, "a count from 0 to 256", value);
                (option == "--modules" ? r.settings.moduleCount : r.settings.pduCount) =
                    static_cast<int32_t>(number);
            } else {
                std::string address;
                if (!ParseAddress(value, address))
                    return cli::BadValue(kProgram, option, "two hexadecimal digits (00 to FF)",
                                         value);
                (option == "--module-addr" ? r.settings.moduleAddr : r.settings.pduAddr) = address;
            }
            return cli::kExitOk;
        });
    if (status != cli::kExitOk || done) return status;
    r.dataSource = site.dsn;
    const bool haveEquip = !site.equips.empty();
    if (haveEquip) {
        r.equip = site.equips.back();
        r.settings.equipNo = std::to_string(r.equip);
    }
    if (!r.loadFile.empty()) {
        if (generatorOption)
            return cli::UsageError(kProgram, "--load runs a script only: it takes no --equip, "
                                             "--modules, --module-addr, --pdus or --pdu-addr");
        return cli::kExitOk;
    }
    if (!haveEquip) return cli::UsageError(kProgram, "--equip N is required");
    std::string message;
    if (!CheckAddressRange("modules", "--modules", "--module-addr", r.settings.moduleCount,
                           r.settings.moduleAddr, message) ||
        !CheckAddressRange("PDUs", "--pdus", "--pdu-addr", r.settings.pduCount, r.settings.pduAddr,
                           message))
        return cli::UsageError(kProgram, message);
    return cli::kExitOk;
}

// The equipment needs a row in equip: the driver finds it there by the
// leading number of equip_no, as the host's lookup does.
void CheckEquipRow(odbc::Connection& conn, const Request& r) {
    std::vector<std::string> drivers;
    for (const points::NumberedRow& row : points::EquipRowsOfNumber(conn, r.equip, r.dataSource))
        drivers.push_back(row.drv);
    if (drivers.empty())
        throw points::Refusal{"equipment " + r.settings.equipNo +
                              " is not in the equip table of data "
                              "source \"" +
                              r.dataSource + "\" (no row whose equip_no is " + r.settings.equipNo +
                              "); add its row first"};
    for (const std::string& d : drivers) {
        std::string upper;
        for (char c : d)
            upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper == "ZORWEX.DLL") return;
    }
    std::fprintf(stderr,
                 "%s: warning: the equip row of equipment %s names the driver \"%s\", not "
                 "ZORWEX.DLL: this driver will not poll it\n",
                 kProgram, r.settings.equipNo.c_str(), drivers.front().c_str());
}

size_t LineAt(const std::string& text, size_t offset) {
    return 1 + static_cast<size_t>(std::count(
                   text.begin(), text.begin() + static_cast<long>(std::min(offset, text.size())),
                   '\n'));
}

// The shared conversion puts a replacement character in place of what does
// not convert; a script must not be loaded changed, so each character is
// checked first. False at the first character that is not UTF-8 or that GBK
// lacks, with bad at its first byte.
bool StrictUtf8ToGbk(const std::string& utf8, std::string& gbk, size_t& bad) {
    for (size_t at = 0; at < utf8.size();) {
        const size_t n = Utf8CharLength(utf8.data() + at, utf8.size() - at);
        if (n == 0 || (n > 1 && Utf8ToGbk(utf8.substr(at, n)) == kGbkReplacement)) {
            bad = at;
            return false;
        }
        at += n;
    }
    gbk = Utf8ToGbk(utf8);
    return true;
}

// --load: the script's texts become GBK here, so that a machine without
// iconv (Windows XP has none) can load the UTF-8 files as they are shipped.
// All statements or none: a failing one rolls back the ones before it (on
// servers that commit table definitions at once, those stay).
// Opens the data source with the generator's connection text; a refusal
// that names it and where its settings live.
void OpenAsGenerator(odbc::Connection& conn, const std::string& dataSource) {
    try {
        conn.Open(tool_db::GeneratorConnectText(dataSource));
    } catch (const odbc::OdbcError& e) {
        throw points::Refusal{tool_db::CannotOpenText(dataSource, e.what())};
    }
}

// What a statement that --load refuses does, for its message; empty when
// it is taken.
std::string RefusalReason(const points::ScriptStatement& statement) {
    switch (points::RefusedStatement(statement.text)) {
    case points::ScriptRefusal::Transaction: {
        std::string why = "ends, opens or splits the one transaction that --load runs the script "
                          "in (BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK, ABORT, SAVEPOINT, "
                          "RELEASE, XA and SET autocommit are refused), so rows would stay "
                          "written or deleted while the run reports that nothing was loaded";
        const std::vector<std::string> first =
            points::script_detail::LeadingWords(statement.text, 1);
        if (!first.empty() && first[0] == "END")
            why += " (a trigger's body cannot be loaded: --load ends a statement at every ';')";
        return why;
    }
    case points::ScriptRefusal::Outside:
        return "reaches past the data source's tables (another database file or the "
               "connection's settings), which a template script never needs";
    case points::ScriptRefusal::None:
        break;
    }
    return std::string();
}

// The first line of a statement, cut to a length that a message can show.
std::string StatementHead(const std::string& gbk) {
    const size_t begin = gbk.find_first_not_of(" \t\r\n");
    std::string head = gbk.substr(begin == std::string::npos ? gbk.size() : begin);
    head = head.substr(0, head.find_first_of("\r\n"));
    const size_t cut = GbkPrefixLength(head.c_str(), 60);
    if (cut < head.size()) head = head.substr(0, cut) + "...";
    return GbkToUtf8(head);
}

int RunLoad(const Request& r) {
    const std::string& file = r.loadFile;
    points::ScriptFile read = points::ReadScriptFile(file);
    switch (read.status) {
    case points::ScriptFileStatus::Read:
        break;
    case points::ScriptFileStatus::CannotOpen:
        std::fprintf(stderr,
                     "%s: cannot open the script %s (%s): check the path; nothing was "
                     "loaded\n",
                     kProgram, file.c_str(), read.why.c_str());
        return cli::kExitFailure;
    case points::ScriptFileStatus::NotRegular:
        std::fprintf(stderr,
                     "%s: %s is not a regular file (a device, a pipe or a folder): --load "
                     "reads a script file only; nothing was loaded\n",
                     kProgram, file.c_str());
        return cli::kExitFailure;
    case points::ScriptFileStatus::TooLarge:
        std::fprintf(stderr,
                     "%s: the script %s is larger than %llu MB (%llu bytes), the most --load "
                     "reads: split it into several scripts; nothing was loaded\n",
                     kProgram, file.c_str(),
                     static_cast<unsigned long long>(points::kMaxScriptBytes / (1024 * 1024)),
                     static_cast<unsigned long long>(read.size));
        return cli::kExitFailure;
    case points::ScriptFileStatus::ReadFailed:
        std::fprintf(stderr, "%s: reading the script %s failed (%s); nothing was loaded\n",
                     kProgram, file.c_str(), read.why.c_str());
        return cli::kExitFailure;
    }
    std::string utf8 = std::move(read.text);
    if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3); // a Notepad byte-order mark
    std::string gbk;
    size_t bad = 0;
    if (!StrictUtf8ToGbk(utf8, gbk, bad)) {
        std::fprintf(stderr,
                     "%s: %s line %zu: a character that is not UTF-8 or that GBK does not have "
                     "(byte %zu); --load takes the UTF-8 files as shipped; nothing was loaded\n",
                     kProgram, file.c_str(), LineAt(utf8, bad), bad + 1);
        return cli::kExitFailure;
    }
    const std::vector<points::ScriptStatement> statements = points::SplitSqlScript(gbk);
    if (statements.empty()) {
        std::fprintf(stderr, "%s: %s holds no SQL statement; nothing was loaded\n", kProgram,
                     file.c_str());
        return cli::kExitFailure;
    }
    // Before anything runs: a refused statement anywhere loads nothing.
    for (size_t i = 0; i < statements.size(); ++i) {
        const std::string why = RefusalReason(statements[i]);
        if (why.empty()) continue;
        std::fprintf(stderr,
                     "%s: %s line %zu (statement %zu of %zu, \"%s\") %s; remove it; nothing was "
                     "loaded\n",
                     kProgram, file.c_str(), statements[i].line, i + 1, statements.size(),
                     StatementHead(statements[i].text).c_str(), why.c_str());
        return cli::kExitFailure;
    }
    try {
        odbc::Connection conn;
        // The generator's connection: the script fills what it writes.
        OpenAsGenerator(conn, r.dataSource);
        odbc::Transaction transaction(conn);
        for (size_t i = 0; i < statements.size(); ++i) {
            try {
                conn.Execute(statements[i].text);
            } catch (const odbc::OdbcError& e) {
                throw points::Refusal{
                    file + " line " + std::to_string(statements[i].line) + " (statement " +
                    std::to_string(i + 1) + " of " + std::to_string(statements.size()) +
                    ") failed in data source \"" + r.dataSource + "\": " + e.what()};
            }
        }
        transaction.Commit();
    } catch (const points::Refusal& refusal) {
        std::fprintf(stderr, "%s: %s; nothing was loaded\n", kProgram, refusal.message.c_str());
        return cli::kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: loading %s into data source \"%s\" failed: %s\n", kProgram,
                     file.c_str(), r.dataSource.c_str(), e.what());
        return cli::kExitFailure;
    }
    std::printf("%s: %zu statement(s) run in data source \"%s\", texts as GBK\n", file.c_str(),
                statements.size(), r.dataSource.c_str());
    return cli::kExitOk;
}

int Run(const Request& r) {
    if (!r.loadFile.empty()) return RunLoad(r);
    try {
        odbc::Connection conn;
        // As the generator connects, so that what passes the checks is what
        // it can write.
        OpenAsGenerator(conn, r.dataSource);
        CheckEquipRow(conn, r);
        points::CheckTemplates(conn, r.settings);
    } catch (const points::Refusal& refusal) {
        std::fprintf(stderr, "%s: %s; the point tables were left unchanged\n", kProgram,
                     refusal.message.c_str());
        return cli::kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: checking data source \"%s\" failed: %s\n", kProgram,
                     r.dataSource.c_str(), e.what());
        return cli::kExitFailure;
    }

    GeneratorReport report{};
    try {
        if (RunPointGenerator(r.dataSource, r.settings, &report) != GeneratorOutcome::Written) {
            std::fprintf(stderr, "%s: %s\n", kProgram,
                         tool_db::NoConnectionText(r.dataSource).c_str());
            return cli::kExitFailure;
        }
    } catch (const CAdoError& e) {
        std::fprintf(stderr,
                     "%s: the point tables of equipment %s were left unchanged: %s (0x%08X)\n",
                     kProgram, r.settings.equipNo.c_str(), e.Description().c_str(),
                     static_cast<unsigned>(e.Error()));
        return cli::kExitFailure;
    }
    for (int p = 0; p < 6; ++p)
        std::printf("%s: %d rows\n", kPassNames[p], report[p]);
    const int analog = report[0] + report[1] + report[2];
    const int digital = report[3] + report[4] + report[5];
    std::printf("equipment %s: %d analog and %d digital points written\n",
                r.settings.equipNo.c_str(), analog, digital);
    return cli::kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    Request request;
    bool done = false;
    const int rc = ParseCommandLine(argc, argv, request, done);
    if (rc != cli::kExitOk || done) return rc;
    return Run(request);
}

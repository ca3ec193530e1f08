// zorwex-points [--dsn NAME] --equip N [--modules COUNT] [--module-addr XX]
//               [--pdus COUNT] [--pdu-addr XX]
#include "point_generator.h"
#include "point_text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kUsage =
    "usage: zorwex-points [--dsn NAME] --equip N [--modules COUNT] [--module-addr XX]\n"
    "                     [--pdus COUNT] [--pdu-addr XX]\n"
    "Rewrites equipment N's rows of the analog and digital point tables from the\n"
    "templates: system points once, module points COUNT times from address XX,\n"
    "PDU points COUNT times from address XX. Defaults: data source \"MODULE MDB\",\n"
    "1 module from 00, 1 PDU from B0.\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "zorwex-points: %s\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string dataSource = "MODULE MDB";
    GeneratorSettings settings;
    bool haveEquip = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) return UsageError("missing value after " + option);
        const char* value = argv[++i];
        int32_t number = 0;
        if (option == "--dsn") {
            dataSource = value;
        } else if (option == "--equip" || option == "--modules" || option == "--pdus") {
            if (!ParseDialogInteger(value, number))
                return UsageError(option + " needs an integer, not \"" + value + "\"");
            if (option == "--equip") {
                settings.equipNo = std::to_string(number);
                haveEquip = true;
            } else {
                (option == "--modules" ? settings.moduleCount : settings.pduCount) = number;
            }
        } else if (option == "--module-addr") {
            settings.moduleAddr = value;
        } else if (option == "--pdu-addr") {
            settings.pduAddr = value;
        } else {
            return UsageError("unknown option " + option);
        }
    }
    if (!haveEquip) return UsageError("--equip is required");

    GeneratorReport report{};
    try {
        if (RunPointGenerator(dataSource, settings, &report) != GeneratorOutcome::Written) {
            std::fprintf(stderr,
                         "zorwex-points: no database connection could be created for data "
                         "source \"%s\"; check that an ODBC driver manager is installed\n",
                         dataSource.c_str());
            return 1;
        }
    } catch (const CAdoError& e) {
        std::fprintf(stderr,
                     "zorwex-points: the point tables of equipment %s were left unchanged: "
                     "%s (0x%08X)\n",
                     settings.equipNo.c_str(), e.Description().c_str(),
                     static_cast<unsigned>(e.Error()));
        return 1;
    }
    for (int p = 0; p < 6; ++p)
        std::printf("%s: %d rows\n", kPassNames[p], report[p]);
    std::printf("equipment %s: %d analog and %d digital points written\n", settings.equipNo.c_str(),
                report[0] + report[1] + report[2], report[3] + report[4] + report[5]);
    return 0;
}

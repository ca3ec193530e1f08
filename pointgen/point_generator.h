// Rebuilds one equipment's analog and digital point tables from the
// template tables: system points once, module points once per module, PDU
// points once per PDU, with running point numbers.
#pragma once

#include "ado.h"

#include <array>
#include <cstdint>
#include <string>

struct GeneratorSettings {
    std::string equipNo; // the equipment's number text; its leading number is AssistNo
    int32_t moduleCount = 1;
    std::string moduleAddr = "00";
    int32_t pduCount = 1;
    std::string pduAddr = "B0";
};

enum class GeneratorOutcome {
    Written, // every row written and committed
    Stopped, // the connection could not be created or a statement did not run:
             // nothing changed
};

// Rows written by each of the six passes, in pass order: analog system,
// module, PDU, then digital system, module, PDU.
using GeneratorReport = std::array<int, 6>;

constexpr const char* kPassNames[6] = {"analog system",  "analog module",  "analog PDU",
                                       "digital system", "digital module", "digital PDU"};

// What pass p (0 to 5) copies: the template table, the condition on its
// Command column that chooses the rows, and how many copies of them the
// settings make (1 for the cabinet's points, else the module or PDU count).
// For callers that check a run before it starts.
const char* GeneratorPassTemplate(int pass);
const char* GeneratorPassSelection(int pass);
int32_t GeneratorPassCopies(int pass, const GeneratorSettings& settings);

// One run on an open connection, in one transaction: committed at the end,
// rolled back on a stop or an error, so the tables are either rebuilt or as
// they were. Database errors raise CAdoError.
GeneratorOutcome GeneratePointTables(CAdoConnection& connection, const GeneratorSettings& settings,
                                     GeneratorReport* report);

// The same run inside a transaction that the caller began on connection and
// ends itself, for a caller that writes more in the same transaction (an
// equip row with its point tables). Stopped when a statement did not run;
// the caller then rolls back.
GeneratorOutcome GeneratePointTablesInTransaction(CAdoConnection& connection,
                                                  const GeneratorSettings& settings,
                                                  GeneratorReport* report);

// Opens the data source and runs the generator on it.
// The ODBC connection text the generator connects with (the data source,
// an empty user id and password): checks that must agree with what the
// generator can write connect so. Raises CAdoError for a name OpenDsn refuses.
std::string GeneratorConnectText(const std::string& dataSource);

GeneratorOutcome RunPointGenerator(const std::string& dataSource, const GeneratorSettings& settings,
                                   GeneratorReport* report);

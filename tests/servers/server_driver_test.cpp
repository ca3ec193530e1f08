// The driver's own database work against a running server: loading the
// equip rows, and the point-table generator with its rollback.
#include "com_port.h"
#include "entry_gate.h"
#include "equip.h"
#include "equip_driver.h"
#include "odbc.h"
#include "point_generator.h"
#include "tests/fixtures/equip_db.h"
#include "tests/servers/server_env.h"
#include "tests/servers/stopped_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using server_env::TheServer;

// Every test gets its own database, message log and driver. Members are built in declaration order
// and destroyed in reverse, so the driver goes first and never outlives the database or the log it
// reports to.
class ServerLoader : public ::testing::Test {
  protected:
    // The driver name takes part in choosing equip rows: a row stored under another library's name
    // must stay out of the list.
    ServerLoader() { driver.m_strDrvName = "ZORWEX.DLL"; }

    fixture::EquipDb db{TheServer().EquipSchemaFile()};
    fixture::MessageLog messages{ZORWEX_TEST_BINARY_DIR};
    CEquipDriver driver;
};

TEST_F(ServerLoader, EquipRowsLoadWithTheCredentialThatNamesTheServersUser) {
    fixture::EquipRow row;
    row.equipNo = "12";
    row.equipNm = "一号机柜UPS";
    row.equipId = "0A";
    // The last two bytes are one GBK character whose second byte equals ']', so any bytewise
    // handling of brackets on the way in or out would damage the text.
    row.procMsg = "处理\xB0\x5D";
    row.comAdr = "COM3";
    row.baud = 19200;
    row.parity = "偶校验";
    row.dataBit = 7;
    row.stopBit = 2;
    db.Insert(row);
    // A copy that differs only in number and driver name, so the list size of 1 below shows that
    // the name alone keeps it out.
    fixture::EquipRow other = row;
    other.equipNo = "13";
    other.drv = "OTHER.DLL";
    db.Insert(other);

    driver.m_strSoftwarePassword = TheServer().Credential();
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1)
        << ::testing::PrintToString(messages.Lines());
    ASSERT_EQ(driver.m_listEquip.size(), 1u);
    const CEquip& e = *driver.m_listEquip[0];
    EXPECT_EQ(e.m_strEquipNo, "12");
    EXPECT_EQ(e.m_strEquipName, "一号机柜UPS");
    EXPECT_EQ(e.m_strEquipId, "0A");
    EXPECT_EQ(e.m_strProcMsg, "处理\xB0\x5D");
    // The equipment list size is asserted above but the port list size is not; at() throws on an
    // empty list instead of reading past it.
    const CComPort& p = *driver.m_listPort.at(0);
    EXPECT_EQ(p.m_strPort, "COM3");
    EXPECT_EQ(p.m_nBaud, 19200);
    EXPECT_EQ(p.m_strParity, "偶校验");
    EXPECT_EQ(p.m_byDataBits, 7);
    EXPECT_EQ(p.m_byStopBits, 2);
    EXPECT_TRUE(messages.Lines().empty());

    // An empty credential leaves the data source's own user.
    CEquipDriver own;
    own.m_strDrvName = "ZORWEX.DLL";
    own.m_strSoftwarePassword.clear();
    EXPECT_EQ(own.LoadEquipList(LoadMode::Full), 1);
    EXPECT_EQ(own.m_listEquip.size(), 1u);

    // The build's default credential overrides it, and the server refuses
    // that user: the operator is told, without the password.
    CEquipDriver byDefault;
    byDefault.m_strDrvName = "ZORWEX.DLL";
    byDefault.m_strSoftwarePassword = CEquipDriver::DefaultCredential();
    EXPECT_EQ(byDefault.LoadEquipList(LoadMode::Full), 0);
    EXPECT_TRUE(byDefault.m_listEquip.empty());
    // One message; a server's text may run over several lines.
    std::string message;
    for (const std::string& line : messages.Await(1))
        message += line + "\n";
    EXPECT_NE(message.find("connecting to the data source"), std::string::npos) << message;
    EXPECT_NE(message.find(TheServer().MariaDb() ? "Access denied" : "password authentication"),
              std::string::npos)
        << message;
    const std::string credential = CEquipDriver::DefaultCredential();
    // Cuts the password out of the credential, from after "PWD=" up to the next semicolon. With
    // "PWD=abc;UID=u;" pwd is 0 and the semicolon is at 7, so the length is 7 - 0 - 4 = 3. Without
    // a closing semicolon the count becomes huge and substr stops at the end of the string.
    const size_t pwd = credential.find("PWD=");
    if (pwd != std::string::npos) {
        const std::string password =
            credential.substr(pwd + 4, credential.find(';', pwd) - pwd - 4);
        EXPECT_EQ(message.find(password), std::string::npos) << message;
    }
}

// The whole server stopped for a scope.
class StoppedServer : public server_stop::StoppedServer {
  public:
    StoppedServer() : server_stop::StoppedServer(TheServer().dir, TheServer().MariaDb()) {}
};

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The row is loaded while the server runs, so the connection settings are known to work before the
// stop. Lookups of numbers that are not in the list then force reloads against a server that
// cannot answer.
TEST_F(ServerLoader, AStoppedServerHoldsNeitherAPollNorFreeDrv) {
    fixture::EquipRow row;
    row.equipNo = "12";
    row.comAdr = "ZXNOPORT12";
    db.Insert(row);
    driver.m_strSoftwarePassword = TheServer().Credential();
    // A reload is waited for at most 1 + 1 s.
    driver.m_nLoginTimeoutS = 1;
    driver.m_nQueryTimeoutS = 1;
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.Ok()) << "no server processes under " << TheServer().dir;
        auto start = std::chrono::steady_clock::now();
        {
            // The inner block ends this gate call before the time is read and before the exclusive
            // entry further down.
            const GateCall call(driver.m_gate);
            EXPECT_EQ(driver.LookupWithReload("99"), nullptr);
        }
        const long long pollMs = MsSince(start);
        EXPECT_LT(pollMs, 6000) << "a poll of an unknown number waited " << pollMs << " ms";

        // FreeDrv's steps while a poll waits for its reload.
        long long waitingMs = -1;
        // The thread writes waitingMs through a reference; the test reads it only after join, so
        // no lock is needed.
        std::thread waiting([&] {
            // Taken before the gate is entered, so any wait at the gate counts as well.
            const auto begun = std::chrono::steady_clock::now();
            const GateCall call(driver.m_gate);
            EXPECT_EQ(driver.LookupWithReload("98"), nullptr);
            waitingMs = MsSince(begun);
        });
        // Gives the thread time to enter the gate and start its reload, yet stays well below the 1
        // s login timeout, so the poll should still be waiting when the exclusive entry begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        start = std::chrono::steady_clock::now();
        {
            // The callback cancels exchanges so that calls already inside the gate can finish
            // early. Ports and equipment are released only while this object holds the gate alone.
            const GateExclusive alone(driver.m_gate, [&] { driver.CancelExchanges(); });
            driver.CloseAllPorts();
            driver.FreeAll();
        }
        // Measured before join, so the thread's own finish does not count towards FreeDrv's time.
        const long long freeMs = MsSince(start);
        waiting.join();
        // Sitting out the full 2 s reload would leave about 2000 - 300 = 1700 ms to wait here,
        // which is over this limit.
        EXPECT_LT(freeMs, 1500) << "FreeDrv waited " << freeMs << " ms for the reload";
        EXPECT_LT(waitingMs, 2000) << "the waiting poll took " << waitingMs << " ms";
        // With the list emptied, the lookup of 12 after the restart can succeed only by reading
        // the database again.
        EXPECT_TRUE(driver.m_listEquip.empty());
    }
    // The server goes on: the next miss reloads and finds the row.
    EXPECT_NE(driver.LookupWithReload("12"), nullptr);
}

// Each test starts from fresh point tables with templates. This connection prepares and inspects
// the tables, while the generator is given just the data source name.
class ServerGenerator : public ::testing::Test {
  protected:
    void SetUp() override {
        db.Open("DSN=MODULE MDB;");
        server_env::LoadPointTables(db, true);
    }

    static GeneratorSettings Settings(const char* equip, int modules, int pdus) {
        GeneratorSettings s;
        s.equipNo = equip;
        s.moduleCount = modules;
        s.moduleAddr = "00";
        s.pduCount = pdus;
        s.pduAddr = "B0";
        return s;
    }

    // Every generated row of both tables, in a fixed order, as the host's
    // selection reads them.
    std::vector<std::string> Dump() {
        // Each row becomes one string of table name and six columns joined by '|', so two dumps
        // compare with a plain ==. The 2 in ORDER BY is a column position and stands for YcNo or
        // YxNo, whichever the table has.
        std::vector<std::string> rows;
        for (const char* table : {"UPS_ZORWEX_UPS_ANALOG_OPT", "UPS_ZORWEX_UPS_DIGIT_OPT"}) {
            const bool analog = std::string(table).find("ANALOG") != std::string::npos;
            odbc::Statement st(db);
            st.ExecDirect(std::string("SELECT [AssistNo], ") + (analog ? "[YcNo]" : "[YxNo]") +
                          ", " + (analog ? "[YcName]" : "[YxName]") +
                          ", [Command], [CmdParam], [Value] FROM [" + table +
                          "] ORDER BY [AssistNo], 2");
            while (st.Fetch()) {
                std::string row = table;
                for (int c = 1; c <= 6; ++c)
                    row += "|" + st.GetText(c);
                rows.push_back(row);
            }
        }
        return rows;
    }

    odbc::Connection db;
};

TEST_F(ServerGenerator, WritesThePointTablesAndLeavesThemAsTheyWereOnFailure) {
    GeneratorReport report{};
    ASSERT_EQ(RunPointGenerator("MODULE MDB", Settings("5", 4, 2), &report),
              GeneratorOutcome::Written);
    ASSERT_EQ(RunPointGenerator("MODULE MDB", Settings("6", 1, 1), nullptr),
              GeneratorOutcome::Written);
    // The snapshot holds equipment 5 and 6 together, so a failed run for one that disturbed the
    // other's rows would show too.
    const std::vector<std::string> before = Dump();
    // The first three counts of the report belong to the analog table and the last three to the
    // digital one.
    int analog = 0, digital = 0;
    for (int p = 0; p < 3; ++p)
        analog += report[p];
    for (int p = 3; p < 6; ++p)
        digital += report[p];
    ASSERT_GT(report[1], 0);
    ASSERT_GT(report[4], 0);
    int rowsOf5 = 0;
    // The end of the table name anchors the match to the AssistNo column, so a 5 in a later column
    // is not counted.
    for (const std::string& row : before)
        if (row.find("_OPT|5|") != std::string::npos) ++rowsOf5;
    EXPECT_EQ(rowsOf5, analog + digital);
    // GBK names and the module copies' names and commands, as written.
    EXPECT_NE(std::find(before.begin(), before.end(),
                        "UPS_ZORWEX_UPS_ANALOG_OPT|5|1|输入电压A|01#|6_0_16|0"),
              before.end())
        << ::testing::PrintToString(before);
    // Name and command must match in the same row; the leading '|' ties each to the start of a
    // column.
    bool moduleCopy = false;
    for (const std::string& row : before)
        if (row.find("|5|") != std::string::npos && row.find("|03号模组") != std::string::npos &&
            row.find("|02_03") != std::string::npos)
            moduleCopy = true;
    EXPECT_TRUE(moduleCopy) << ::testing::PrintToString(before);

    // The server refuses a row that only a bigger run of equipment 5
    // writes, after that run has deleted and rewritten many others.
    db.Execute("ALTER TABLE UPS_ZORWEX_UPS_ANALOG_OPT ADD CONSTRAINT refuse_one "
               "CHECK (NOT (AssistNo = 5 AND YcNo = " +
               std::to_string(analog + 1) + "))");
    // The first run left as many analog rows as its report says, say 40, and six modules instead
    // of four need more, so the constraint on number 41 lets the existing rows stand and stops the
    // run partway.
    try {
        RunPointGenerator("MODULE MDB", Settings("5", 6, 2), nullptr);
        ADD_FAILURE() << "the refused row went unnoticed";
    } catch (const CAdoError& e) {
        EXPECT_EQ(e.Error(), kHrIntegrity) << e.Description();
    }
    EXPECT_EQ(Dump(), before);
    // Removed so that the next run can fail only because of the missing table.
    db.Execute("ALTER TABLE UPS_ZORWEX_UPS_ANALOG_OPT DROP CONSTRAINT refuse_one");

    // A missing template table stops the run the same way.
    db.Execute("DROP TABLE UPS_ZORWEX_DIGIT_OPT");
    try {
        RunPointGenerator("MODULE MDB", Settings("6", 3, 3), nullptr);
        ADD_FAILURE() << "ran without a digital template table";
    } catch (const CAdoError& e) {
        EXPECT_EQ(e.Error(), kHrNoTable) << e.Description();
    }
    // The dropped table holds templates and is not one that Dump reads, so the same snapshot still
    // applies.
    EXPECT_EQ(Dump(), before);
}

} // namespace

// The set-up that the contract cases share: simulators on their lines, the
// equip rows in the run's own database, the operator's messages, a system log
// of the case's own, and the library loaded as the host loads it. TearDown
// undoes what a case started, FreeDrv first, whatever the case did.
//
//   class ReadPath : public DriverFixture {
//     protected:
//       void SetUp() override {
//           StartSimulators({&m_sim}, kProfile);
//           if (IsSkipped() || HasFatalFailure()) return;
//           OpenDatabase();
//           AddEquip("1", "01", m_sim.PortName());
//           LoadLibrary();
//       }
//       SimLine m_sim;
//   };
#pragma once

#include "tests/contract/driver_library.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

class DriverFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
        m_lib.reset();
        for (SimLine* sim : m_sims)
            sim->Stop();
        if (!m_systemLog.empty()) {
            fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
            std::remove(fixture::NativePath(m_systemLog).c_str());
        }
    }

    // Skips the case where the simulator cannot run; else starts each line
    // with the profile, which TearDown stops. The caller returns on
    // IsSkipped() or HasFatalFailure().
    void StartSimulators(std::initializer_list<SimLine*> sims, const std::string& profile) {
        const std::string why = SimLine::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        for (SimLine* sim : sims) {
            m_sims.push_back(sim);
            ASSERT_TRUE(sim->Start(profile)) << sim->Error();
        }
    }

    // A line that a case starts itself, for TearDown to stop.
    void StopAtTearDown(SimLine& sim) { m_sims.push_back(&sim); }

    // The operator's messages and a fresh equip table.
    void OpenDatabase() {
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace();
    }

    void AddEquip(const std::string& no, const std::string& id, const std::string& port) {
        fixture::EquipRow row;
        row.equipNo = no;
        row.equipId = id;
        row.comAdr = port;
        m_db->Insert(row);
    }

    void LoadLibrary() {
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath() << ": " << m_lib->Error();
    }

    // The driver's system log goes to a file of the case's own, named after
    // what, from here to TearDown.
    void CaptureSystemLog(const char* what) {
        m_systemLog = fixture::Env("ZORWEX_BIN_DIR") + "/" + what + "-" +
                      std::to_string(std::random_device{}()) + ".txt";
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(m_systemLog));
    }
    std::string SystemLogText() const { return fixture::ReadFile(m_systemLog); }

    int32_t Init() { return m_lib->InitWithoutProject(); }

    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::unique_ptr<DriverLibrary> m_lib;

  private:
    std::vector<SimLine*> m_sims;
    std::string m_systemLog;
};

// The driver as the host sees it, for the read benchmarks and the allocation
// checks: the real library loaded by path, its equip rows in the private data
// source, and the UPS simulator on the far end of every equipment's line.
#pragma once

#include "bench/bench_env.h"
#include "host_records.h"
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/support/upssim_runner.h"

#include <stdexcept>
#include <string>

#ifndef ZORWEX_LIBRARY_PATH
#error "ZORWEX_LIBRARY_PATH names the built driver library"
#endif

// The simulator's reply delay, part of the exchange's floor.
constexpr long kSimReplyDelayMs = 5;

// A point of the simulator's built-in answers: a 16-bit analog value and a
// one-bit status of code 01.
constexpr const char* kYcParam = "6_0_16";
constexpr const char* kYxParam = "9_2_1";

class ReadWorld {
  public:
    // moduleIni: settings beside tracing off; library: another copy of the
    // driver (a second copy loads as a second driver of its own).
    explicit ReadWorld(const std::string& moduleIni = "",
                       const std::string& library = ZORWEX_LIBRARY_PATH)
        : m_env(moduleIni), m_lib(library) {
        UpsSimOptions options;
        options.replyDelayMs = kSimReplyDelayMs;
        if (!m_sim.Start(options)) throw std::runtime_error("UPS simulator: " + m_sim.Error());
        if (!m_lib.Loaded()) throw std::runtime_error("cannot load " + library);
        GetYC = m_lib.GetYC();
        GetYX = m_lib.GetYX();
        m_initDrv = m_lib.InitDrv();
        m_freeDrv = m_lib.FreeDrv();
        if (!GetYC || !GetYX || !m_initDrv || !m_freeDrv)
            throw std::runtime_error("the driver library lacks an entry point");
    }
    ~ReadWorld() {
        if (m_freeDrv) m_freeDrv();
    }
    ReadWorld(const ReadWorld&) = delete;
    ReadWorld& operator=(const ReadWorld&) = delete;

    // Loads count equipments, all on the simulator's line, and fills the
    // cache of the last one (the target, at the end of the list) with one
    // exchange. Does nothing when that many are loaded already.
    void Load(int count) {
        if (count == m_count) return;
        m_freeDrv();
        m_count = 0;
        m_db.Reset();
        {
            odbc::Transaction batch(m_db.Connection());
            fixture::EquipRow row;
            row.comAdr = m_sim.LinkPath();
            for (int i = 1; i <= count; ++i) {
                row.equipNo = std::to_string(i);
                m_db.Insert(row);
            }
            batch.Commit();
        }
        char text[kDrvMsgSlotSize * 4] = {};
        DrvMsgBlock block{4, 0, {0, 0}, text};
        DrvParam param{0, &block};
        m_initDrv(0, &param);
        if (param.result != kInitOk)
            throw std::runtime_error("InitDrv failed: " + std::string(text));
        m_count = count;
        m_target = std::to_string(count);
        YcValue value{};
        GetYC(m_target.c_str(), "01#", kYcParam, &value);
        if (value.status != kStatusValid)
            throw std::runtime_error("the first exchange with the simulator failed");
    }

    // Closes the driver's ports and empties its lists, which lets go of the
    // simulator's line.
    void Release() {
        m_freeDrv();
        m_count = -1;
    }

    const char* Target() const { return m_target.c_str(); }
    const std::string& Dir() const { return m_env.Dir(); }
    UpsSimRunner& Sim() { return m_sim; }

    GetYCFn GetYC = nullptr;
    GetYXFn GetYX = nullptr;

  private:
    BenchEnv m_env; // first: the rest reads its environment
    UpsSimRunner m_sim;
    fixture::EquipDb m_db;
    DriverLibrary m_lib;
    InitDrvFn m_initDrv = nullptr;
    FreeDrvFn m_freeDrv = nullptr;
    int m_count = -1;
    std::string m_target;
};

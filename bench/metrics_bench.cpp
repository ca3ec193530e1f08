// What the metrics file costs, through the real library as the host loads
// it, with the UPS simulator on the line:
//   - the cached GetYC and GetYX with the file on (written every second, the
//     shortest interval) against the same reads of a second copy of the
//     library with it off, in alternating batches so that a change of the
//     machine's load hits both sides (target: on within 1.1 x of off);
//   - a "#" exchange with the file on against off, alternating, with 1,000
//     equipments listed (target: the medians' difference under 1 % of off),
//     and the exchanges that wrote the file, told by the file's replacement
//     (only the target equipment has exchanged, so that file is smaller than
//     a site's);
//   - writing the file for 1,000 equipments on 8 lines, each with 4 code
//     and sub-address series, a site's file: the text and the atomic
//     replacement, in ms and bytes, set against the median exchange above
//     (target: under 5 % of it; the write is the polling thread's time,
//     which the host's next read waits for).
// Prints one table and exits 1 when a target is missed; ZORWEX_BENCH_SMOKE=1
// runs each part once and small, for the test suite, without a verdict.
#include "bench/read_world.h"
#include "com_port.h"
#include "equip.h"
#include "metrics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Ns(Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct Row {
    std::string what, target, figure;
    bool pass;
};
std::vector<Row> g_rows;
bool g_failed = false;

void Report(const std::string& what, const std::string& target, const std::string& figure,
            bool pass) {
    g_rows.push_back({what, target, figure, pass});
    if (!pass) g_failed = true;
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The on/off ratio of cached reads, per repetition of alternating batches.
template <bool Analog>
void CachedRatio(ReadWorld& off, ReadWorld& on, int repetitions, int batches) {
    constexpr int kBatch = 2048;
    std::vector<double> ratios, offNs, onNs;
    const char* param = Analog ? kYcParam : kYxParam;
    for (int r = 0; r < repetitions; ++r) {
        Clock::duration tOff{}, tOn{};
        YcValue yc{};
        YxValue yx{};
        for (int b = 0; b < batches; ++b) {
            for (ReadWorld* w : {&off, &on}) {
                const Clock::time_point t0 = Clock::now();
                for (int i = 0; i < kBatch; ++i) {
                    if (Analog)
                        w->GetYC(w->Target(), "01", param, &yc);
                    else
                        w->GetYX(w->Target(), "01", param, &yx);
                }
                (w == &off ? tOff : tOn) += Clock::now() - t0;
            }
        }
        const double calls = static_cast<double>(batches) * kBatch;
        offNs.push_back(Ns(tOff) / calls);
        onNs.push_back(Ns(tOn) / calls);
        ratios.push_back(onNs.back() / offNs.back());
    }
    const double ratio = Median(ratios);
    Report(std::string(Analog ? "GetYC" : "GetYX") + " cached, metrics on / off", "<= 1.10",
           Format("%.3f (%.1f / %.1f ns)", ratio, Median(onNs), Median(offNs)), ratio <= 1.10);
}

// The file's identity: a replacement gives it a new inode.
ino_t FileId(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The median exchange with the file off, for the write's share.
double g_exchangeMs = 0;

void ExchangeRatio(ReadWorld& off, ReadWorld& on, const std::string& file, int rounds) {
    std::vector<double> offMs, onMs, writingMs;
    YcValue value{};
    bool failed = false;
    for (int i = 0; i < rounds; ++i) {
        for (ReadWorld* w : {&off, &on}) {
            const ino_t before = w == &on ? FileId(file) : 0;
            const Clock::time_point t0 = Clock::now();
            w->GetYC(w->Target(), "01#", kYcParam, &value);
            const double ms = Ns(Clock::now() - t0) / 1e6;
            (w == &off ? offMs : onMs).push_back(ms);
            if (w == &on && FileId(file) != before) writingMs.push_back(ms);
            failed = failed || value.status != kStatusValid;
        }
    }
    const double a = Median(offMs), b = Median(onMs);
    g_exchangeMs = a;
    const double change = (b - a) / a * 100.0;
    Report("exchange, 1,000 equipments, metrics on against off, medians", "< 1 %",
           Format("%+.2f %% (%.2f / %.2f ms)", change, b, a), !failed && change < 1.0);
    struct stat st {};
    const double kb = ::stat(file.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1024 : 0;
    const double w = Median(writingMs);
    Report("exchange that writes the file, 1,000 equipments, one exchanged, against off",
           "measured",
           Format("%+.2f %% (%.2f / %.2f ms, ", (w - a) / a * 100.0, w, a) +
               Format("median of the %.0f that wrote its %.0f KB)",
                      static_cast<double>(writingMs.size()), kb),
           !writingMs.empty() || SmokeRun());
}

void WriteThousand(int repetitions) {
    constexpr int kLines = 8, kEquips = 1000;
    std::vector<std::unique_ptr<CComPort>> ports;
    std::vector<std::unique_ptr<CEquip>> equips;
    std::vector<const CComPort*> portList;
    std::vector<const CEquip*> equipList;
    for (int l = 0; l < kLines; ++l) {
        ports.push_back(std::make_unique<CComPort>());
        ports.back()->m_strPort = "COM" + std::to_string(l + 1);
        for (int n = 0; n < 7; ++n)
            ports.back()->m_serial.m_stats.Count(static_cast<LineOutcome>(n % kLineOutcomeCount));
        ports.back()->m_serial.m_stats.lastValidMs.store(1000);
        portList.push_back(ports.back().get());
    }
    for (int e = 0; e < kEquips; ++e) {
        auto equip = std::make_unique<CEquip>();
        equip->m_strEquipNo = std::to_string(e + 1);
        equip->m_strEquipName = "UPS \xB9\xA4\xB3\xCC " + std::to_string(e + 1); // GBK 工程
        equip->m_pComPort = ports[static_cast<size_t>(e % kLines)].get();
        equip->m_exchangeRecord.Record(0x01, false, 0, 1, 5000, 251);
        equip->m_exchangeRecord.Record(0x04, false, 0, 1, 5000, 240);
        equip->m_exchangeRecord.Record(0x02, true, 0xB0, 1, 5000, 260);
        equip->m_exchangeRecord.Record(0x05, true, 0x01, 2, 5000, 1300);
        equipList.push_back(equip.get());
        equips.push_back(std::move(equip));
    }
    char dir[] = "/tmp/zorwex-metrics-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        Report("write the file, 1,000 equipments", "measured", "no folder", false);
        return;
    }
    MetricsWriter writer;
    writer.Configure(MetricsSettings{dir, 10});
    std::vector<double> textMs, writeMs;
    std::string text;
    bool written = true;
    for (int r = 0; r < repetitions; ++r) {
        text.clear();
        const Clock::time_point t0 = Clock::now();
        AppendMetricsText(text, portList, equipList, MetricsClock{6000, 1767000000000});
        const Clock::time_point t1 = Clock::now();
        written = writer.WriteText(text) && written;
        const Clock::time_point t2 = Clock::now();
        textMs.push_back(Ns(t1 - t0) / 1e6);
        writeMs.push_back(Ns(t2 - t1) / 1e6);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    const double total = Median(textMs) + Median(writeMs);
    const double share = g_exchangeMs > 0 ? total / g_exchangeMs * 100.0 : 0;
    Report("write the file, 1,000 equipments of 4 series: text + replace, against an exchange",
           "< 5 %",
           Format("%.2f %% (%.2f + %.2f ms", share, Median(textMs), Median(writeMs)) +
               Format(" of %.2f ms, %.0f KB)", g_exchangeMs,
                      static_cast<double>(text.size()) / 1024.0),
           written && g_exchangeMs > 0 && share < 5.0);
}

} // namespace

int main() {
    const bool smoke = SmokeRun();
    try {
        char folder[] = "/tmp/zorwex-metrics-bench-on-XXXXXX";
        if (::mkdtemp(folder) == nullptr) throw std::runtime_error("cannot create a folder");
        // The off world loads first: each world points the environment at its
        // own data source, and a load reads it.
        // 1,000 equipments on the simulator's line in both, the target the
        // last: the on world's file lists them all.
        const int equips = smoke ? 10 : 1000;
        ReadWorld off;
        off.Load(equips);
        // A second copy of the library is a second driver, with its own
        // settings: the file on at its shortest interval.
        const std::string copy =
            std::string(folder) + "/" + fs::path(ZORWEX_LIBRARY_PATH).filename().string();
        fs::copy_file(ZORWEX_LIBRARY_PATH, copy);
        ReadWorld on(std::string("[ZORWEX METRICS]\nFolder=") + folder + "\nInterval=1\n", copy);
        on.Load(equips);
        CachedRatio<true>(off, on, smoke ? 1 : 5, smoke ? 4 : 400);
        CachedRatio<false>(off, on, smoke ? 1 : 5, smoke ? 4 : 400);
        ExchangeRatio(off, on, std::string(folder) + "/" + kMetricsFileName, smoke ? 1 : 30);
        if (!fs::exists(std::string(folder) + "/" + kMetricsFileName))
            Report("the file is written while on", "present", "absent", false);
        WriteThousand(smoke ? 1 : 21);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "metrics bench: %s\n", e.what());
        return 1;
    }
    std::printf("| metrics | target | figure | verdict |\n|---|---|---|---|\n");
    for (const Row& r : g_rows)
        std::printf("| %s | %s | %s | %s |\n", r.what.c_str(), r.target.c_str(), r.figure.c_str(),
                    smoke ? "smoke" : (r.pass ? "pass" : "MISSED"));
    return smoke ? 0 : (g_failed ? 1 : 0);
}

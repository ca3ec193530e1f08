// The driver's metrics file: zorwex.prom in the Prometheus text format, in
// the folder that [ZORWEX METRICS] Folder names, for the textfile collector
// of a node or Windows exporter on the host's machine. Off unless the folder
// is set. The driver has no thread of its own for it: a point read whose
// exchange finds the file due writes it after its own work, outside every
// lock but the gate, at most once per interval and never two at once.
#pragma once

#include "setting_keys.h"
#include "system_log.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CComPort;
class CEquip;
class CEquipDriver;

constexpr char kMetricsFileName[] = "zorwex.prom";

struct MetricsSettings {
    std::string folder; // empty: no metrics file
    uint32_t intervalS = kDefaultMetricsIntervalS;
};

// [ZORWEX METRICS] Folder and Interval; a refused interval is one
// system-log line and the default.
MetricsSettings ReadMetricsSettings();

// The instants one file describes: the monotonic clock that stamps the
// exchanges, and the system's clock for the timestamps in the file.
struct MetricsClock {
    uint64_t monoMs = 0;
    uint64_t wallMs = 0;
};

// The file's text for these lines and equipments. A line or an equipment
// whose label repeats one already written is left out, so that the file
// never holds a series twice.
void AppendMetricsText(std::string& out, const std::vector<const CComPort*>& ports,
                       const std::vector<const CEquip*>& equips, const MetricsClock& clock);

class MetricsWriter {
  public:
    // At load, before any call: the folder and the interval. An empty
    // folder leaves the writer off.
    void Configure(const MetricsSettings& settings);
    bool On() const { return m_due.load(std::memory_order_relaxed) != 0; }
    const std::string& Path() const { return m_path; }

    // From every exchange of a point read, after its work: one relaxed load
    // when off.
    void PollDue(CEquipDriver& driver) {
        const uint32_t due = m_due.load(std::memory_order_relaxed);
        if (due != 0 && IsDue(due)) WriteNow(driver);
    }

    // Writes the driver's file now unless another thread is writing it.
    void WriteNow(CEquipDriver& driver);
    // Replaces the file with text; a failure, and the first success after
    // one, are one system-log line each.
    bool WriteText(const std::string& text);

  private:
    bool IsDue(uint32_t due) const;

    // The coarse tick at which the file is due next; 0: off. Never 0 when on.
    std::atomic<uint32_t> m_due{0};
    uint32_t m_intervalMs = kDefaultMetricsIntervalS * 1000;
    // Held by the one thread that writes; the others skip instead of waiting.
    std::atomic<bool> m_writing{false};
    std::string m_folder, m_path;
    // The text of the last file, kept for its room: under m_writing.
    std::string m_text;
    StateLog m_fileLog;
};

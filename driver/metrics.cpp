/*
 * Turns the driver's line counters and exchange records into labelled metrics text and replaces
 * one file with it, no more often than the set interval. Configure comes first: it sets the
 * folder, the path and the first due tick that WriteNow works from. WriteNow runs on a point
 * read's thread inside the gate, claims the writing flag, moves the due tick on, copies the port
 * and equipment pointers under the list lock, and only then renders and writes. AppendMetricsText
 * prepares the escaped labels once per line and equipment, then writes family by family from them.
 * A failed write ends in WriteText as a log report and does not reach the read.
 */
#include "metrics.h"

#include "clock.h"
#include "com_port.h"
#include "command_codes.h"
#include "driver_settings.h"
#include "equip.h"
#include "equip_driver.h"
#include "file_replace.h"
#include "gbk_text.h"
#include "metrics_text.h"
#include "module_paths.h"
#include "profile.h"

#include <set>

namespace {

// --- the text format ---

void AppendUnsigned(std::string& out, uint64_t n) {
    // The largest 64-bit number has 20 digits, so 24 places are enough. The digits come out lowest
    // first and are then appended backwards; the loop runs at least once, so 0 gives "0".
    char digits[24];
    int i = 0;
    do {
        digits[i++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0)
        out += digits[--i];
}

// Milliseconds as seconds with three decimals, by hand: the host may have
// set a locale whose decimal point is a comma.
void AppendSeconds(std::string& out, uint64_t ms) {
    AppendUnsigned(out, ms / 1000);
    out += '.';
    // The three digits are taken one by one so that leading zeros stay: 12005 ms leaves a
    // remainder of 5 and gives "12.005", not "12.5".
    const uint64_t frac = ms % 1000;
    out += static_cast<char>('0' + frac / 100);
    out += static_cast<char>('0' + frac / 10 % 10);
    out += static_cast<char>('0' + frac % 10);
}

// Always two digits, high half first: 0x0B gives "0B", so a code keeps one spelling and thus one
// series.
void AppendHexByte(std::string& out, uint8_t b) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

// The driver's names are GBK; the format's label values are UTF-8.
void AppendLabelValue(std::string& out, const std::string& gbk) {
    AppendMetricLabelValue(out, GbkToUtf8(gbk));
}

// The label is escaped and converted once and then used in each line family. The port is borrowed
// and must outlive the rendering, because its counters are read as the samples are written.
struct LineView {
    const CComPort* port;
    std::string label; // the escaped port="..." pair
};

// The entries are a copy taken once, so the status, age and duration families describe the same
// exchanges even while other threads record new ones. The overflow count is not copied; it is read
// from the equipment when its sample is written.
struct EquipView {
    const CEquip* equip;
    std::string labels; // equip, name and port, escaped
    ExchangeEntry entries[kExchangeSeriesPerEquip];
    int32_t count = 0;
};

// The caller gives extra with its own leading comma, as in ,outcome="valid", since it follows the
// port label directly. Null leaves the port as the only label.
void AppendLineSample(std::string& out, const char* name, const LineView& line, const char* extra,
                      uint64_t value) {
    out += name;
    out += '{';
    out += line.label;
    if (extra != nullptr) out += extra;
    out += "} ";
    AppendUnsigned(out, value);
    out += '\n';
}

// One sample per line and per label value, each value's count taken from
// the line's counters of that name.
template <size_t N>
void AppendLabelledLineCounts(std::string& out, const char* name,
                              const std::vector<LineView>& lines, const char* label,
                              const char* const (&values)[N],
                              const RelaxedCounter (LineStats::*counters)[N]) {
    // Names and counters share the index i, so their order must agree; the common N makes the
    // compiler refuse arrays of different length. Counts of zero are written too, so a series
    // exists before its first event.
    for (const LineView& line : lines) {
        const LineStats& stats = line.port->m_serial.m_stats;
        for (size_t i = 0; i < N; ++i) {
            const std::string extra = std::string(",") + label + "=\"" + values[i] + '"';
            AppendLineSample(out, name, line, extra.c_str(), (stats.*counters)[i].Get());
        }
    }
}

// Ends after the space that precedes the value; the caller appends the value and the line end.
void AppendEntryLabels(std::string& out, const char* name, const EquipView& view,
                       const ExchangeEntry& e) {
    out += name;
    out += '{';
    out += view.labels;
    out += ",code=\"";
    AppendHexByte(out, e.code);
    out += "\",sub=\"";
    // An exchange without a sub-address gets sub="" rather than no label, so it stays distinct
    // from sub="00" and the samples of a family carry the same label names.
    if (e.hasSub) AppendHexByte(out, e.sub);
    out += "\"} ";
}

// One family of samples per equipment, command code and sub-address; append
// writes an entry's value after its labels.
template <typename AppendValue>
void AppendEntryFamily(std::string& out, const char* name, const char* help,
                       const std::vector<EquipView>& views, AppendValue append) {
    // The family's header comes once, ahead of its samples, and is written even when no equipment
    // has an entry.
    AppendMetricFamily(out, name, "gauge", help);
    for (const EquipView& view : views)
        for (int32_t i = 0; i < view.count; ++i) {
            AppendEntryLabels(out, name, view, view.entries[i]);
            append(view.entries[i]);
            out += '\n';
        }
}

} // namespace

MetricsSettings ReadMetricsSettings() {
    MetricsSettings settings;
    settings.folder = SettingText(
        SettingString(SectionOf(kMetricsFolderKey), kMetricsFolderKey.key, std::string()));
    // A number that cannot be had falls back to the default interval.
    settings.intervalS = ReadSettingNumber(kMetricsIntervalKey).value_or(kDefaultMetricsIntervalS);
    return settings;
}

void AppendMetricsText(std::string& out, const std::vector<const CComPort*>& ports,
                       const std::vector<const CEquip*>& equips, const MetricsClock& clock) {
    std::vector<LineView> lines;
    std::set<std::string> seen;
    for (const CComPort* port : ports) {
        LineView view{port, "port=\""};
        AppendLabelValue(view.label, port->m_strPort);
        view.label += '"';
        // Two ports with one label would give the same series twice, so the first in the list
        // wins. The comparison is made on the finished label, which also catches names that become
        // equal through conversion.
        if (seen.insert(view.label).second) lines.push_back(std::move(view));
    }
    std::vector<EquipView> views;
    seen.clear();
    for (const CEquip* equip : equips) {
        EquipView view;
        view.equip = equip;
        view.count = equip->m_exchangeRecord.Read(view.entries, kExchangeSeriesPerEquip);
        // Skipped before its number is noted in seen: an idle equipment must not take the place of
        // a later one with the same number that does have exchanges.
        if (view.count == 0 && equip->m_exchangeRecord.Overflow() == 0) continue;
        std::string id = "equip=\"";
        AppendLabelValue(id, equip->m_strEquipNo);
        id += '"';
        // Only the number decides what a duplicate is; name and port do not count. The first
        // equipment with something to show is kept.
        if (!seen.insert(id).second) continue;
        view.labels = id + ",name=\"";
        AppendLabelValue(view.labels, equip->m_strEquipName);
        view.labels += "\",port=\"";
        // An equipment without a port still gets its samples, with port="".
        if (equip->m_pComPort != nullptr)
            AppendLabelValue(view.labels, equip->m_pComPort->m_strPort);
        view.labels += '"';
        views.push_back(std::move(view));
    }

    AppendMetricFamily(out, "zorwex_metrics_written_timestamp_seconds", "gauge",
                       "When the driver wrote this file, in seconds since 1970 (UTC).");
    out += "zorwex_metrics_written_timestamp_seconds ";
    AppendSeconds(out, clock.wallMs);
    out += '\n';

    AppendMetricFamily(
        out, "zorwex_line_exchanges_total", "counter",
        "Exchanges on a serial line, by how their last attempt ended: valid, silent "
        "(no byte came back), refused (a check refused the answer), lost (the device "
        "went away or its port would not open), cancelled (the driver was stopping).");
    AppendLabelledLineCounts(out, "zorwex_line_exchanges_total", lines, "outcome",
                             kLineOutcomeNames, &LineStats::outcomes);
    AppendMetricFamily(
        out, "zorwex_line_refused_exchanges_total", "counter",
        "Exchanges on a serial line whose last answer was refused, by the first check "
        "that refused it.");
    AppendLabelledLineCounts(out, "zorwex_line_refused_exchanges_total", lines, "check",
                             kRefusedCheckNames, &LineStats::refused);
    AppendMetricFamily(out, "zorwex_line_retries_total", "counter",
                       "Attempts after the first of the exchanges on a serial line.");
    for (const LineView& line : lines)
        AppendLineSample(out, "zorwex_line_retries_total", line, nullptr,
                         line.port->m_serial.m_stats.retries.Get());
    AppendMetricFamily(out, "zorwex_line_port_open", "gauge",
                       "Whether the serial line's port is open (1) or closed (0).");
    for (const LineView& line : lines)
        AppendLineSample(out, "zorwex_line_port_open", line, nullptr,
                         line.port->OpenNow() ? 1u : 0u);
    AppendMetricFamily(
        out, "zorwex_line_reopens_total", "counter",
        "Opens of the serial line's port after its first (after a lost device, a moved "
        "path or a port that would not open).");
    for (const LineView& line : lines)
        AppendLineSample(out, "zorwex_line_reopens_total", line, nullptr,
                         line.port->m_serial.m_stats.reopens.Get());
    AppendMetricFamily(
        out, "zorwex_line_last_valid_answer_timestamp_seconds", "gauge",
        "When the serial line last gave a valid answer, in seconds since 1970 (UTC); "
        "absent until it gives one.");
    for (const LineView& line : lines) {
        const uint64_t at = line.port->m_serial.m_stats.lastValidMs.load(std::memory_order_relaxed);
        // Zero stands for no valid answer yet, so the line has no sample in this family.
        if (at == 0) continue;
        // The answer's time is on the monotonic clock and is carried over to the wall clock by its
        // age: at 47500 with monoMs 50000 is 2500 ms ago, so wallMs 1700000000000 gives
        // 1699999997.500. An answer that arrived after the clocks were read would make the
        // subtraction wrap, hence the age of 0.
        const uint64_t ago = clock.monoMs > at ? clock.monoMs - at : 0;
        out += "zorwex_line_last_valid_answer_timestamp_seconds{";
        out += line.label;
        out += "} ";
        AppendSeconds(out, clock.wallMs > ago ? clock.wallMs - ago : 0);
        out += '\n';
    }

    AppendEntryFamily(out, "zorwex_exchange_status",
                      "The host's status of the last exchange of an equipment's command code and "
                      "sub-address: 1 valid, 2 failed, 0 cancelled.",
                      views, [&](const ExchangeEntry& e) {
                          AppendUnsigned(out, static_cast<uint64_t>(e.status));
                      });
    AppendEntryFamily(out, "zorwex_exchange_age_seconds",
                      "Seconds from the end of the last exchange of an equipment's command code "
                      "and sub-address to the writing of this file.",
                      views, [&](const ExchangeEntry& e) {
                          // Other threads may finish an exchange after the clocks were read; its
                          // age is then 0 instead of a wrapped, huge number.
                          AppendSeconds(out, clock.monoMs > e.atMs ? clock.monoMs - e.atMs : 0);
                      });
    AppendEntryFamily(out, "zorwex_exchange_duration_seconds",
                      "How long the last exchange of an equipment's command code and "
                      "sub-address took, with its attempts and their pauses.",
                      views, [&](const ExchangeEntry& e) { AppendSeconds(out, e.durationMs); });
    // The room of one equipment is a full cabinet's groups, so this counts
    // only points that name sub-addresses beyond what any cabinet has.
    AppendMetricFamily(out, "zorwex_exchange_unlisted_total", "counter",
                       ("Exchanges of an equipment that are in no series above because its points "
                        "name more command codes and sub-addresses than the file keeps for one "
                        "equipment (" +
                        std::to_string(kExchangeSeriesPerEquip) + ").")
                           .c_str());
    // Written for each equipment in the views, also at 0. One whose record has overflow but no
    // entries appears in this family alone.
    for (const EquipView& view : views) {
        out += "zorwex_exchange_unlisted_total{";
        out += view.labels;
        out += "} ";
        AppendUnsigned(out, view.equip->m_exchangeRecord.Overflow());
        out += '\n';
    }
}

void MetricsWriter::Configure(const MetricsSettings& settings) {
    m_folder = settings.folder;
    m_intervalMs = settings.intervalS * 1000;
    if (m_folder.empty()) {
        // With no folder the due tick is 0, a value that the other stores of m_due avoid by using
        // 1 in its place. Path and interval play no part then.
        m_due.store(0, std::memory_order_relaxed);
        return;
    }
    std::string base = m_folder;
    // The folder is not empty here, so back() is valid. A separator is added only when the setting
    // does not already end in one.
    if (base.back() != '/' && base.back() != kPathSeparator) base += kPathSeparator;
    m_path = base + kMetricsFileName;
    SystemLog("metrics: " + m_path + " is written at most every " +
              std::to_string(settings.intervalS) + " s while the host polls");
    // Due at once: the first read writes the first file.
    uint32_t now = CoarseTickMs();
    // A clock that reads exactly 0 is stored as 1, because 0 is the value of the empty-folder
    // case; the shift costs one millisecond.
    m_due.store(now != 0 ? now : 1, std::memory_order_relaxed);
}

bool MetricsWriter::IsDue(uint32_t due) const {
    // The due tick lies at most one interval ahead: anything further is a
    // tick that the clock has passed (the subtraction wrapped).
    const uint32_t ahead = due - CoarseTickMs();
    // With an interval of 60000 and a due tick of 100000, tick 70000 leaves 30000 ahead and is not
    // due, while tick 100001 wraps to 4294967295 and is. A tick just set lies exactly one interval
    // ahead and must not count as passed, so the comparison is strict. The unsigned subtraction
    // also holds when the due tick itself has wrapped past zero.
    return ahead == 0 || ahead > m_intervalMs;
}

namespace {

// The writer's flag for a scope: released on every path out.
class WritingFlag {
  public:
    // The exchange returns the former value, so just one of several threads arriving together
    // finds it false and holds the flag; the others do not wait. Acquire here pairs with the
    // release in the destructor, so the next holder sees the text and log state that the last one
    // left.
    explicit WritingFlag(std::atomic<bool>& flag)
        : m_flag(flag), m_held(!flag.exchange(true, std::memory_order_acquire)) {}
    ~WritingFlag() {
        // A thread that did not get the flag must leave it alone: clearing it would let a third
        // thread in beside the one still writing.
        if (m_held) m_flag.store(false, std::memory_order_release);
    }
    // A copy would clear the flag a second time, possibly while another thread holds it.
    WritingFlag(const WritingFlag&) = delete;
    WritingFlag& operator=(const WritingFlag&) = delete;
    bool Held() const { return m_held; }

  private:
    std::atomic<bool>& m_flag;
    bool m_held;
};

} // namespace

void MetricsWriter::WriteNow(CEquipDriver& driver) {
    const WritingFlag writing(m_writing);
    // The losing thread goes straight back to its poll; the file is being written by the holder
    // anyway.
    if (!writing.Held()) return;
    // Another thread may have written it between the check and the flag.
    if (!IsDue(m_due.load(std::memory_order_relaxed))) return;
    // Moved on before the work starts, so reads that arrive meanwhile find nothing due, and a
    // write that fails is tried again only after a full interval rather than at each poll.
    const uint32_t next = CoarseTickMs() + m_intervalMs;
    m_due.store(next != 0 ? next : 1, std::memory_order_relaxed);
    // The point read has given its answer already; nothing here may fail it.
    try {
        std::vector<const CComPort*> ports;
        std::vector<const CEquip*> equips;
        {
            // Records never move and are freed only while no call is inside
            // the gate, which this read holds: the pointers stay good after
            // the list's lock.
            OrderedGuard list(driver.m_listLock);
            // The lock covers only the copying of pointers. Rendering and disk work come after its
            // release, so a slow disk does not hold up threads that need the lists.
            ports.reserve(driver.m_listPort.size());
            for (const auto& port : driver.m_listPort)
                ports.push_back(port.get());
            equips.reserve(driver.m_listEquip.size());
            for (const auto& equip : driver.m_listEquip)
                equips.push_back(equip.get());
        }
        // The flag makes this thread the sole user of m_text, so one buffer serves write after
        // write.
        m_text.clear();
        // Both clocks are read here, side by side, because the last-answer times are converted by
        // pairing them; time passing between the two readings would shift the result.
        AppendMetricsText(m_text, ports, equips, MetricsClock{MonotonicMs(), WallClockMs()});
        WriteText(m_text);
    } catch (...) {
        // No room for the text: the next interval tries again.
    }
}

bool MetricsWriter::WriteText(const std::string& text) {
    ReplaceFailure failure;
    if (ReplaceFileContents(m_folder, kMetricsFileName, text.data(), text.size(), failure)) {
        // State 0 stands for a written file. The failure states below are never 0, since the step
        // number in them starts at 1.
        m_fileLog.Report(0, "metrics: " + m_path + " is written again");
        return true;
    }
    // One line per cause: the step and the system's error. The temporary
    // name is new at every write, so it is no part of the cause.
    static const char* const kSteps[] = {"create", "write",  "close", "rename",
                                         "folder", "unsafe", "check"};
    constexpr uint32_t kStepCount = sizeof kSteps / sizeof kSteps[0];
    uint32_t stepNo = 0;
    while (stepNo < kStepCount && std::string(kSteps[stepNo]) != failure.step)
        ++stepNo;
    // The low three bits hold the listed step, 1 to 7, and the bits above hold the system's error:
    // "write" with error 28 gives 28 * 8 + 2 = 226. The mask keeps 24 bits of the error, so the
    // shifted value fits a positive int.
    const int state = static_cast<int>(((failure.error & 0xFFFFFFu) << 3) | (stepNo + 1));
    const std::string step = failure.step;
    if (step == "unsafe") {
        m_fileLog.Report(state, "metrics: the folder " + m_folder +
                                    " may be written by every user and has no sticky bit, so "
                                    "another user could plant or replace " +
                                    m_path +
                                    " there: it is not written. Make the folder writable by the "
                                    "driver's user alone (chmod o-w), or set its sticky bit "
                                    "(chmod +t) as /tmp has; the polls go on meanwhile");
        return false;
    }
    // The step names double as verbs in the message, as in "create" or "rename" before the
    // temporary name. "folder" and "check" do not read that way and get wording of their own.
    std::string where;
    if (step == "folder")
        where = "open the folder " + m_folder;
    else if (step == "check")
        where = "check " + failure.temp + ", which is not a regular file of the driver's user";
    else
        where = step + " " + failure.temp;
    // An error of 0 means that the system gave no reason, so no text is added for it.
    if (failure.error != 0) where += ": " + SystemErrorText(failure.error);
    m_fileLog.Report(state, std::string("metrics: ") + m_path + " cannot be written (" + where +
                                "); it keeps its last contents. Check that the folder " + m_folder +
                                " exists, that the driver's user may write there and that its "
                                "disk has room; the polls go on meanwhile");
    return false;
}

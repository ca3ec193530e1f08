// zorwex-agent: polls the equipments of the point tables through the driver,
// as a host does, one thread per serial line, and serves what it read to
// Prometheus, scripts and a person on site. The driver writes its own line
// and exchange series into a private folder that the agent names for it in
// a private copy of Module.ini; the agent passes that file through.
#include "cli.h"
#include "connections.h"
#include "driver_module.h"
#include "entry_types.h"
#include "equip_driver.h"
#include "exchange_settings.h"
#include "gbk_text.h"
#include "host_block.h"
#include "number_text.h"
#include "odbc.h"
#include "point_tables.h"
#include "site_options.h"
#include "tool_platform.h"
#include "tools/agent/agent_files.h"
#include "tools/agent/agent_http.h"
#include "tools/agent/agent_nut.h"
#include "tools/agent/agent_state.h"
#include "tools/nut/nut_server.h"
#include "tools/snmp/snmp_options.h"
#include "tools/snmp/snmp_subagent.h"
#include "ups_model.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kProgram = "zorwex-agent";
// The section and keys that turn the driver's metrics file on.
constexpr const char* kMetricsSection = "ZORWEX METRICS";
// The section in the private Module.ini names only the folder, so this has to be the file name
// that the driver uses there.
constexpr const char* kMetricsFile = "zorwex.prom";
// Larger than any driver file of a real site; a larger one is cut, not served.
constexpr size_t kDriverFileLimit = 32u << 20;

// The site options (--library, --project-path, --dsn, --equip, --interval)
// are the host stand-in's; a line pauses a second between its cycles.
struct Options : cli::SiteOptions {
    Options() : SiteOptions(1000) {}
    agent::HttpOptions http;
    std::string stateDir;
    int reloadSeconds = 0;
    int metricsSeconds = 10;
    std::string webConfig;
    std::string model; // --model: the UPS model file
    // The network UPS protocol: off unless --nut-listen is given.
    std::string nutListen, nutUsers;
    // SNMP: off unless --snmp-agentx is given.
    snmp_mib::AgentOptions snmp;
};

void Help() {
    std::printf(
        "usage: zorwex-agent [--library PATH] [--project-path DIR] [--dsn NAME] [--equip N]...\n"
        "                    [--interval MS] [--listen ADDR:PORT] [--state-dir DIR]\n"
        "                    [--reload-interval S] [--metrics-interval S]\n"
        "                    [--web.config.file FILE] [--model FILE]\n"
        "                    [--snmp-agentx SOCKET [--snmp-ups NAME] [--snmp-enterprise N]]\n"
        "                    [--nut-listen ADDR:PORT] [--nut-users FILE]\n"
        "Polls the points of the point tables through the driver without end, one thread\n"
        "per serial line, and serves the last reads over HTTP: /metrics (Prometheus),\n"
        "/api/v1/points and /api/v1/ups (JSON), /healthz and a status page at /.\n"
        "Nothing served changes anything.\n"
        "\n"
        "  --library PATH        driver to load (default: %s beside this program,\n"
        "                        else the installed one)\n"
        "  --project-path DIR    the project folder handed to InitDrv (the trace goes to\n"
        "                        DIR/BINR; default: the current directory)\n"
        "  --dsn NAME            data source of the point tables (default: MODULE MDB)\n"
        "  --equip N             equipment number to poll, repeatable (default: every\n"
        "                        equipment that has rows in the point tables)\n"
        "  --interval MS         pause of each line between its cycles, 0 to 3600000\n"
        "                        (default 1000)\n"
        "  --listen ADDR:PORT    where to serve (default 127.0.0.1:9858); [ADDR] for IPv6\n"
        "  --state-dir DIR       the agent's private folder: its copy of Module.ini and the\n"
        "                        driver's metrics file, the agent's user's alone (default:\n"
        "                        $STATE_DIRECTORY, else a new folder in /tmp, removed at\n"
        "                        exit)\n"
        "  --reload-interval S   re-read the point tables every S seconds, 0 never\n"
        "                        (default 0; SIGHUP re-reads them at once)\n"
        "  --metrics-interval S  how often the driver rewrites its metrics file, 1 to 3600\n"
        "                        (default 10)\n"
        "  --web.config.file FILE  TLS (tls_server_config: cert_file, key_file) and basic\n"
        "                        authentication (basic_auth_users: bcrypt hashes), in\n"
        "                        the format of Prometheus' exporters\n"
        "  --model FILE          the UPS model (JSON) that names the points' meaning; a\n"
        "                        bad file stops the start (default: the installed model,\n"
        "                        used only when the point tables have every point it maps)\n"
        "  --nut-listen ADDR:PORT  serve the UPS to the clients of the network UPS protocol\n"
        "                        (its port is 3493; [ADDR]:PORT for IPv6; a port alone\n"
        "                        listens on 127.0.0.1; default: off); STARTTLS uses the\n"
        "                        certificate of --web.config.file\n"
        "  --nut-users FILE      who may LOGIN and who may set a forced shutdown: lines\n"
        "                        \"NAME primary|secondary BCRYPT-HASH\" (default: nobody)\n"
        "%s"
        "  --help                show this help and exit\n"
        "  --version             show the version and exit\n"
        "\n"
        "The driver reads the site's Module.ini (MODULE_INI, else /etc/Module.ini) through\n"
        "the agent's copy, which adds only [ZORWEX METRICS]. SIGTERM or SIGINT stop it\n"
        "(FreeDrv, exit 0); SIGHUP re-reads the point tables and the UPS model.\n"
        "\n"
        "Exit status: 0 stopped by a signal; 1 the run could not start (the web\n"
        "configuration, the UPS model, the state folder, driver, point tables, no points,\n"
        "the address in use); 2 bad usage.\n",
        DriverModule::FileName(), snmp_mib::kAgentHelp);
}

// ADDR:PORT with a numeric address ("[::1]:9858" for IPv6).
bool ParseListen(const std::string& text, agent::HttpOptions& http) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string address = text.substr(0, colon);
    int port = 0;
    if (!cli::ParseInt(text.substr(colon + 1), 1, 65535, port)) return false;
    if (address.front() == '[') {
        if (address.back() != ']' || address.size() < 3) return false;
        if (address.find_first_not_of("[]0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
        http.address = address; // the brackets stay: the server tells IPv6 by them
    } else {
        if (address.find_first_not_of("0123456789.") != std::string::npos) return false;
        http.address = address;
    }
    http.port = port;
    return true;
}

int ParseOptions(int argc, char** argv, Options& opt, bool& done) {
    cli::OptionSet set(kProgram, Help);
    set.isValued = [](const std::string& option) {
        static const std::set<std::string> valued = {
            "--listen",          "--state-dir", "--reload-interval", "--metrics-interval",
            "--web.config.file", "--model",     "--nut-listen",      "--nut-users"};
        return cli::IsSiteOption(option) || valued.count(option) != 0 ||
               snmp_mib::IsAgentOption(option);
    };
    return cli::WalkOptions(
        argc, argv, set, done, [&](const std::string& arg, const std::string* given) -> int {
            const std::string& value = *given;
            int taken = cli::kExitOk;
            if (cli::TakeSiteOption(kProgram, arg, value, opt, taken)) return taken;
            bool ok = true;
            const char* want = "";
            if (snmp_mib::TakeAgentOption(arg, value, opt.snmp, ok, want)) {
                // the SNMP options: parsed with their own rules
            } else if (arg == "--listen") {
                ok = ParseListen(value, opt.http);
                want = "ADDR:PORT with a numeric address and a port from 1 to 65535";
            } else if (arg == "--state-dir") {
                opt.stateDir = value;
                ok = !value.empty() && value.find_first_of("\r\n") == std::string::npos;
                want = "a folder";
            } else if (arg == "--reload-interval") {
                ok = cli::ParseInt(value, 0, 86400, opt.reloadSeconds);
                want = "seconds from 0 to 86400";
            } else if (arg == "--web.config.file") {
                opt.webConfig = value;
                ok = !value.empty();
                want = "a file";
            } else if (arg == "--model") {
                opt.model = value;
                ok = !value.empty();
                want = "a file";
            } else if (arg == "--nut-listen") {
                std::string host, error;
                int port = 0;
                ok = nut::ParseListen(value, host, port, error) && port > 0;
                opt.nutListen = value;
                want = "ADDR:PORT, [ADDR]:PORT or PORT, with a port from 1 to 65535";
            } else if (arg == "--nut-users") {
                opt.nutUsers = value;
                ok = !value.empty();
                want = "a file";
            } else if (arg == "--metrics-interval") {
                ok = cli::ParseInt(value, 1, 3600, opt.metricsSeconds);
                want = "seconds from 1 to 3600";
            }
            return ok ? cli::kExitOk : cli::BadValue(kProgram, arg, want, value);
        });
}

// One line on stderr (the journal under systemd).
void Log(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 1023 characters. The line threads log too; with the text ready
    // first, each message goes out in one fprintf and lines do not mix.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", kProgram, text);
    std::fflush(stderr);
}

// At most limit bytes of the file; a larger file is cut there.
bool ReadFile(const std::string& path, std::string& out, size_t limit) {
    // Opened at its end, so that tellg gives the size. When the file cannot be opened, out keeps
    // what it held.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    const std::streamoff size = f.tellg();
    if (size < 0) return false;
    f.seekg(0);
    out.assign(std::min(static_cast<size_t>(size), limit), '\0');
    if (!out.empty()) f.read(&out[0], static_cast<std::streamsize>(out.size()));
    // The driver may rewrite the file between the size and the read, so the text is cut to the
    // bytes that really came.
    out.resize(static_cast<size_t>(f.gcount()));
    return true;
}

// The site's Module.ini without any [ZORWEX METRICS] section of its own, and
// the agent's section after it: everything else the driver reads as before.
std::string PrivateModuleIni(const std::string& site, const std::string& folder, int seconds) {
    // Each header line decides whether the lines after it are copied, up to the next header. The
    // name is compared in capitals, so [zorwex metrics] is dropped with its keys, and a following
    // [OTHER] switches copying on again. Lines before the first header are kept.
    std::istringstream in(site);
    std::string line, out;
    bool skipping = false;
    while (std::getline(in, line)) {
        std::string t = line;
        if (!t.empty() && t.back() == '\r') t.pop_back();
        const size_t first = t.find_first_not_of(" \t");
        if (first != std::string::npos && t[first] == '[') {
            // A header without a closing bracket gets an empty name, so it is copied and ends any
            // skipping.
            const size_t close = t.find(']', first);
            const std::string name =
                close == std::string::npos ? "" : t.substr(first + 1, close - first - 1);
            skipping = UpperCaseAscii(name) == kMetricsSection;
        }
        // The line is copied with its own CR, if it has one. A last line without a line end gets
        // one here, so the agent's header below starts on a fresh line.
        if (!skipping) out += line + "\n";
    }
    out += std::string("[") + kMetricsSection + "]\nFolder=" + folder +
           "\nInterval=" + std::to_string(seconds) + "\n";
    return out;
}

// ------------------------------------------------------------------ the site

struct Equipment : tool_points::EquipmentPoints {
    explicit Equipment(tool_points::EquipmentPoints points) : EquipmentPoints(std::move(points)) {
        // The steps hold indexes into analog and digital, so those two must not be reordered
        // afterwards. Being indexes, they stay right when the Equipment is moved.
        steps = tool_points::PollOrder(analog, digital);
    }
    std::vector<tool_points::PollStep> steps;
};

// The equipments here share one serial line and are polled in turn by one thread.
struct Line {
    // Kept in the raw bytes, since it is also the map key and names the port's section in
    // Module.ini; it becomes UTF-8 only for the store and the log.
    std::string name; // com_adr, GBK
    std::vector<Equipment> equips;
};

struct Site {
    std::map<std::string, Line> lines;
    size_t points = 0;
    std::map<int, std::string> names; // equip_nm, GBK, of the equipments that have a row
    // The templates' rows, as far as a model matches them (kind, command,
    // CmdParam); none when they cannot be read.
    std::vector<tool_points::PointRow> templates;
};

// The point tables and this driver's equip rows (those naming driverName,
// as the loaded driver selects them): which equipment sits on which line. An equipment without a
// row is polled too (its reads say so with status 0) on a line of its own name.
std::shared_ptr<Site> ReadSite(const Options& opt, const std::string& projectText,
                               const std::string& driverName) {
    odbc::Connection conn;
    // As the driver's loader connects, with its credential.
    conn.Open(tool_db::DriverConnectText(opt.dsn, projectText));
    std::map<int, std::string> ports, names;
    try {
        odbc::Statement st(conn);
        st.ExecDirect("SELECT equip_no, drv, com_adr, equip_nm FROM equip");
        while (st.Fetch()) {
            const int number = LeadingDecimal(st.GetText(1).c_str());
            const std::string drv = st.GetText(2);
            const std::string port = st.GetText(3);
            const std::string name = st.GetText(4);
            if (drv == driverName && !ports.count(number)) {
                ports[number] = port;
                names[number] = name;
            }
        }
    } catch (const odbc::OdbcError& e) {
        Log("the equip table of data source \"%s\" cannot be read (%s): every equipment is "
            "polled on a line of its own",
            opt.dsn.c_str(), e.what());
    }
    auto site = std::make_shared<Site>();
    site->names = names;
    // A site whose tables were generated with fewer copies (no PDU, say) still
    // has every template row: the installed model is judged against both.
    site->templates = tool_points::ReadTemplateRows(conn);
    for (tool_points::EquipmentPoints& points :
         tool_points::ReadEquipmentPoints(conn, opt.dsn, opt.equips)) {
        Equipment e(std::move(points));
        if (e.steps.empty()) {
            Log("equipment %d has no points in %s or %s; it is not polled", e.number,
                tool_points::kAnalogTable, tool_points::kDigitalTable);
            continue;
        }
        site->points += e.steps.size();
        const auto port = ports.find(e.number);
        const std::string line =
            port == ports.end() ? "(no equip row for " + e.numberText + ")" : port->second;
        site->lines[line].name = line;
        site->lines[line].equips.push_back(std::move(e));
    }
    return site;
}

// The UPS model that applies, if any: the one given, or the installed one
// while the site's tables have every point it maps.
struct ModelChoice {
    std::shared_ptr<const ups_model::Model> model;
    bool given = false;  // --model
    std::string path;    // the file read, "" when none is installed
    bool covered = true; // the installed one: the site has its points (last told)
};

// What the model makes of a point, for the page's point table.
std::string Meaning(const ups_model::BoundPoint& b, const ups_model::PointMap& m) {
    std::string out = m.variable;
    if (!b.index.empty() && !out.empty()) out += " [" + b.index + "]";
    const auto add = [&out](const std::string& text) { out += (out.empty() ? "" : "; ") + text; };
    if (!m.flag.empty()) add(m.flag + " when " + std::to_string(m.when));
    if (!m.alarm.empty()) add(m.alarm + " when " + std::to_string(m.when));
    if (m.running >= 0) add("running when " + std::to_string(m.running));
    return out;
}

// The store's picture of a site: its points in polling order, its lines
// with the fixed parts of their exchanges and, with a model, its UPS.
size_t Publish(const Site& site, agent::Store& store, const ups_model::Model* model) {
    std::vector<agent::PointState> points;
    std::vector<agent::LineState> lines;
    std::vector<agent::UpsEntry> ups;
    std::vector<std::pair<int, std::string>> names;
    for (const auto& entry : site.lines)
        for (const Equipment& e : entry.second.equips) {
            const auto name = site.names.find(e.number);
            names.emplace_back(e.number,
                               name == site.names.end() ? std::string() : GbkToUtf8(name->second));
        }
    std::sort(names.begin(), names.end());
    const std::map<int, std::string> upsNames =
        model ? agent::UpsNames(names, model->upsNames) : std::map<int, std::string>();
    const ExchangeKeys common = ReadExchangeKeys(CommonExchangeSection());
    for (const auto& entry : site.lines) {
        agent::LineState l;
        l.name = GbkToUtf8(entry.first);
        const ExchangeSettings settings =
            ResolveExchange(common, ReadExchangeKeys(PortExchangeSection(entry.first)));
        l.pacingSeconds = settings.line.pacingMs / 1000.0;
        l.silenceSeconds = settings.frameEndByLength ? 0 : 0.2;
        for (const Equipment& e : entry.second.equips) {
            l.equips.push_back(e.number);
            std::shared_ptr<ups_model::Binding> binding;
            // (analog, row) -> the bound point, for the point table's texts.
            std::map<std::pair<bool, size_t>, const ups_model::BoundPoint*> bound;
            if (model) {
                binding = std::make_shared<ups_model::Binding>(
                    ups_model::Bind(*model, e.analog, e.digital));
                if (binding->points.empty()) {
                    binding.reset();
                } else {
                    for (const ups_model::BoundPoint& b : binding->points)
                        bound[{b.analog, b.row}] = &b;
                    agent::UpsEntry u;
                    u.equip = e.number;
                    u.ups = upsNames.at(e.number);
                    const auto name = site.names.find(e.number);
                    if (name != site.names.end()) u.name = GbkToUtf8(name->second);
                    u.line = l.name;
                    for (const tool_points::PointRow& r : e.analog)
                        u.analogNumbers.push_back(r.number);
                    for (const tool_points::PointRow& r : e.digital)
                        u.digitalNumbers.push_back(r.number);
                    u.binding = binding;
                    ups.push_back(std::move(u));
                }
            }
            for (const tool_points::PollStep& step : e.steps) {
                const tool_points::PointRow& p =
                    step.analog ? e.analog[step.index] : e.digital[step.index];
                agent::PointState s;
                s.equip = e.number;
                s.analog = step.analog;
                s.number = p.number;
                s.name = GbkToUtf8(p.name);
                s.unit = GbkToUtf8(p.unit);
                s.command = GbkToUtf8(p.command);
                s.trigger = p.command.find('#') != std::string::npos;
                s.status0 = GbkToUtf8(p.status0);
                s.status1 = GbkToUtf8(p.status1);
                s.hasRange = p.hasRange;
                s.physicalMin = p.physicalMin;
                s.countMin = p.countMin;
                s.physicalMax = p.physicalMax;
                s.countMax = p.countMax;
                const auto b = bound.find({step.analog, step.index});
                if (b != bound.end() && b->second->entry < model->points.size()) {
                    const ups_model::PointMap& m = model->points[b->second->entry];
                    s.meaning = Meaning(*b->second, m);
                    if (!m.alarm.empty() || m.flag == "OB" || m.flag == "LB" || m.flag == "OVER" ||
                        m.flag == "FSD")
                        s.alarmWhen = m.when;
                }
                points.push_back(std::move(s));
            }
        }
        lines.push_back(std::move(l));
    }
    const size_t count = ups.size();
    store.Replace(std::move(points), std::move(lines), std::move(ups));
    return count;
}

// ------------------------------------------------------------------ polling

class Poller {
  public:
    // The driver entries and the store are held by reference and used by the line threads, so both
    // must outlive the Poller.
    Poller(const PollingEntries& driver, agent::Store& store, int intervalMs)
        : m_driver(driver), m_store(store), m_intervalMs(intervalMs) {}

    // This only waits: a thread ends through Stop or when its line leaves the site, so Stop has to
    // come first while lines are being polled.
    ~Poller() { Join(); }

    // A new site: lines without a thread get one; a thread whose line is
    // gone ends after its cycle.
    void SetSite(std::shared_ptr<const Site> site) {
        // Held to the end, so a thread started below waits at its first lock until the whole site
        // is in place.
        std::lock_guard<std::mutex> hold(m_lock);
        m_site = std::move(site);
        for (const auto& entry : m_site->lines) {
            // A line that already has a thread needs nothing more; that thread picks up the new
            // site at its next cycle.
            if (m_running.count(entry.first)) continue;
            m_running.insert(entry.first);
            // The name is copied into the thread, because the map key belongs to a site that a
            // later reload may free.
            m_threads.emplace_back([this, name = entry.first] { Run(name); });
        }
        m_wake.notify_all();
    }

    // Stops the threads, after FreeDrv has cancelled the exchanges in
    // flight. A read that began as FreeDrv ran gets a second FreeDrv, so
    // that what it loaded is freed too.
    int Stop() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Under the lock, so that a thread about to pause cannot miss the wake-up. From here
            // on no thread begins a read after its next check.
            m_stop = true;
            m_wake.notify_all();
        }
        // Set before FreeDrv runs, so that a read which returns from now on is thrown away and not
        // recorded as a real answer.
        m_freed = true;
        const int rc = m_driver.freeDrv();
        Join();
        // All threads have ended by now, so nothing can call the driver after this second FreeDrv.
        // The result handed back is that of the first.
        if (m_lateCall) m_driver.freeDrv();
        return rc;
    }

  private:
    void Join() {
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }

    bool Stopping() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_stop;
    }

    void Run(const std::string& name) {
        std::map<int, bool> answering; // equipment -> gave a value last cycle
        bool first = true;
        // When this line's last exchange ended, for the pacing's share.
        std::chrono::steady_clock::time_point lastExchange{};
        bool exchanged = false;
        while (true) {
            std::shared_ptr<const Site> site;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                if (!first && m_intervalMs > 0)
                    m_wake.wait_for(hold, std::chrono::milliseconds(m_intervalMs),
                                    [this] { return m_stop; });
                first = false;
                if (m_stop) return;
                site = m_site;
                if (!site->lines.count(name)) {
                    m_running.erase(name);
                    Log("line %s: no longer in the point tables, polling ends",
                        GbkToUtf8(name).c_str());
                    return;
                }
            }
            const Line& line = site->lines.at(name);
            const auto cycleStart = std::chrono::steady_clock::now();
            const double cycleStartMono = agent::MonoNow();
            std::vector<agent::CycleBar> bars;
            for (const Equipment& e : line.equips) {
                bool valid = false;
                for (const tool_points::PollStep& step : e.steps) {
                    if (Stopping()) return;
                    const tool_points::PointRow& p =
                        step.analog ? e.analog[step.index] : e.digital[step.index];
                    const auto start = std::chrono::steady_clock::now();
                    int status = -1;
                    double value = 0;
                    if (step.analog) {
                        YcValue v{-1, 0.0f};
                        m_driver.getYC(e.numberText.c_str(), p.command.c_str(), p.cmdParam.c_str(),
                                       &v);
                        status = v.status;
                        value = static_cast<double>(v.value);
                    } else {
                        YxValue v{-1, 0};
                        m_driver.getYX(e.numberText.c_str(), p.command.c_str(), p.cmdParam.c_str(),
                                       &v);
                        status = v.status;
                        value = v.value;
                    }
                    if (m_freed) {
                        m_lateCall = true;
                        return;
                    }
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    m_store.Record(e.number, step.analog, p.number, status, value, agent::UnixNow(),
                                   agent::MonoNow());
                    valid = valid || status == kStatusValid;
                    if (p.command.find('#') != std::string::npos) {
                        const double quiet =
                            exchanged ? std::chrono::duration<double>(start - lastExchange).count()
                                      : -1;
                        bars.push_back({e.number,
                                        std::string(step.analog ? "YC " : "YX ") +
                                            std::to_string(p.number) + " " + GbkToUtf8(p.command),
                                        seconds, status, quiet});
                        lastExchange = std::chrono::steady_clock::now();
                        exchanged = true;
                    }
                }
                const auto was = answering.find(e.number);
                if (was == answering.end() || was->second != valid)
                    Log("equipment %d on line %s: %s", e.number, GbkToUtf8(name).c_str(),
                        valid ? "answers" : "gives no value");
                answering[e.number] = valid;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - cycleStart)
                    .count();
            // A UPS is read again one pause and one cycle later: that period
            // is what its stale limit is measured on.
            const double cycleEndMono = agent::MonoNow();
            for (const Equipment& e : line.equips)
                m_store.FinishEquipment(e.number, cycleStartMono - m_intervalMs / 1000.0,
                                        cycleEndMono);
            bool up = false;
            if (m_store.FinishCycle(GbkToUtf8(name), seconds, std::move(bars), agent::UnixNow(),
                                    up))
                Log("line %s: %s (cycle %.3f s)", GbkToUtf8(name).c_str(), up ? "up" : "down",
                    seconds);
        }
    }

    const PollingEntries& m_driver;
    agent::Store& m_store;
    const int m_intervalMs;
    // Guards m_stop, m_site and m_running. m_threads needs no guard, as the line threads never
    // touch it.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Atomic, because the line threads read it after a driver call without taking m_lock.
    std::atomic<bool> m_freed{false};
    std::atomic<bool> m_lateCall{false};
    std::shared_ptr<const Site> m_site;
    // Names of the lines that have a thread; the threads that have ended stay in m_threads until
    // Join.
    std::set<std::string> m_running;
    std::vector<std::thread> m_threads;
};

// ------------------------------------------------------------------ start

std::vector<std::string> LibraryCandidates(const Options& opt) {
    return DriverModule::Candidates(opt.library, ExecutableDir());
}

// The private folder: the one given, systemd's state directory, or a new
// one in /tmp. Each must be the agent's user's alone; what the agent makes
// in it goes at exit (cleanup).
bool PrepareState(Options& opt, agent::StateCleanup& cleanup, std::string& why) {
    bool made = false;
    if (opt.stateDir.empty()) {
        const char* systemd = std::getenv("STATE_DIRECTORY");
        if (systemd && *systemd) {
            opt.stateDir = systemd;
            // Several folders are separated by ':'; the first is the agent's.
            opt.stateDir = opt.stateDir.substr(0, opt.stateDir.find(':'));
        } else {
            char name[] = "/tmp/zorwex-agent.XXXXXX";
            if (mkdtemp(name) == nullptr) {
                why = std::string("cannot create a folder in /tmp: ") + std::strerror(errno);
                return false;
            }
            opt.stateDir = name;
            made = true;
        }
    }
    bool madeNow = false;
    if (!agent::OwnFolder(opt.stateDir, madeNow, why)) return false;
    cleanup.Folder(opt.stateDir, made || madeNow);
    if (!agent::OwnFolder(opt.stateDir + "/metrics", madeNow, why)) return false;
    cleanup.Folder(opt.stateDir + "/metrics", madeNow);
    const char* named = std::getenv("MODULE_INI");
    const std::string sitePath = named && *named ? named : "/etc/Module.ini";
    std::string site;
    if (!ReadFile(sitePath, site, 1u << 20) && named && *named) {
        why = "the site's Module.ini " + sitePath + " named by MODULE_INI cannot be read";
        return false;
    }
    // The copy may hold the site's credential: private, and gone at exit.
    const std::string ini = opt.stateDir + "/Module.ini";
    if (!agent::WritePrivateFile(
            opt.stateDir, "Module.ini",
            PrivateModuleIni(site, opt.stateDir + "/metrics", opt.metricsSeconds), why))
        return false;
    cleanup.File(ini);
    setenv("MODULE_INI", ini.c_str(), 1);
    return true;
}

// The warnings of the web configuration, once at start.
bool LoadWebConfig(Options& opt) {
    if (opt.webConfig.empty()) return true;
    std::string why;
    if (!agent::ReadWebConfig(opt.webConfig, opt.http.web, why)) {
        Log("%s", why.c_str());
        return false;
    }
    for (const std::string& warning : opt.http.web.warnings)
        Log("the web configuration %s: %s", opt.webConfig.c_str(), warning.c_str());
    return true;
}

// Where an installation keeps the shipped model; in a build tree it is
// beside the program.
std::vector<std::string> InstalledModelCandidates() {
    return {ups_model::InstalledModelPath(ExecutableDir()),
            ExecutableDir() + "/" + ups_model::kInstalledFileName};
}

// A model error as one log line: its problems joined.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("; ") : std::string(1, c);
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0)
        out.resize(out.size() - 2);
    return out;
}

// Reads the model that the options name: false with why for a bad file.
// Without --model the installed one is read; none installed is no error.
bool LoadModel(const Options& opt, ModelChoice& choice, std::string& why) {
    ModelChoice fresh;
    fresh.given = !opt.model.empty();
    fresh.covered = choice.covered;
    if (fresh.given) {
        fresh.path = opt.model;
    } else {
        for (const std::string& path : InstalledModelCandidates())
            if (access(path.c_str(), R_OK) == 0) {
                fresh.path = path;
                break;
            }
    }
    if (!fresh.path.empty()) {
        try {
            fresh.model =
                std::make_shared<const ups_model::Model>(ups_model::LoadModel(fresh.path));
        } catch (const ups_model::ModelError& e) {
            why = OneLine(e.what());
            return false;
        }
    }
    choice = std::move(fresh);
    return true;
}

// The model to publish a site with: the installed one only while the site's
// tables have each point it maps (a site with templates of its own never
// gets flags it did not define); a change is told once.
const ups_model::Model* ModelFor(const Site& site, ModelChoice& choice) {
    if (!choice.model) return nullptr;
    if (choice.given) return choice.model.get();
    std::vector<tool_points::PointRow> rows = site.templates;
    for (const auto& line : site.lines)
        for (const Equipment& e : line.second.equips) {
            rows.insert(rows.end(), e.analog.begin(), e.analog.end());
            rows.insert(rows.end(), e.digital.begin(), e.digital.end());
        }
    const std::vector<size_t> unmatched = ups_model::UnmatchedEntries(*choice.model, rows);
    const bool covered = unmatched.empty();
    if (!covered && choice.covered) {
        const ups_model::PointMap& m = choice.model->points[unmatched.front()];
        const std::string name = m.point.empty() ? "" : " " + m.point;
        Log("the installed UPS model %s does not fit the point tables (no point for %s %s %s%s); "
            "the points are served without it: zorwex-host --check tells what it lacks, "
            "--model FILE gives a model of the site's own",
            choice.path.c_str(), m.analog ? "YC" : "YX", m.command.c_str(), m.cmdParam.c_str(),
            name.c_str());
    } else if (covered && !choice.covered)
        Log("the installed UPS model %s applies to the point tables now", choice.path.c_str());
    choice.covered = covered;
    return covered ? choice.model.get() : nullptr;
}

int Run(Options& opt) {
    std::string why;
    if (!LoadWebConfig(opt)) return cli::kExitFailure;
    ModelChoice model;
    if (!LoadModel(opt, model, why)) {
        Log("%s", why.c_str());
        return cli::kExitFailure;
    }
    agent::StateCleanup cleanup;
    if (!PrepareState(opt, cleanup, why)) {
        Log("the state folder: %s; give a writable one with --state-dir", why.c_str());
        return cli::kExitFailure;
    }
    const std::string path = DriverModule::FirstPresent(LibraryCandidates(opt));
    if (path.empty()) {
        Log("the driver is not there (looked for %s); give it with --library",
            LibraryCandidates(opt).front().c_str());
        return cli::kExitFailure;
    }
    const std::string driverName = DriverNameFromPath(path);
    // Blocked before any thread starts, so that every thread leaves them to
    // the main loop below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The address first: a second agent on a taken port must not touch the
    // lines that the first one holds.
    agent::Store store;
    const std::string driverFile = opt.stateDir + "/metrics/" + kMetricsFile;
    agent::HttpServer server(
        store,
        [driverFile] {
            std::string text;
            ReadFile(driverFile, text, kDriverFileLimit);
            return text;
        },
        ZORWEX_VERSION);
    if (!server.Start(opt.http, why)) {
        Log("cannot serve on %s:%d: %s", opt.http.address.c_str(), opt.http.port, why.c_str());
        return cli::kExitFailure;
    }

    // The UPS protocol's server answers from the store alone: it never waits
    // for a line.
    agent::NutSource nutSource(store, agent::NutIdentity{ZORWEX_VERSION});
    std::unique_ptr<nut::Server> nutServer;
    if (!opt.nutListen.empty()) {
        nut::ServerOptions o;
        o.listen = opt.nutListen;
        o.usersFile = opt.nutUsers;
        o.certFile = opt.http.web.certFile;
        o.keyFile = opt.http.web.keyFile;
        o.version = std::string(kProgram) + " " + ZORWEX_VERSION + " - network UPS protocol";
        nutServer = std::make_unique<nut::Server>(
            nutSource, o, [](const std::string& line) { Log("%s", line.c_str()); });
        if (!nutServer->Start(why)) {
            Log("the network UPS protocol (--nut-listen %s): %s", opt.nutListen.c_str(),
                why.c_str());
            return cli::kExitFailure;
        }
        Log("serving the network UPS protocol on %s%s%s", opt.nutListen.c_str(),
            o.certFile.empty() ? "" : " (STARTTLS with the web configuration's certificate)",
            opt.nutUsers.empty() ? "; no users: nobody may LOGIN" : "");
    }

    // The SNMP subagent answers from the store alone; snmpd absent now or
    // later is waited for, not an error.
    std::unique_ptr<snmp_agent::Subagent> snmpAgent;
    if (!opt.snmp.socket.empty()) {
        snmp_agent::Options o;
        o.socket = opt.snmp.socket;
        o.ups = opt.snmp.ups;
        o.mib.enterprise = opt.snmp.enterprise;
        o.mib.lowBattMinutes = opt.snmp.lowBattMinutes;
        o.mib.version = ZORWEX_VERSION;
        snmpAgent = std::make_unique<snmp_agent::Subagent>(
            store, o, [](const std::string& line) { Log("%s", line.c_str()); });
        if (!snmpAgent->Start(why)) {
            Log("SNMP (--snmp-agentx %s): %s", opt.snmp.socket.c_str(), why.c_str());
            return cli::kExitFailure;
        }
    }

    DriverModule module;
    PollingEntries driver;
    if (!LoadForPolling(path, module, driver, why)) {
        Log("%s", why.c_str());
        return cli::kExitFailure;
    }

    const std::string project = opt.projectPath.empty() ? CurrentDir() : opt.projectPath;
    const std::string info = std::string("工程名:agent|工程路径:") + project + "|";
    HostBlock block(info, 8);
    driver.initDrv(0, block.Param());
    for (const std::string& message : block.Messages())
        Log("InitDrv: %s", GbkToUtf8(message).c_str());
    if (block.Result() != kInitOk)
        Log("InitDrv reported a failure (result %d); polling goes on, the reads tell which "
            "equipments answer",
            block.Result());

    std::shared_ptr<Site> site;
    try {
        site = ReadSite(opt, info, driverName);
    } catch (const std::exception& e) {
        Log("cannot read the point tables %s and %s from the data source \"%s\": %s",
            tool_points::kAnalogTable, tool_points::kDigitalTable, opt.dsn.c_str(), e.what());
        driver.freeDrv();
        return cli::kExitFailure;
    }
    if (site->points == 0) {
        Log("no points to poll: the point tables of data source \"%s\" hold no row for %s; "
            "generate them with zorwex-points",
            opt.dsn.c_str(), opt.equips.empty() ? "any equipment" : "the equipments asked for");
        driver.freeDrv();
        return cli::kExitFailure;
    }

    const ups_model::Model* applied = ModelFor(*site, model);
    const size_t upsCount = Publish(*site, store, applied);
    if (applied) Log("UPS model %s: %zu UPS (/api/v1/ups)", model.path.c_str(), upsCount);
    Log("serving %s://%s:%d/%s; %zu points on %zu lines, state in %s",
        opt.http.web.Tls() ? "https" : "http", opt.http.address.c_str(), opt.http.port,
        opt.http.web.users.empty() ? "" : " with basic authentication", site->points,
        site->lines.size(), opt.stateDir.c_str());

    Poller poller(driver, store, opt.intervalMs);
    poller.SetSite(site);

    auto nextReload = std::chrono::steady_clock::now() + std::chrono::seconds(opt.reloadSeconds);
    while (true) {
        timespec wait{1, 0};
        const int sig = sigtimedwait(&signals, nullptr, &wait);
        const bool due = opt.reloadSeconds > 0 && std::chrono::steady_clock::now() >= nextReload;
        if (sig == SIGTERM || sig == SIGINT) {
            Log("%s: stopping", sig == SIGTERM ? "SIGTERM" : "SIGINT");
            break;
        }
        if (sig != SIGHUP && !due) continue;
        nextReload = std::chrono::steady_clock::now() + std::chrono::seconds(opt.reloadSeconds);
        if (sig == SIGHUP && !LoadModel(opt, model, why))
            Log("%s; the UPS model read before stays", why.c_str());
        try {
            std::shared_ptr<Site> fresh = ReadSite(opt, info, driverName);
            Publish(*fresh, store, ModelFor(*fresh, model));
            poller.SetSite(fresh);
            Log("point tables read again: %zu points on %zu lines", fresh->points,
                fresh->lines.size());
        } catch (const std::exception& e) {
            Log("cannot read the point tables again (%s); polling goes on with the tables read "
                "before",
                e.what());
        }
    }
    // FreeDrv first: a client that holds the server must not delay it.
    const int rc = poller.Stop();
    if (nutServer) nutServer->Stop();
    if (snmpAgent) snmpAgent->Stop();
    Log("FreeDrv result %d", rc);
    server.Stop();
    for (const std::string& folder : cleanup.Run())
        Log("%s is not empty and stays: something other than the agent put files there",
            folder.c_str());
    return cli::kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    bool done = false;
    const int rc = ParseOptions(argc, argv, opt, done);
    // done with kExitOk means that the options asked for no run, as --help does.
    if (rc != cli::kExitOk || done) return rc;
    ShowSystemLogOnStderr();
    return Run(opt);
}

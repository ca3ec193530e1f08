/*
 * Runs an AgentX subagent on a thread of its own: once a second it copies the store, updates the
 * alarm tracker, builds a new table of MIB values and sends the traps that the changes call for.
 * Between builds the same thread waits in select and lets net-snmp answer requests from that table
 * through Handle. Table, log buffer and handlers meet in one Context on Run's stack, which needs
 * no lock because only that thread touches it. Stop sets a flag, wakes the select through a pipe
 * and joins the thread before the pipe is closed.
 */
#include "tools/snmp/snmp_subagent.h"

// net-snmp's configuration header comes before its others.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

// The library's AgentX session with the master, NULL while there is none; it
// is not in the installed headers.
extern "C" netsnmp_session* main_session;

namespace snmp_agent {

namespace {

constexpr const char* kAppName = "zorwex-agent";

// Seconds on the steady clock, so that a change of the wall clock cannot shift the build schedule
// or the time on battery. Only differences between two readings mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copied number by number, since the library's oid type may be wider than the numbers of
// snmp_mib::Oid and the arrays could then not be shared.
std::vector<oid> ToNet(const snmp_mib::Oid& o) {
    return std::vector<oid>(o.begin(), o.end());
}

// What the handlers and the log callback share; it lives on the subagent's
// stack and is only touched from its thread.
struct Context {
    snmp_mib::Table table;
    Subagent::Log log;
    std::string pending, lastLibraryLine;
};

// Gives a varbind its type and value, for replies and traps alike. The library takes the integer
// types from a long or u_long, so the number is first put in a variable of that width, whose size
// is passed along.
void SetValue(netsnmp_variable_list* vb, const snmp_mib::Value& v) {
    using T = snmp_mib::Value::Type;
    switch (v.type) {
    case T::Integer: {
        const long n = static_cast<long>(v.number);
        snmp_set_var_typed_value(vb, ASN_INTEGER, &n, sizeof n);
        break;
    }
    case T::Gauge:
    case T::Counter:
    case T::TimeTicks: {
        const u_long n = static_cast<u_long>(v.number);
        const u_char type = v.type == T::Gauge     ? ASN_GAUGE
                            : v.type == T::Counter ? ASN_COUNTER
                                                   : ASN_TIMETICKS;
        snmp_set_var_typed_value(vb, type, &n, sizeof n);
        break;
    }
    case T::Octets:
        snmp_set_var_typed_value(vb, ASN_OCTET_STR, v.text.data(), v.text.size());
        break;
    case T::ObjectId: {
        const std::vector<oid> o = ToNet(v.oid);
        // The size here is in bytes, unlike snmp_set_var_objid and the registration calls, which
        // count the numbers of the OID.
        snmp_set_var_typed_value(vb, ASN_OBJECT_ID, o.data(), o.size() * sizeof(oid));
        break;
    }
    }
}

// Whether o lies in the subtree at root: 1.3.6.1.2.1.33.1.1 is under 1.3.6.1.2.1.33, and so is the
// root itself; a shorter OID is not.
bool Under(const snmp_mib::Oid& o, const oid* root, size_t len) {
    if (o.size() < len) return false;
    for (size_t i = 0; i < len; ++i)
        if (o[i] != root[i]) return false;
    return true;
}

// GET and GETNEXT for one registered subtree (GETBULK comes as GETNEXTs
// through the library's bulk-to-next helper; SETs the library refuses, the
// registrations being read-only).
int Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* reg,
           netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    const Context& ctx = *static_cast<Context*>(handler->myvoid);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        netsnmp_variable_list* vb = r->requestvb;
        const snmp_mib::Oid asked(vb->name, vb->name + vb->name_length);
        if (info->mode == MODE_GET) {
            const auto* row = ctx.table.Get(asked);
            if (row)
                SetValue(vb, row->second);
            else
                netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
        } else if (info->mode == MODE_GETNEXT) {
            const auto* row = ctx.table.Next(asked);
            // The table holds both subtrees in one sorted list, so the row after the last one of
            // this subtree may belong to the other and must not be returned here.
            if (row && Under(row->first, reg->rootoid, reg->rootoid_len)) {
                const std::vector<oid> name = ToNet(row->first);
                snmp_set_var_objid(vb, name.data(), name.size());
                SetValue(vb, row->second);
            }
            // Else nothing: the library goes on past this subtree.
        }
    }
    // A missing instance is marked on its own varbind, so the call as a whole succeeds and the
    // other varbinds keep their answers.
    return SNMP_ERR_NOERROR;
}

// The library's messages, one line each and only when a line differs from
// the one before: a master that stays away is said once, not every ping.
int LibraryLog(int, int, void* serverarg, void* clientarg) {
    auto* ctx = static_cast<Context*>(clientarg);
    const auto* m = static_cast<const snmp_log_message*>(serverarg);
    if (!m || !m->msg) return 0;
    // A message may end in the middle of a line, so text is gathered until its newline comes:
    // after "abc\nde", "abc" is logged and "de" waits for the rest.
    ctx->pending += m->msg;
    size_t nl;
    while ((nl = ctx->pending.find('\n')) != std::string::npos) {
        std::string line = ctx->pending.substr(0, nl);
        ctx->pending.erase(0, nl + 1);
        if (line.empty() || line == ctx->lastLibraryLine) continue;
        ctx->lastLibraryLine = line;
        ctx->log("SNMP library: " + line);
    }
    return 0;
}

// Makes Handle answer for everything below root. The library keeps the pointer to ctx, so ctx must
// stay alive until snmp_shutdown; Run ensures that by holding it as a local.
void Register(Context& ctx, const char* name, const snmp_mib::Oid& root) {
    const std::vector<oid> o = ToNet(root);
    netsnmp_handler_registration* reg =
        netsnmp_create_handler_registration(name, Handle, o.data(), o.size(), HANDLER_CAN_RONLY);
    reg->handler->myvoid = &ctx;
    netsnmp_register_handler(reg);
}

// The varbind starts as a null and SetValue then gives it its type, so a trap encodes a value just
// as a reply does.
void AddVar(netsnmp_variable_list** vars, const snmp_mib::Oid& name, const snmp_mib::Value& v) {
    const std::vector<oid> n = ToNet(name);
    netsnmp_variable_list* vb =
        snmp_varlist_add_variable(vars, n.data(), n.size(), ASN_NULL, nullptr, 0);
    if (vb) SetValue(vb, v);
}

// Sends one notification: the trap's own OID comes first, as SNMPv2 requires, then the objects
// with their current values from the table, then extra. An object the table lacks is left out, for
// instance the minutes remaining when the UPS gives no runtime.
void SendTrap(const snmp_mib::Oid& trap, const std::vector<snmp_mib::Oid>& objects,
              const snmp_mib::Table& table,
              const std::vector<std::pair<snmp_mib::Oid, snmp_mib::Value>>& extra = {}) {
    static const snmp_mib::Oid kTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}; // snmpTrapOID.0
    netsnmp_variable_list* vars = nullptr;
    AddVar(&vars, kTrapOid, snmp_mib::ObjectId(trap));
    for (const snmp_mib::Oid& o : objects)
        if (const auto* row = table.Get(o)) AddVar(&vars, o, row->second);
    for (const auto& [o, v] : extra)
        AddVar(&vars, o, v);
    send_v2trap(vars);
    // send_v2trap does not take over the list, so it is freed here.
    snmp_free_varbind(vars);
}

} // namespace

// The store is held by reference and must outlive the subagent.
Subagent::Subagent(const agent::Store& store, Options options, Log log)
    : m_store(store), m_options(std::move(options)), m_log(std::move(log)) {}

// The thread uses this object's members, so it has to end before they are destroyed.
Subagent::~Subagent() {
    Stop();
}

bool Subagent::Start(std::string& why) {
    // Non-blocking at both ends: Run can drain the pipe until read fails, and Stop cannot hang in
    // write.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("cannot make the SNMP subagent's wake pipe: ") + std::strerror(errno);
        return false;
    }
    // Meant for one start per object: m_stop is never set back to false, and assigning over a
    // running thread would end the process.
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Can be called again, or without a successful Start: a joined thread is no longer joinable and
// closed descriptors are set to -1. It must not be called from the log callback, which runs on the
// thread being joined.
void Subagent::Stop() {
    if (m_thread.joinable()) {
        // Set before the write, so that the thread finds it true once the byte has woken it.
        m_stop = true;
        const char c = 1;
        if (write(m_wake[1], &c, 1) < 0) {
            // The pipe is full: the thread is being woken already.
        }
        m_thread.join();
    }
    for (int& fd : m_wake)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void Subagent::Run() {
    Context ctx;
    ctx.log = m_log;

    // No configuration, MIB or persistent file of the machine is read or
    // written: everything the subagent needs is set here.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
    // Alarms by SIGALRM would reach any thread of the agent.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // Role 1 is the subagent: the library connects to a master instead of acting as one.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          m_options.socket.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       m_options.pingSeconds);

    // The library's own log outputs are turned off and its messages sent to LibraryLog before
    // init_agent, so that messages from the start-up arrive there too.
    snmp_disable_log();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LibraryLog, &ctx);
    snmp_enable_calllog();

    // The order matters: init_agent before the registrations, and init_snmp after them.
    init_agent(kAppName);
    Register(ctx, "ups-mib", snmp_mib::kUpsMib);
    Register(ctx, "zorwex-ups", snmp_mib::EnterpriseRoot(m_options.mib.enterprise));
    init_snmp(kAppName);
    // Reading the (absent) configuration set the ping back: only set after
    // init_snmp does it make the library try a lost master again.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       m_options.pingSeconds);

    const double start = Now();
    snmp_mib::AlarmTracker tracker;
    tracker.SetStart(start);
    double nextBuild = 0;
    int connected = -1; // unknown, then 0 or 1
    // Neither an index nor the -1 of StandardUps, so the first result counts as a change.
    int lastStandard = -2;
    const std::string& socket = m_options.socket;

    while (!m_stop) {
        const double now = Now();
        if (now >= nextBuild) {
            nextBuild = now + 1;
            // A copy, so the views and the table are built from one consistent state while the
            // polling goes on.
            const agent::Snapshot s = m_store.Copy();
            const std::vector<agent::UpsView> views = agent::ViewUps(s);
            const int standard = snmp_mib::StandardUps(views, m_options.ups);
            if (standard != lastStandard && standard < 0 && !views.empty())
                m_log("SNMP: no UPS named \"" + m_options.ups +
                      "\" among the site's; the UPS-MIB subtree stays empty (see --snmp-ups)");
            lastStandard = standard;
            // Update comes before Build, which reads the tracker's rows and counters, and the
            // traps come after Build, since SendTrap takes its objects from the new table.
            const auto changes = tracker.Update(
                standard >= 0 ? &views[static_cast<size_t>(standard)] : nullptr, now);
            ctx.table = snmp_mib::Build(views, standard, tracker, m_options.mib, now);
            if (changes.onBatteryTrap)
                SendTrap(snmp_mib::kTrapOnBattery,
                         {snmp_mib::kEstimatedMinutesRemaining, snmp_mib::kSecondsOnBattery,
                          snmp_mib::kConfigLowBattTime},
                         ctx.table);
            for (const snmp_mib::AlarmEvent& e : changes.events) {
                const snmp_mib::Oid id = snmp_mib::Join(snmp_mib::kAlarmId, {e.row.id});
                const snmp_mib::Oid descr = snmp_mib::Join(snmp_mib::kAlarmDescr, {e.row.id});
                // The values go in as extra because the table cannot supply them: it has no alarm
                // id column, and a removed alarm's row is already gone.
                SendTrap(e.added ? snmp_mib::kTrapAlarmAdded : snmp_mib::kTrapAlarmRemoved, {},
                         ctx.table,
                         {{id, snmp_mib::Integer(e.row.id)},
                          {descr, snmp_mib::ObjectId(
                                      snmp_mib::Join(snmp_mib::kWellKnownAlarms,
                                                     {static_cast<uint32_t>(e.row.descr)}))}});
            }
        }

        int fds = 0, block = 0;
        fd_set readable;
        FD_ZERO(&readable);
        // Time left until the next build, never negative; 0.25 s becomes 0 s and 250000 us.
        const double wait = std::max(0.0, nextBuild - Now());
        timeval tv{static_cast<time_t>(wait),
                   static_cast<suseconds_t>((wait - static_cast<long>(wait)) * 1e6)};
        // Adds the library's descriptors and shortens tv if one of its timers is due sooner; with
        // block at 0 it takes tv as the upper limit.
        snmp_select_info(&fds, &readable, &tv, &block);
        // Added after snmp_select_info, so fds has to be raised to cover the pipe as well.
        FD_SET(m_wake[0], &readable);
        fds = std::max(fds, m_wake[0] + 1);
        const int n = select(fds, &readable, nullptr, nullptr, &tv);
        // On an error such as EINTR the sets are not valid, so nothing is read and the loop simply
        // goes on.
        if (n > 0) {
            if (FD_ISSET(m_wake[0], &readable)) {
                char buf[16];
                while (read(m_wake[0], buf, sizeof buf) > 0) {
                }
                FD_CLR(m_wake[0], &readable);
            }
            snmp_read(&readable);
        } else if (n == 0) {
            snmp_timeout();
        }
        // With SIGALRM turned off, the library's timers, among them the ping that tries a lost
        // master again, run only from here.
        run_alarms();
        netsnmp_check_outstanding_agent_requests();

        const int now_connected = main_session != nullptr ? 1 : 0;
        // Logs changes only. As connected starts at -1, the first pass reports either state, and
        // "lost" is said only after a connection.
        if (now_connected != connected) {
            if (now_connected)
                m_log("SNMP: registered with the master agent at " + socket +
                      " (UPS-MIB and enterprise " + std::to_string(m_options.mib.enterprise) + ")");
            else if (connected < 0)
                m_log("SNMP: no master agent at " + socket +
                      " yet (is snmpd running with \"master agentx\", and may this user open "
                      "its socket? see agentXPerms); trying again every " +
                      std::to_string(m_options.pingSeconds) + " s");
            else
                m_log("SNMP: lost the master agent at " + socket + "; trying again every " +
                      std::to_string(m_options.pingSeconds) + " s");
            connected = now_connected;
        }
    }
    // Before the shutdown, which frees what the callbacks it still holds
    // were given.
    snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LibraryLog, &ctx, 1);
    // ctx is still alive here, as the registered handlers point to it until the library lets them
    // go.
    snmp_shutdown(kAppName);
}

} // namespace snmp_agent

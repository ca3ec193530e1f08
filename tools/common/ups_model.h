// The UPS model: what the points of a site's point tables mean. A model file
// (JSON, UTF-8) maps template points, keyed by kind (YC/YX), template command
// and CmdParam, to named UPS variables with units, to ups.status flags and to
// named alarms. Matched against one equipment's point rows it gives a
// binding; the binding turns the current point reads into a UPS state.
//
// Use, in order:
//   ups_model::Model model = ups_model::LoadModel(path);   // throws ModelError
//   // whether a model not asked for fits the site (templates and tables):
//   bool fits = ups_model::UnmatchedEntries(model, allRows).empty();
//   ups_model::Binding b = ups_model::Bind(model, analogRows, digitalRows);
//   ups_model::AnswerClock clock;                        // one per UPS
//   ... on each read of a row with TriggersExchange(row) that gives status 1:
//   clock.Answered(now);   ... and at the end of each cycle: clock.CycleDone(t0, now);
//   ... then, with the latest read of each row in the rows' order:
//   ups_model::UpsState s = ups_model::Evaluate(b, analogReads, digitalReads,
//                                               clock.IsStale(now));
// A Binding holds its own copy of the model: it outlives the Model it came
// from. Evaluate is pure and cheap (no I/O, a few allocations per variable).
//
// Units (Variable::unit, PointMap::unit): "V", "A", "Hz", "%", "s", "degC",
// "W", "VA", or "" for texts and counts. Percentages are 0..100 here; a
// front end that wants ratios divides.
//
// Names follow the dotted naming of the common UPS variable vocabulary
// (input.L1-N.voltage, battery.charge, ups.load, outlet.n.current, ...);
// what it does not name, such as the power modules, goes under
// experimental.module.*. Power-module and PDU copies (commands 02_XX, 05_XX
// as the point generator writes them) map through their template's entry
// and carry their address as index ("0E", number 14).
//
// Texts: everything in Model and UpsState is UTF-8; the point rows are GBK
// as the tables store them, and Bind converts what it keeps.
//
// Nothing here reads a clock: times are seconds on a clock of the caller's
// choosing (a monotonic one), passed in.
#pragma once

#include "point_tables.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ups_model {

// The installed model's file name, in the data folder of an installation
// (Linux: /usr/share/zorwex/, Windows: beside the programs).
constexpr const char* kInstalledFileName = "ups-model.json";
// Where an installed program in programDir finds it (whether or not the file
// is there).
std::string InstalledModelPath(const std::string& programDir);

// One problem of a model file: "FILE:LINE: what; fix". line is 0 when the
// problem has no place (the file cannot be read).
struct Problem {
    std::string file;
    int line = 0;
    std::string text; // what is wrong and what to do, one line
    std::string Line() const;
};

// A model file that cannot be used. what() holds every problem, one per line;
// problems() the same as records.
class ModelError : public std::runtime_error {
  public:
    explicit ModelError(std::vector<Problem> problems);
    const std::vector<Problem>& problems() const { return m_problems; }

  private:
    std::vector<Problem> m_problems;
};

enum class Group {
    Cabinet, // the UPS's own points (commands without a copy address)
    Module,  // a power module copy
    Pdu,     // a PDU copy
};
const char* GroupName(Group g); // "cabinet", "module", "pdu"

// One entry of the model's "points" list.
struct PointMap {
    int line = 0;         // in the model file
    bool analog = true;   // "kind": "YC" or "YX"
    std::string command;  // template command without '#', e.g. "02"
    std::string cmdParam; // e.g. "7_0_16"
    std::string point;    // the template's point name, for people; not matched
    // A variable (analog: always; digital: optional).
    std::string variable; // e.g. "input.L1-N.voltage", "outlet.1.status"
    std::string unit;     // analog: "V", "A", "Hz", "%", "s", "degC", "W", "VA"
    double factor = 1;    // engineering value * factor = value in unit
    // Digital: the texts of states 0 and 1 for the variable ("off", "on");
    // empty: the row's Status0/Status1.
    std::string states[2];
    // Digital: a ups.status flag or a named alarm, active while the point
    // reads `when` (0 or 1). when < 0 only in a model that failed to load.
    std::string flag;  // "OL", "OB", "LB", "BYPASS", "OVER", ...
    std::string alarm; // e.g. "Fan fault"
    int when = -1;
    // Digital: the copy runs while the point reads this value (-1: not a
    // running point).
    int running = -1;
};

struct Model {
    std::string file;        // as given to LoadModel
    std::string description; // free text
    // Template command -> the group of its copies ("02" -> Module).
    std::map<std::string, Group> copies;
    // Variables with a fixed value ("input.phases": 3).
    std::map<std::string, double> constants;
    // Equipment number -> the ups name to use (validated [A-Za-z0-9_-]+).
    std::map<int, std::string> upsNames;
    std::vector<PointMap> points;
};

// Reads and validates a model file. Throws ModelError naming the file and the
// line of every problem: JSON syntax, unknown keys, wrong types, an unknown
// flag, a unit the variable's name does not allow, a variable mapped twice in
// a group, a digital flag or alarm without its state ("when"), one point
// mapped twice. Never returns a half-read model.
Model LoadModel(const std::string& path);
// The same from text; `file` names it in the problems.
Model ParseModel(const std::string& text, const std::string& file);

// The unit a variable name asks for ("V" for *.voltage, "s" for
// battery.runtime, ...), "" for a text or count variable, or nullptr when the
// name's last part is not one the naming knows (any unit is then accepted).
const char* UnitForName(const std::string& variable);

// ---- Binding to one equipment's point rows ----

// The parts of a point row's command: "02_0E#" -> base "02", address "0E",
// trigger true. A command without "_" has an empty address.
struct CommandParts {
    std::string base, address;
    bool trigger = false; // carries '#': its read makes the exchange
};
CommandParts SplitCommand(const std::string& command);

// A copy address as a number: "0E" -> 14; -1 when it is not two hex digits.
int AddressNumber(const std::string& address);

struct BoundPoint {
    bool analog = true;
    size_t row = 0;   // index into the analog or digital rows given to Bind
    size_t entry = 0; // index into Model::points
    Group group = Group::Cabinet;
    std::string index;           // copy address text, "" for the cabinet
    int indexNumber = -1;        // copy address as a number, -1 for the cabinet
    bool trigger = false;        // the row's command carries '#'
    int number = 0;              // YcNo / YxNo
    std::string pointName;       // the row's name, UTF-8
    std::string text[2];         // digital: the states' texts (model's, else the row's), UTF-8
    tool_points::PointRow scale; // analog: the row, for the scaling rule
};

struct Binding {
    Model model;
    std::vector<BoundPoint> points;     // in row order: analog rows, then digital
    std::vector<size_t> unmappedAnalog; // rows no entry maps
    std::vector<size_t> unmappedDigital;
    std::vector<size_t> unusedEntries; // model entries no row matched
};

// Whether the entry stands for the row: same kind, the row's command without
// '#' and copy address is the entry's, same CmdParam.
bool EntryMatches(const PointMap& entry, const tool_points::PointRow& row);

// The entries (indexes into Model::points) that no row of `rows` (analog and
// digital together, any equipments, templates too) matches: a model whose
// list is empty for a site's rows fits that site.
std::vector<size_t> UnmatchedEntries(const Model& model,
                                     const std::vector<tool_points::PointRow>& rows);

// Matches every row by (kind, command base, CmdParam); a copy command's base
// must be one of Model::copies. Never throws.
Binding Bind(const Model& model, const std::vector<tool_points::PointRow>& analog,
             const std::vector<tool_points::PointRow>& digital);

// ---- The state ----

// One read as the caller keeps it: the driver's status (1 valid; 0 and 2
// give no value; never read: 0), the value the driver gave (the count for an
// analog point, 0/1 for a digital one) and how long ago it was read.
struct PointRead {
    int32_t status = 0;
    double value = 0;
    double age = 0; // seconds
};

struct Variable {
    std::string name; // "input.L1-N.voltage", "outlet.1.current", ...
    std::string unit; // "" for texts and counts
    Group group = Group::Cabinet;
    std::string index; // copy address, "" for the cabinet
    int indexNumber = -1;
    bool hasValue = false; // the latest read was valid and the UPS is not stale
    double value = 0;      // in unit (digital: 0/1); the last valid one when !hasValue
    bool everRead = false; // value holds a read at all
    std::string text;      // digital: the state's text; constants: ""
    double age = 0;        // seconds since the read
    bool analog = true;
    bool constant = false; // from Model::constants
    int point = 0;         // YcNo / YxNo, 0 for constants
    std::string pointName; // UTF-8
};

struct Alarm {
    std::string name; // the model's alarm name
    Group group = Group::Cabinet;
    std::string index; // copy address, "" for the cabinet
    int point = 0;     // YxNo
};

// A power module or PDU copy for the cabinet view.
struct Copy {
    Group group = Group::Module;
    std::string index;
    int indexNumber = -1;
    enum class State { Running, Stopped, Fault, Silent } state = State::Silent;
};
const char* CopyStateName(Copy::State s); // "running", "stopped", "fault", "silent"

struct UpsState {
    bool stale = false;
    // Cabinet variables first, then each copy's in index order; constants last.
    std::vector<Variable> variables;
    // ups.status flags in the vocabulary's order (OL OB LB ... ALARM). Empty
    // when stale: no old state is shown as current.
    std::vector<std::string> status;
    std::vector<Alarm> alarms; // empty when stale
    std::vector<Copy> copies;  // modules then PDUs, each by index
};

// The UPS state from the current reads, given in the order of the rows that
// were bound (a shorter vector counts the rest as never read). The flags:
// each mapped flag whose point validly reads its `when` value; OL is dropped
// while OB is set (a UPS on battery is not on line); ALARM is added whenever
// an alarm is active.
UpsState Evaluate(const Binding& binding, const std::vector<PointRead>& analog,
                  const std::vector<PointRead>& digital, bool stale);

// "OL ALARM": the flags as the ups.status text.
std::string StatusText(const UpsState& s);
// The active alarms as one text: "Fan fault; module 0E: Rectifier fault".
std::string AlarmText(const UpsState& s);

// ---- Staleness ----

// A UPS is stale when its last valid read of a '#' point is older than 3
// times the last cycle in which it answered, and at least 15 s; a cycle in
// which it stayed silent is not measured. Never answered: stale.
class AnswerClock {
  public:
    // A '#' point read with status 1 at `at`.
    void Answered(double at);
    // A whole polling cycle of the UPS from `start` to `end`; counted only
    // when it answered in it (Answered inside [start, end]).
    void CycleDone(double start, double end);
    bool IsStale(double now) const;
    // The age limit that applies now (seconds).
    double Limit() const;
    bool EverAnswered() const { return m_answered; }

  private:
    bool m_answered = false;
    double m_lastAnswer = 0;
    double m_lastCycle = 0; // of a cycle in which it answered
};

constexpr double kMinimumStaleSeconds = 15;

// Whether a '#' point of this row triggers the exchange (its command holds
// '#'): the reads that AnswerClock::Answered wants.
bool TriggersExchange(const tool_points::PointRow& row);

} // namespace ups_model

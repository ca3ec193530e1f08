// A site of cabinets as the point generator copies the example templates
// for them (16 power modules, 8 PDUs each), bound to the shipped model, and
// one polling cycle of it: what the agent's benches measure against.
#pragma once

#include "tools/agent/agent_state.h"
#include "tools/agent/agent_ups.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace bench_site {

constexpr int kModules = 16, kPdus = 8;

struct Rows {
    std::vector<tool_points::PointRow> analog, digital;
};

// The example templates, as the generator copies them for one cabinet:
// cabinet rows once, module rows per module 00.., PDU rows per PDU B0...
// The quoted texts and the numbers of one INSERT ... VALUES (...); line.
inline std::vector<std::string> Values(const std::string& line) {
    std::vector<std::string> out;
    const size_t open = line.find("VALUES (");
    if (open == std::string::npos) return out;
    std::string field;
    bool quoted = false;
    for (size_t i = open + 8; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == ')')) {
            out.push_back(field);
            field.clear();
            if (c == ')') break;
        } else if (quoted || c != ' ') {
            field += c;
        }
    }
    return out;
}

// The example templates, as the generator copies them for one cabinet:
// cabinet rows once, module rows per module 00.., PDU rows per PDU B0...
inline Rows Cabinet() {
    std::ifstream in(std::string(ZORWEX_TEST_SOURCE_DIR) + "/fixtures/templates.sql");
    Rows templates;
    std::string line;
    while (std::getline(in, line)) {
        const bool analog = line.rfind("INSERT INTO UPS_ZORWEX_ANALOG_OPT ", 0) == 0;
        if (!analog && line.rfind("INSERT INTO UPS_ZORWEX_DIGIT_OPT ", 0) != 0) continue;
        const std::vector<std::string> v = Values(line);
        if (v.size() != (analog ? 7u : 5u)) continue;
        tool_points::PointRow r;
        r.analog = analog;
        r.command = v[1];
        r.cmdParam = v[2];
        if (analog) {
            r.hasRange = true;
            r.physicalMin = std::stod(v[3]);
            r.countMin = std::stod(v[4]);
            r.physicalMax = std::stod(v[5]);
            r.countMax = std::stod(v[6]);
        }
        (analog ? templates.analog : templates.digital).push_back(r);
    }
    Rows out;
    for (const auto* list : {&templates.analog, &templates.digital}) {
        auto& dest = list == &templates.analog ? out.analog : out.digital;
        for (const tool_points::PointRow& t : *list) {
            const std::string base = t.command.substr(0, 2);
            const std::string mark = t.command.size() > 2 ? "#" : "";
            const int copies = base == "02" ? kModules : base == "05" ? kPdus : 1;
            for (int c = 0; c < copies; ++c) {
                tool_points::PointRow r = t;
                if (base == "02" || base == "05") {
                    char address[8];
                    std::snprintf(address, sizeof address, "%02X", base == "02" ? c : 0xB0 + c);
                    r.command = base + "_" + address + mark;
                }
                dest.push_back(r);
            }
        }
    }
    for (auto* list : {&out.analog, &out.digital})
        for (size_t i = 0; i < list->size(); ++i)
            (*list)[i].number = static_cast<int>(i) + 1;
    return out;
}

struct Site {
    std::vector<agent::PointState> points;
    std::vector<agent::LineState> lines;
    std::vector<agent::UpsEntry> ups;
    Rows rows;
};

inline Site MakeSite(int cabinets, bool withModel) {
    static const ups_model::Model model = ups_model::LoadModel(std::string(ZORWEX_TEST_SOURCE_DIR) +
                                                               "/../docs/examples/ups-model.json");
    Site s;
    s.rows = Cabinet();
    for (int e = 1; e <= cabinets; ++e) {
        agent::LineState line;
        line.name = "/dev/ttyUSB" + std::to_string(e);
        line.equips = {e};
        s.lines.push_back(line);
        for (const auto* list : {&s.rows.analog, &s.rows.digital})
            for (const tool_points::PointRow& r : *list) {
                agent::PointState p;
                p.equip = e;
                p.analog = r.analog;
                p.number = r.number;
                p.name = u8"点" + std::to_string(r.number);
                p.command = r.command;
                p.trigger = r.command.find('#') != std::string::npos;
                p.hasRange = r.hasRange;
                p.physicalMin = r.physicalMin;
                p.countMin = r.countMin;
                p.physicalMax = r.physicalMax;
                p.countMax = r.countMax;
                s.points.push_back(p);
            }
        if (!withModel) continue;
        agent::UpsEntry u;
        u.equip = e;
        u.ups = "cabinet" + std::to_string(e);
        u.name = u8"机柜" + std::to_string(e);
        u.line = line.name;
        u.binding = std::make_shared<ups_model::Binding>(
            ups_model::Bind(model, s.rows.analog, s.rows.digital));
        for (const tool_points::PointRow& r : s.rows.analog)
            u.analogNumbers.push_back(r.number);
        for (const tool_points::PointRow& r : s.rows.digital)
            u.digitalNumbers.push_back(r.number);
        s.ups.push_back(std::move(u));
    }
    return s;
}

// One cycle of every point of every cabinet, all valid, as the poller
// records it: the clock reads, the record, the equipment's end.
inline void Cycle(agent::Store& store, const Site& site, int cabinets) {
    for (int e = 1; e <= cabinets; ++e) {
        const double start = agent::MonoNow();
        for (const auto* list : {&site.rows.analog, &site.rows.digital})
            for (const tool_points::PointRow& r : *list)
                store.Record(e, r.analog, r.number, 1, r.analog ? 2200 : 0, agent::UnixNow(),
                             agent::MonoNow());
        store.FinishEquipment(e, start, agent::MonoNow());
        bool up = false;
        store.FinishCycle(site.lines[static_cast<size_t>(e - 1)].name, 1, {}, agent::UnixNow(), up);
    }
}

inline size_t PointsPerCabinet() {
    const Rows r = Cabinet();
    return r.analog.size() + r.digital.size();
}

} // namespace bench_site

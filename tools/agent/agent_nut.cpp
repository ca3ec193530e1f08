#include "tools/agent/agent_nut.h"

#include <algorithm>
#include <map>

namespace agent {

namespace {

// The protocol's own prefix for the names it does not record.
constexpr const char* kExperimental = "experimental.";

std::string ProtocolName(const ups_model::Variable& v) {
    if (v.group == ups_model::Group::Cabinet || v.index.empty()) return v.name;
    const std::string kind = v.group == ups_model::Group::Module ? "module" : "pdu";
    std::string rest = v.name;
    const std::string own = std::string(kExperimental) + kind + ".";
    if (rest.compare(0, own.size(), own) == 0) rest.erase(0, own.size());
    return own + v.index + "." + rest;
}

// Values with the precision a person reads them at: seconds whole, the
// rest to the hundredth.
bool ProtocolValue(const ups_model::Variable& v, std::string& out) {
    if (!v.analog && !v.constant && !v.text.empty()) {
        out = v.text;
        return true;
    }
    return nut::FormatNumber(v.value, v.unit == "s" ? 0 : 2, out);
}

} // namespace

nut::UpsList NutUps(const std::vector<UpsView>& views, const NutIdentity& id) {
    nut::UpsList list;
    for (const UpsView& view : views) {
        if (!view.entry) continue;
        nut::Ups u;
        u.name = view.entry->ups;
        u.description = view.entry->name;
        u.connected = view.polled;
        u.stale = view.state.stale;
        std::map<std::string, nut::Variable> vars;
        const auto put = [&](const std::string& name, const std::string& value, bool numeric) {
            vars[name] = nut::Variable{name, value, numeric};
        };
        for (const ups_model::Variable& v : view.state.variables) {
            if (!v.hasValue) continue;
            std::string value;
            if (!ProtocolValue(v, value)) continue;
            const bool numeric = v.analog || v.constant || v.text.empty();
            put(ProtocolName(v), value, numeric);
        }
        put("device.type", "ups", false);
        if (view.entry->binding) {
            const ups_model::Model& model = view.entry->binding->model;
            if (!model.manufacturer.empty()) put("device.mfr", model.manufacturer, false);
            if (!model.modelName.empty()) put("device.model", model.modelName, false);
        }
        put("driver.name", "zorwex-agent", false);
        put("driver.version", id.version, false);
        const std::string status = ups_model::StatusText(view.state);
        if (!status.empty()) put("ups.status", status, false);
        // A model that gives flags but none now: the reads behind them failed.
        // The clients act on ups.status alone, so without it the data is
        // stale to them, not merely short of one variable.
        if (status.empty() && !view.knownFlags.empty()) u.stale = true;
        const std::string alarms = ups_model::AlarmText(view.state);
        if (!alarms.empty()) put("ups.alarm", alarms, false);
        for (auto& [name, v] : vars)
            u.variables.push_back(std::move(v));
        list.push_back(std::move(u));
    }
    return list;
}

std::shared_ptr<const nut::UpsList> NutSource::Current() {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!m_list || now - m_made >= std::chrono::seconds(1)) {
        const Snapshot s = m_store.Copy();
        m_list = std::make_shared<const nut::UpsList>(NutUps(ViewUps(s), m_id));
        m_made = now;
    }
    return m_list;
}

} // namespace agent

#include "tools/nut/nut_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace nut {

bool SplitLine(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (i + 1 == line.size()) return false;
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) words.push_back(std::move(word));
    return true;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

bool FormatNumber(double value, int decimals, std::string& out) {
    if (!std::isfinite(value)) return false;
    decimals = std::clamp(decimals, 0, 9);
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return false;
    std::string text(buffer, r.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    out = text;
    return true;
}

const char* DescriptionOf(const std::string& variable) {
    // Our own short texts for what the agent serves; a client falls back on
    // the variable's name for anything else.
    static const std::map<std::string, const char*> texts = {
        {"battery.charge", "Battery charge (percent)"},
        {"battery.current", "Battery current (A)"},
        {"battery.runtime", "Battery runtime (seconds)"},
        {"battery.temperature", "Battery temperature (degrees C)"},
        {"battery.voltage", "Battery voltage (V)"},
        {"device.mfr", "Device manufacturer"},
        {"device.model", "Device model"},
        {"device.type", "Device type"},
        {"driver.name", "Driver name"},
        {"driver.version", "Driver version"},
        {"input.frequency", "Input line frequency (Hz)"},
        {"input.phases", "Input phases"},
        {"output.frequency", "Output frequency (Hz)"},
        {"output.phases", "Output phases"},
        {"ups.alarm", "UPS alarms"},
        {"ups.load", "Load on UPS (percent)"},
        {"ups.status", "UPS status"},
    };
    const auto it = texts.find(variable);
    return it == texts.end() ? "Unavailable" : it->second;
}

namespace {

bool Is(const std::string& word, const char* keyword) {
    return strcasecmp(word.c_str(), keyword) == 0;
}

void Line(std::string& out, const std::string& text) {
    out += text;
    out += '\n';
}

void Err(std::string& out, const char* message) {
    out += "ERR ";
    out += message;
    out += '\n';
}

const Variable* FindVariable(const Ups& ups, const std::string& name) {
    const auto it =
        std::lower_bound(ups.variables.begin(), ups.variables.end(), name,
                         [](const Variable& v, const std::string& n) { return v.name < n; });
    return it != ups.variables.end() && it->name == name ? &*it : nullptr;
}

// A user name or password that the protocol can carry and a log can show.
bool Printable(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7f; });
}

} // namespace

Session::Session(Source& source, Shared& shared, std::string address, bool tlsAvailable,
                 std::string serverVersion)
    : m_source(source), m_shared(shared), m_address(std::move(address)),
      m_tlsAvailable(tlsAvailable), m_version(std::move(serverVersion)) {}

Session::~Session() {
    if (m_login.empty()) return;
    auto it = m_shared.logins.find(m_login);
    if (it == m_shared.logins.end()) return;
    const auto one = it->second.find(m_address);
    if (one != it->second.end()) it->second.erase(one);
    if (it->second.empty()) m_shared.logins.erase(it);
}

const Ups* Session::Find(const UpsList& list, const std::string& name) const {
    for (const Ups& u : list)
        if (u.name == name) return &u;
    return nullptr;
}

std::string Session::ValueOf(const Ups& ups, const Variable& v) const {
    if (v.name == "ups.status" && m_shared.forced.count(ups.name)) return "FSD " + v.value;
    return v.value;
}

Session::Next Session::Handle(const std::string& line, std::string& out) {
    std::vector<std::string> words;
    if (!SplitLine(line, words)) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    if (words.empty()) return Next::Continue;
    return Run(words, out);
}

Session::Next Session::Verified(bool ok, Role role, std::string& out) {
    std::vector<std::string> pending;
    pending.swap(m_pending);
    if (!ok) {
        Err(out, "ACCESS-DENIED");
        return Next::Continue;
    }
    m_verified = true;
    m_role = role;
    return Run(pending, out);
}

Session::Next Session::Run(const std::vector<std::string>& w, std::string& out) {
    const std::string& cmd = w[0];
    if (Is(cmd, "HELP")) {
        Line(out, "Commands: HELP VER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD "
                  "STARTTLS");
    } else if (Is(cmd, "VER")) {
        Line(out, m_version);
    } else if (Is(cmd, "NETVER") || Is(cmd, "PROTVER")) {
        Line(out, kProtocolVersion);
    } else if (Is(cmd, "LOGOUT")) {
        Line(out, "OK Goodbye");
        return Next::Close;
    } else if (Is(cmd, "STARTTLS")) {
        if (m_tls) {
            Err(out, "ALREADY-SSL-MODE");
        } else if (!m_tlsAvailable) {
            Err(out, "FEATURE-NOT-CONFIGURED");
        } else {
            Line(out, "OK STARTTLS");
            return Next::StartTls;
        }
    } else if (Is(cmd, "USERNAME")) {
        if (w.size() != 2) {
            Err(out, "INVALID-ARGUMENT");
        } else if (!m_username.empty()) {
            Err(out, "ALREADY-SET-USERNAME");
        } else if (!Printable(w[1])) {
            Err(out, "INVALID-USERNAME");
        } else {
            m_username = w[1];
            Line(out, "OK");
        }
    } else if (Is(cmd, "PASSWORD")) {
        if (w.size() != 2) {
            Err(out, "INVALID-ARGUMENT");
        } else if (!m_password.empty()) {
            Err(out, "ALREADY-SET-PASSWORD");
        } else if (w[1].empty() || w[1].size() > 128) {
            Err(out, "INVALID-PASSWORD");
        } else {
            m_password = w[1];
            Line(out, "OK");
        }
    } else if (Is(cmd, "LOGIN")) {
        return Privileged(w, Role::Secondary, out); // any known user
    } else if (Is(cmd, "PRIMARY") || Is(cmd, "MASTER") || Is(cmd, "FSD")) {
        return Privileged(w, Role::Primary, out);
    } else if (Is(cmd, "GET")) {
        return Get(w, out);
    } else if (Is(cmd, "LIST")) {
        return List(w, out);
    } else if (Is(cmd, "SET")) {
        return Set(w, out);
    } else if (Is(cmd, "INSTCMD")) {
        if (w.size() < 3 || w.size() > 4) {
            Err(out, "INVALID-ARGUMENT");
        } else {
            const auto list = m_source.Current();
            // The driver has no path that writes to the UPS.
            Err(out, Find(*list, w[1]) ? "CMD-NOT-SUPPORTED" : "UNKNOWN-UPS");
        }
    } else {
        Err(out, "UNKNOWN-COMMAND");
    }
    return Next::Continue;
}

Session::Next Session::Privileged(const std::vector<std::string>& w, Role role, std::string& out) {
    if (w.size() != 2) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    const auto list = m_source.Current();
    if (!Find(*list, w[1])) {
        Err(out, "UNKNOWN-UPS");
        return Next::Continue;
    }
    if (m_username.empty()) {
        Err(out, "USERNAME-REQUIRED");
        return Next::Continue;
    }
    if (m_password.empty()) {
        Err(out, "PASSWORD-REQUIRED");
        return Next::Continue;
    }
    if (!m_verified) {
        m_pending = w;
        return Next::Verify;
    }
    if (role == Role::Primary && m_role != Role::Primary) {
        Err(out, "ACCESS-DENIED");
        return Next::Continue;
    }
    const std::string& cmd = w[0];
    if (Is(cmd, "LOGIN")) {
        if (!m_login.empty()) {
            Err(out, "ALREADY-LOGGED-IN");
            return Next::Continue;
        }
        m_login = w[1];
        m_shared.logins[m_login].insert(m_address);
        Line(out, "OK");
    } else if (Is(cmd, "PRIMARY")) {
        Line(out, "OK PRIMARY-GRANTED");
    } else if (Is(cmd, "MASTER")) {
        Line(out, "OK MASTER-GRANTED");
    } else {
        m_shared.forced.insert(w[1]);
        Line(out, "OK FSD-SET");
    }
    return Next::Continue;
}

Session::Next Session::Get(const std::vector<std::string>& w, std::string& out) {
    if (w.size() < 2) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    const std::string& what = w[1];
    if (Is(what, "TRACKING")) {
        if (w.size() == 2)
            Line(out, m_tracking ? "ON" : "OFF");
        else
            Err(out, "INVALID-ARGUMENT"); // no command is ever tracked: nothing is run
        return Next::Continue;
    }
    const bool withVariable =
        Is(what, "VAR") || Is(what, "TYPE") || Is(what, "DESC") || Is(what, "CMDDESC");
    const bool upsOnly = Is(what, "NUMLOGINS") || Is(what, "UPSDESC");
    if ((!withVariable && !upsOnly) || w.size() != (withVariable ? 4u : 3u)) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    const auto list = m_source.Current();
    const Ups* ups = Find(*list, w[2]);
    if (!ups) {
        Err(out, "UNKNOWN-UPS");
        return Next::Continue;
    }
    if (Is(what, "NUMLOGINS")) {
        const auto it = m_shared.logins.find(ups->name);
        Line(out, "NUMLOGINS " + ups->name + " " +
                      std::to_string(it == m_shared.logins.end() ? 0 : it->second.size()));
        return Next::Continue;
    }
    if (Is(what, "UPSDESC")) {
        Line(out, "UPSDESC " + ups->name + " " +
                      Quote(ups->description.empty() ? "Unavailable" : ups->description));
        return Next::Continue;
    }
    if (Is(what, "CMDDESC")) {
        Err(out, "CMD-NOT-SUPPORTED");
        return Next::Continue;
    }
    const Variable* v = FindVariable(*ups, w[3]);
    if (Is(what, "VAR")) {
        if (!ups->connected) {
            Err(out, "DRIVER-NOT-CONNECTED");
        } else if (ups->stale) {
            Err(out, "DATA-STALE");
        } else if (!v) {
            Err(out, "VAR-NOT-SUPPORTED");
        } else {
            Line(out, "VAR " + ups->name + " " + v->name + " " + Quote(ValueOf(*ups, *v)));
        }
    } else if (!v) {
        Err(out, "VAR-NOT-SUPPORTED");
    } else if (Is(what, "TYPE")) {
        Line(out, "TYPE " + ups->name + " " + v->name + " " +
                      (v->numeric ? std::string("NUMBER")
                                  : "STRING:" + std::to_string(std::max<size_t>(
                                                    64, ValueOf(*ups, *v).size()))));
    } else {
        Line(out, "DESC " + ups->name + " " + v->name + " " + Quote(DescriptionOf(v->name)));
    }
    return Next::Continue;
}

Session::Next Session::List(const std::vector<std::string>& w, std::string& out) {
    if (w.size() < 2) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    const std::string& what = w[1];
    const auto list = m_source.Current();
    if (Is(what, "UPS")) {
        if (w.size() != 2) {
            Err(out, "INVALID-ARGUMENT");
            return Next::Continue;
        }
        Line(out, "BEGIN LIST UPS");
        for (const Ups& u : *list)
            Line(out, "UPS " + u.name + " " +
                          Quote(u.description.empty() ? "Unavailable" : u.description));
        Line(out, "END LIST UPS");
        return Next::Continue;
    }
    const bool perVariable = Is(what, "ENUM") || Is(what, "RANGE");
    const bool perUps = Is(what, "VAR") || Is(what, "RW") || Is(what, "CMD") || Is(what, "CLIENT");
    if ((!perVariable && !perUps) || w.size() != (perVariable ? 4u : 3u)) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    const Ups* ups = Find(*list, w[2]);
    if (!ups) {
        Err(out, "UNKNOWN-UPS");
        return Next::Continue;
    }
    std::string kind = what;
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    std::string query = kind + " " + ups->name;
    if (perVariable) {
        if (!FindVariable(*ups, w[3])) {
            Err(out, "VAR-NOT-SUPPORTED");
            return Next::Continue;
        }
        query += " " + w[3];
    }
    if (kind == "VAR") {
        if (!ups->connected) {
            Err(out, "DRIVER-NOT-CONNECTED");
            return Next::Continue;
        }
        if (ups->stale) {
            Err(out, "DATA-STALE");
            return Next::Continue;
        }
    }
    Line(out, "BEGIN LIST " + query);
    if (kind == "VAR") {
        for (const Variable& v : ups->variables)
            Line(out, "VAR " + ups->name + " " + v.name + " " + Quote(ValueOf(*ups, v)));
    } else if (kind == "CLIENT") {
        const auto it = m_shared.logins.find(ups->name);
        if (it != m_shared.logins.end())
            for (const std::string& address : it->second)
                Line(out, "CLIENT " + ups->name + " " + address);
    }
    // RW, CMD, ENUM and RANGE stay empty: nothing here is writable.
    Line(out, "END LIST " + query);
    return Next::Continue;
}

Session::Next Session::Set(const std::vector<std::string>& w, std::string& out) {
    if (w.size() >= 2 && Is(w[1], "TRACKING")) {
        if (w.size() != 3 || (!Is(w[2], "ON") && !Is(w[2], "OFF"))) {
            Err(out, "INVALID-ARGUMENT");
        } else if (m_username.empty()) {
            Err(out, "USERNAME-REQUIRED");
        } else if (m_password.empty()) {
            Err(out, "PASSWORD-REQUIRED");
        } else {
            m_tracking = Is(w[2], "ON");
            Line(out, "OK");
        }
        return Next::Continue;
    }
    if (w.size() != 5 || !Is(w[1], "VAR")) {
        Err(out, "INVALID-ARGUMENT");
        return Next::Continue;
    }
    const auto list = m_source.Current();
    const Ups* ups = Find(*list, w[2]);
    if (!ups)
        Err(out, "UNKNOWN-UPS");
    else
        Err(out, FindVariable(*ups, w[3]) ? "READONLY" : "VAR-NOT-SUPPORTED");
    return Next::Continue;
}

} // namespace nut

// The UPS network protocol (TCP port 3493) as the clients of the common UPS
// monitoring suite speak it: one command a line, one answer per command.
// This part is pure: it turns a client's line into the answer text from
// what it is handed, and leaves sockets, TLS and password checks to the
// server around it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nut {

// The protocol version answered by NETVER/PROTVER: 1.3 adds PROTVER, PRIMARY
// and the TRACKING commands, all of which are answered.
constexpr const char* kProtocolVersion = "1.3";

struct Variable {
    std::string name;
    std::string value; // as sent: numbers are dot decimals without exponent
    bool numeric = false;
};

struct Ups {
    std::string name;                // [A-Za-z0-9_-], unique
    std::string description;         // "Unavailable" when empty
    std::vector<Variable> variables; // sorted by name
    // Variables are refused with DATA-STALE while the UPS is stale, and with
    // DRIVER-NOT-CONNECTED while the agent has no answer from it at all.
    bool stale = false;
    bool connected = true;
};

using UpsList = std::vector<Ups>;

// What the answers are made from; the server calls it on its own thread for
// every command that needs it, so it hands out a shared, finished list.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::shared_ptr<const UpsList> Current() = 0;
};

enum class Role { Secondary, Primary };

// The server-wide state that the protocol changes: a forced shutdown latches
// until the server ends, and LOGIN counts are per UPS.
struct Shared {
    std::set<std::string> forced;                             // UPS names with FSD set
    std::map<std::string, std::multiset<std::string>> logins; // UPS -> client addresses
};

// Words of one command line: blanks separate them; "..." groups a word with
// blanks, and a backslash takes the next character as it is. False for an
// unterminated quote or a trailing backslash.
bool SplitLine(const std::string& line, std::vector<std::string>& words);

// A value as the protocol quotes it: "..." with \ and " escaped.
std::string Quote(const std::string& text);

// A number as the protocol writes it: a dot decimal, no exponent, at most
// `decimals` places with trailing zeros dropped; false for NaN and
// infinities, which have no such writing.
bool FormatNumber(double value, int decimals, std::string& out);

// The description of a variable that GET DESC answers, or "Unavailable".
const char* DescriptionOf(const std::string& variable);

// One client's conversation. Handle() takes one line (without its end) and
// appends the answer to `out`; a command that needs a password check asks
// for one instead, and Verified() finishes it.
class Session {
  public:
    enum class Next {
        Continue,
        Close,    // after `out` is sent
        StartTls, // after `out` ("OK STARTTLS") is sent, the TLS handshake
        Verify,   // check Username()/Password(), then call Verified()
    };

    Session(Source& source, Shared& shared, std::string address, bool tlsAvailable,
            std::string serverVersion);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Next Handle(const std::string& line, std::string& out);
    // The outcome of the check that Handle() asked for; role is the user's.
    Next Verified(bool ok, Role role, std::string& out);

    const std::string& Username() const { return m_username; }
    const std::string& Password() const { return m_password; }
    bool InTls() const { return m_tls; }
    void TlsStarted() { m_tls = true; }
    // The UPS this client logged in to, or empty.
    const std::string& LoggedIn() const { return m_login; }

  private:
    Next Run(const std::vector<std::string>& w, std::string& out);
    Next Get(const std::vector<std::string>& w, std::string& out);
    Next List(const std::vector<std::string>& w, std::string& out);
    Next Set(const std::vector<std::string>& w, std::string& out);
    Next Privileged(const std::vector<std::string>& w, Role role, std::string& out);
    const Ups* Find(const UpsList& list, const std::string& name) const;
    // The UPS's variables as served: FSD joins ups.status once latched.
    std::string ValueOf(const Ups& ups, const Variable& v) const;

    Source& m_source;
    Shared& m_shared;
    std::string m_address;
    bool m_tlsAvailable;
    std::string m_version;
    std::string m_username, m_password;
    bool m_tls = false;
    bool m_tracking = false;
    // A password checked once is not checked again on this connection.
    bool m_verified = false;
    Role m_role = Role::Secondary;
    std::string m_login;
    std::vector<std::string> m_pending; // the command waiting for its check
};

} // namespace nut

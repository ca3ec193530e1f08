// The web configuration file of Prometheus' own exporters
// (--web.config.file): TLS with a certificate and key, and basic
// authentication with bcrypt hashes. Only the keys the agent applies are
// accepted; any other key is refused, so that a setting is never ignored.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace agent {

// The highest bcrypt cost accepted: about 0.2 s a check on a current core.
// A higher one lets each request with a password pin a core for seconds.
constexpr int kMaxBcryptCost = 12;

struct WebConfig {
    std::string certFile, keyFile;            // both or neither
    std::string certPem, keyPem;              // their contents, read at load
    std::map<std::string, std::string> users; // user -> bcrypt hash
    std::vector<std::string> warnings;        // what loads but a site should fix
    bool Tls() const { return !certFile.empty(); }
};

// False with why (the file, the key and what is wrong). Relative paths are
// taken from the file's folder, as the exporters take them. The key and
// certificate are read here, once, so that nothing of them is written again.
bool ReadWebConfig(const std::string& path, WebConfig& out, std::string& why);

// Whether the whole of a hash is one that crypt takes ($2a$, $2b$ or $2y$,
// a two-digit cost of at most kMaxBcryptCost, 53 characters of its
// alphabet); why says what is not.
bool ValidBcrypt(const std::string& hash, std::string& why);

// Basic authentication against the configured users. A refusal costs what
// an acceptance costs, whether the user exists or not (an unknown user is
// checked against a hash of the same cost), and a header verified lately is
// accepted from a cache without a new check. The checks themselves are the
// caller's to bound (the server runs them on a few threads of their own).
class BasicAuth {
  public:
    enum Verdict { kAccepted, kRefused, kCheck };

    explicit BasicAuth(std::map<std::string, std::string> users,
                       std::chrono::seconds cacheFor = std::chrono::seconds(60));

    bool Enabled() const { return !m_users.empty(); }
    // At once, without a hash: kAccepted for a header verified lately,
    // kRefused for a missing or malformed one, else kCheck. header is the
    // Authorization header's value ("Basic base64(user:password)") or null.
    Verdict Quick(const char* header);
    // The full check of a header, at bcrypt's cost.
    bool Verify(const std::string& header);

  private:
    bool Decode(const std::string& header, std::string& user, std::string& password) const;

    std::map<std::string, std::string> m_users;
    std::string m_dummy; // a hash of the highest cost in m_users, of no password
    const std::chrono::seconds m_cacheFor;
    std::mutex m_lock;
    // The SHA-256 of each header verified lately, and until when it stands.
    std::map<std::string, std::chrono::steady_clock::time_point> m_verified;
};

} // namespace agent

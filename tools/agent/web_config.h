// The web configuration file of Prometheus' own exporters
// (--web.config.file): TLS with a certificate and key, and basic
// authentication with bcrypt hashes. Only the keys the agent applies are
// accepted; any other key is refused, so that a setting is never ignored.
#pragma once

#include <map>
#include <string>

namespace agent {

struct WebConfig {
    std::string certFile, keyFile;            // both or neither
    std::map<std::string, std::string> users; // user -> bcrypt hash
    bool Tls() const { return !certFile.empty(); }
};

// False with why (the file, the key and what is wrong). Relative paths are
// taken from the file's folder, as the exporters take them.
bool ReadWebConfig(const std::string& path, WebConfig& out, std::string& why);

// Whether an Authorization header's value ("Basic base64(user:password)")
// names a user of users with a password that matches the user's hash.
bool BasicAuthAccepts(const std::map<std::string, std::string>& users, const char* header);

} // namespace agent

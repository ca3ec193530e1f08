/*
 * Loads the users file into a map and checks passwords against its bcrypt hashes with crypt_r.
 * Load builds a new map and puts it in place only after the last line has passed, so a refused
 * file leaves the users loaded before. It also makes m_dummy, which Check hashes against when a
 * name is unknown; until a Load has succeeded both are empty and Check refuses everyone.
 */
#include "tools/nut/nut_users.h"

#include <crypt.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace nut {

bool WellFormedBcrypt(const std::string& hash, int& cost) {
    // $2y$NN$ then 22 characters of salt and 31 of hash in bcrypt's base64.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'y' && hash[2] != 'b' && hash[2] != 'a') return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
    // Set before the range check, so the caller gets the cost even when it is refused.
    cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > kMaxBcryptCost) return false;
    for (size_t i = 7; i < hash.size(); ++i) {
        const char c = hash[i];
        const bool ok = c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

bool Users::Load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the users file " + path +
                ": check that it exists and that the "
                "agent's user may read it";
        return false;
    }
    std::map<std::string, User> users;
    std::string line;
    // Starts at the lowest accepted cost, so a file without users still gives a valid cost for the
    // dummy hash.
    int number = 0, highest = 4;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // A '#' starts a comment only as the first character after blanks; after a user's hash it
        // is an extra word, and the line is refused.
        const size_t hashAt = line.find('#');
        if (hashAt != std::string::npos && line.find_first_not_of(" \t") == hashAt) continue;
        std::istringstream words(line);
        User u;
        std::string role, extra;
        if (!(words >> u.name)) continue;
        if (!(words >> role >> u.hash) || (words >> extra)) {
            error = where + "expected \"NAME primary|secondary BCRYPT-HASH\"";
            return false;
        }
        if (role == "primary") {
            u.role = Role::Primary;
        } else if (role != "secondary") {
            error = where + "the role \"" + role + "\" is neither primary nor secondary";
            return false;
        }
        int cost = 0;
        if (!WellFormedBcrypt(u.hash, cost)) {
            error = where + "the password of " + u.name +
                    " is not a whole bcrypt hash of cost 4 to " + std::to_string(kMaxBcryptCost) +
                    " (make one with: htpasswd -nbBC 10 USER PASSWORD)";
            return false;
        }
        if (cost > highest) highest = cost;
        // emplace keeps the first entry and reports false for a name already there.
        if (!users.emplace(u.name, u).second) {
            error = where + "the user " + u.name + " is named twice";
            return false;
        }
    }
    // A fixed salt is fine for a hash that no password is ever meant to match.
    char salt[64];
    // bcrypt wants two digits, so cost 4 becomes "$2b$04$".
    std::snprintf(salt, sizeof salt, "$2b$%02d$ZorwexAgentNoUserSalt.", highest);
    auto data = std::make_unique<crypt_data>();
    const char* dummy = crypt_r("no user has this password", salt, data.get());
    // On failure crypt_r gives null or a text starting with '*'; m_dummy then stays empty, and
    // Check refuses unknown names without hashing.
    m_dummy = dummy && dummy[0] == '$' ? dummy : "";
    m_users = std::move(users);
    return true;
}

const User* Users::Find(const std::string& name) const {
    const auto it = m_users.find(name);
    return it == m_users.end() ? nullptr : &it->second;
}

bool Users::Check(const std::string& name, const std::string& password, Role& role) const {
    const User* user = Find(name);
    const std::string& hash = user ? user->hash : m_dummy;
    if (hash.empty()) return false;
    auto data = std::make_unique<crypt_data>();
    // The stored hash serves as the setting: crypt_r reads the cost and the salt from its start.
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // A failure text is shorter than a hash; equal lengths also keep the loop below within both
    // texts.
    if (!result || std::strlen(result) != hash.size()) return false;
    unsigned char diff = 0;
    // Goes through all characters without stopping at the first difference, so the time does not
    // show how many matched.
    for (size_t i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(result[i] ^ hash[i]);
    // Without the test of user, a password matching the dummy hash would reach user->role through
    // a null pointer. role is written only on success.
    if (diff != 0 || !user) return false;
    role = user->role;
    return true;
}

} // namespace nut

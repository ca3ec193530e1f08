// The users who may LOGIN, and the primary who may also set a forced
// shutdown: a file of lines "NAME ROLE HASH", ROLE primary or secondary,
// HASH a bcrypt hash ($2y$/$2b$/$2a$, cost 4 to 12). Passwords never appear
// in it.
#pragma once

#include "tools/nut/nut_protocol.h"

#include <map>
#include <string>

namespace nut {

struct User {
    std::string name, hash;
    Role role = Role::Secondary;
};

// The highest bcrypt cost accepted: one check at 12 takes about 0.3 s of a
// core, and every LOGIN of a new connection costs one.
constexpr int kMaxBcryptCost = 12;

// True for a whole, well-formed bcrypt hash whose cost is at most
// kMaxBcryptCost; cost is set from it.
bool WellFormedBcrypt(const std::string& hash, int& cost);

class Users {
  public:
    // False with a message naming the file and line for anything that is
    // not a user line as above, and for a user named twice.
    bool Load(const std::string& path, std::string& error);
    const User* Find(const std::string& name) const;
    size_t Count() const { return m_users.size(); }

    // Whether the password is the user's, taking about as long for a user
    // that does not exist (against a hash of the same cost), so that the
    // time of an answer does not tell which names exist.
    bool Check(const std::string& name, const std::string& password, Role& role) const;

  private:
    std::map<std::string, User> m_users;
    std::string m_dummy; // a hash of no one's password, at the users' highest cost
};

} // namespace nut

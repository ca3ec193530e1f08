/*
 * Turns a YAML file into a WebConfig, and checks an HTTP Basic header against the user table it
 * yields. The reader walks the keys, resolves and probes the TLS files, and stores only hashes
 * that IsBcrypt lets through; the check decodes the header, finds the user and hashes the password
 * again with crypt_r. When the reader returns false, out may already hold keys read before the
 * problem, so use it only after true.
 */
#include "tools/agent/web_config.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace agent {

namespace {

// Tests length and prefix alone: "$2y$" (4), a two-digit cost with "$" (3), 22 characters of salt
// and 31 of digest make 60. A hash malformed elsewhere passes here and is left to crypt_r.
bool IsBcrypt(const std::string& hash) {
    return hash.size() == 60 &&
           (hash.compare(0, 4, "$2y$") == 0 || hash.compare(0, 4, "$2b$") == 0 ||
            hash.compare(0, 4, "$2a$") == 0);
}

// An empty name must stay empty, since the pair check and Tls() read it as unset. With dir
// "/etc/agent", "web.crt" becomes "/etc/agent/web.crt".
std::string Resolve(const std::string& dir, const std::string& file) {
    if (file.empty() || file[0] == '/') return file;
    return dir + "/" + file;
}

bool Readable(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return f.good();
}

// The decoded bytes of standard base64, or false for anything else.
bool Base64(const std::string& in, std::string& out) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Padding is required; whole groups also keep in[i + k] within the string. Empty input decodes
    // to an empty result.
    if (in.size() % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = in[i + k];
            unsigned d = 0;
            // '=' counts only in the last two places of the last group; elsewhere the alphabet
            // lookup refuses it.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                ++pad;
            } else {
                if (pad) return false;
                const size_t at = alphabet.find(c);
                if (at == std::string::npos) return false;
                d = static_cast<unsigned>(at);
            }
            v = v << 6 | d;
        }
        // "QUI=" gives 16, 20, 8 and 0, so v is 0x414200: bytes 0x41 and 0x42 are kept, and the
        // one pad drops the third.
        out += static_cast<char>(v >> 16 & 0xff);
        if (pad < 2) out += static_cast<char>(v >> 8 & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
    }
    return true;
}

} // namespace

bool ReadWebConfig(const std::string& path, WebConfig& out, std::string& why) {
    YAML::Node root;
    // BadFile derives from YAML::Exception, so it has to be caught first to keep its own message.
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        why = "the web configuration " + path + " cannot be read";
        return false;
    } catch (const YAML::Exception& e) {
        why = "the web configuration " + path + " is not valid YAML: " + e.what();
        return false;
    }
    const size_t slash = path.rfind('/');
    // "web.yml" gives "."; "/web.yml" gives an empty dir, which Resolve still turns into
    // "/web.crt".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string where = "the web configuration " + path;
    // as<std::string>() throws on a list or mapping; the handler at the end turns that into why.
    try {
        // An empty file is valid and leaves out as the caller passed it.
        if (root.IsNull()) return true;
        if (!root.IsMap()) {
            why = where + " is not a mapping of keys";
            return false;
        }
        for (const auto& entry : root) {
            const std::string key = entry.first.as<std::string>();
            const YAML::Node& value = entry.second;
            if (key == "tls_server_config") {
                if (value.IsNull()) continue;
                if (!value.IsMap()) {
                    why = where + ": tls_server_config is not a mapping";
                    return false;
                }
                for (const auto& tls : value) {
                    const std::string k = tls.first.as<std::string>();
                    if (k == "cert_file")
                        out.certFile = Resolve(dir, tls.second.as<std::string>());
                    else if (k == "key_file")
                        out.keyFile = Resolve(dir, tls.second.as<std::string>());
                    else {
                        why = where + ": tls_server_config." + k +
                              " is not supported (cert_file and key_file are)";
                        return false;
                    }
                }
                if (out.certFile.empty() != out.keyFile.empty()) {
                    why = where + ": tls_server_config needs both cert_file and key_file";
                    return false;
                }
                for (const std::string* file : {&out.certFile, &out.keyFile})
                    if (!file->empty() && !Readable(*file)) {
                        why = where + ": " + *file + " cannot be read";
                        return false;
                    }
            } else if (key == "basic_auth_users") {
                if (value.IsNull()) continue;
                if (!value.IsMap()) {
                    why = where + ": basic_auth_users is not a mapping of users to hashes";
                    return false;
                }
                for (const auto& user : value) {
                    const std::string name = user.first.as<std::string>();
                    const std::string hash = user.second.as<std::string>();
                    // Basic credentials split at the first ':', so a name holding one could never
                    // match.
                    if (name.empty() || name.find(':') != std::string::npos) {
                        why = where + ": the user name \"" + name + "\" is empty or holds ':'";
                        return false;
                    }
                    if (!IsBcrypt(hash)) {
                        why = where + ": the password of user \"" + name +
                              "\" is not a bcrypt hash ($2y$ or $2b$, 60 characters)";
                        return false;
                    }
                    out.users[name] = hash;
                }
            } else {
                why = where + ": " + key +
                      " is not supported (tls_server_config and basic_auth_users are)";
                return false;
            }
        }
    } catch (const YAML::Exception& e) {
        why = where + ": " + e.what();
        return false;
    }
    return true;
}

bool BasicAuthAccepts(const std::map<std::string, std::string>& users, const char* header) {
    if (header == nullptr) return false;
    const std::string value = header;
    // A header beyond the request limit never gets here; this bounds the work.
    if (value.size() > 1024 || value.compare(0, 6, "Basic ") != 0) return false;
    std::string decoded;
    if (!Base64(value.substr(6), decoded)) return false;
    // Only the first ':' separates: "ann:a:b" is user ann with password "a:b".
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    const auto user = users.find(decoded.substr(0, colon));
    if (user == users.end()) return false;
    const std::string password = decoded.substr(colon + 1);
    // crypt_data is large, so it goes on the heap; make_unique also zeroes it, as crypt_r needs
    // before first use, and each call has its own.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), user->second.c_str(), data.get());
    // The stored hash supplied the cost and salt, so a right password reproduces it whole. Equal
    // lengths keep the loop below within both strings.
    if (result == nullptr || std::strlen(result) != user->second.size()) return false;
    // Compared in full, whatever differs first.
    unsigned char diff = 0;
    for (size_t i = 0; i < user->second.size(); ++i)
        diff |= static_cast<unsigned char>(result[i] ^ user->second[i]);
    return diff == 0;
}

} // namespace agent

/*
 * Loads a YAML file's TLS and basic authentication settings into a WebConfig, and later checks
 * Authorization headers against the users it named. ReadWebConfig tries the certificate and key in
 * the TLS library and passes each hash through ValidBcrypt, so BasicAuth can rely on the hashes'
 * shape. For a request the cheap Quick comes first; on kCheck the caller runs Verify, which spends
 * the bcrypt time and records the header's digest with an expiry. A later Quick finds that digest
 * until it expires. The two share m_verified under m_lock, while the users and the dummy hash are
 * set in the constructor and only read afterwards.
 */
#include "tools/agent/web_config.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agent {

namespace {

// With dir "/etc/agent", "web.key" becomes "/etc/agent/web.key". An empty name stays empty, so the
// test for a missing cert_file or key_file still sees it as missing.
std::string Resolve(const std::string& dir, const std::string& file) {
    if (file.empty() || file[0] == '/') return file;
    return dir + "/" + file;
}

// Larger than any certificate chain or key a site uses.
constexpr off_t kPemLimit = 1 << 20;

// A regular file's whole text (a folder, a FIFO or a device is refused, and
// nothing waits on one), with its mode for the caller's checks.
bool ReadPem(const std::string& path, std::string& out, mode_t& mode, std::string& why) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the type, size and mode belong to the very
    // file that is read below.
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        why = path + " is not a file (" +
              (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") + ")";
        ok = false;
    } else if (ok && st.st_size > kPemLimit) {
        why = path + " is larger than 1 MiB: not a certificate or key";
        ok = false;
    }
    out.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + " cannot be read: " + std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is applied again to what was really read;
        // out passes it by at most one buffer before the loop stops.
        if (out.size() > static_cast<size_t>(kPemLimit)) {
            why = path + " is larger than 1 MiB: not a certificate or key";
            ok = false;
        }
    }
    close(fd);
    mode = st.st_mode;
    return ok;
}

// The key and certificate as the TLS library takes them: a pass phrase is
// never asked for (the agent has no one to ask), and a key that is not the
// certificate's is named as such rather than found at the first handshake.
bool CheckTlsPair(WebConfig& web, const std::string& where, std::string& why) {
    mode_t keyMode = 0, certMode = 0;
    std::string failed;
    // The certificate is read first and a failure skips the key, so failed holds the reason for
    // the one file that stopped the load.
    if (!ReadPem(web.certFile, web.certPem, certMode, failed) ||
        !ReadPem(web.keyFile, web.keyPem, keyMode, failed)) {
        why = where + ": " + failed;
        return false;
    }
    // The word stands in both usual PEM forms, "BEGIN ENCRYPTED PRIVATE KEY" and "Proc-Type:
    // 4,ENCRYPTED". Testing it before the library sees the key allows a message that says what to
    // do.
    if (web.keyPem.find("ENCRYPTED") != std::string::npos) {
        why = where + ": the key " + web.keyFile +
              " is encrypted with a pass phrase, which the agent cannot be given; store it "
              "decrypted where only the agent's user reads it (openssl pkey -in KEY -out NEW)";
        return false;
    }
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        why = where + ": the TLS library cannot be started";
        return false;
    }
    // The datums point into web's own strings without a copy, so these must not change until the
    // call below returns. ReadPem's limit keeps both sizes well within unsigned.
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(&web.certPem[0]),
                        static_cast<unsigned>(web.certPem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(&web.keyPem[0]),
                       static_cast<unsigned>(web.keyPem.size())};
    const int rc = gnutls_certificate_set_x509_key_mem2(
        credentials, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN);
    // The credentials serve only for this trial. Freed before rc is looked at, they need no
    // release on the return paths below; the PEM texts stay in web.
    gnutls_certificate_free_credentials(credentials);
    if (rc == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
        why = where + ": the key " + web.keyFile + " is not the key of the certificate " +
              web.certFile;
        return false;
    }
    if (rc < 0) {
        why = where + ": the certificate " + web.certFile + " and key " + web.keyFile +
              " cannot be used (" + gnutls_strerror(rc) + "); both must be PEM";
        return false;
    }
    // Only a warning: a key of mode 0644 still loads but is reported, while 0640 passes without a
    // word.
    if (keyMode & S_IROTH)
        web.warnings.push_back("the key " + web.keyFile +
                               " can be read by every user of this machine; make it readable "
                               "by the agent's user alone (chmod 600 or 640)");
    return true;
}

// Reads the two digits after "$2y$": "$2y$10$..." gives 1 * 10 + 0 = 10. It checks nothing itself,
// so the hash must already have the shape that ValidBcrypt tests.
int BcryptCost(const std::string& hash) {
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

// The decoded bytes of standard base64, or false for anything else.
bool Base64(const std::string& in, std::string& out) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (in.size() % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = in[i + k];
            unsigned d = 0;
            // Padding counts only in the last two places of the last group. Anywhere else '=' goes
            // to the alphabet search, which does not find it, and the text is refused.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                ++pad;
            } else {
                // A character after padding, as in "ab=c", is refused.
                if (pad) return false;
                const size_t at = alphabet.find(c);
                if (at == std::string::npos) return false;
                d = static_cast<unsigned>(at);
            }
            // Four 6-bit values make 24 bits, and each '=' drops one byte from the end: "Zm8="
            // gives 25, 38, 60 and 0 with pad 1, so only the two bytes "fo" are written.
            v = v << 6 | d;
        }
        out += static_cast<char>(v >> 16 & 0xff);
        if (pad < 2) out += static_cast<char>(v >> 8 & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
    }
    return true;
}

} // namespace

// Fills out entry by entry, so after false it can hold part of the configuration and should not be
// used.
bool ReadWebConfig(const std::string& path, WebConfig& out, std::string& why) {
    YAML::Node root;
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
    // For "/web.yml" dir is empty, and Resolve's "/" still gives a path in the root folder.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string where = "the web configuration " + path;
    try {
        // An empty file is a valid configuration with neither TLS nor users.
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
                // Tested after the loop because the two keys may come in either order. An empty
                // mapping passes with both unset, and Tls() then skips the pair check.
                if (out.certFile.empty() != out.keyFile.empty()) {
                    why = where + ": tls_server_config needs both cert_file and key_file";
                    return false;
                }
                if (out.Tls() && !CheckTlsPair(out, where, why)) return false;
            } else if (key == "basic_auth_users") {
                if (value.IsNull()) continue;
                if (!value.IsMap()) {
                    why = where + ": basic_auth_users is not a mapping of users to hashes";
                    return false;
                }
                for (const auto& user : value) {
                    const std::string name = user.first.as<std::string>();
                    const std::string hash = user.second.as<std::string>();
                    // Decode splits at the first ':', so a name holding one could never match a
                    // request.
                    if (name.empty() || name.find(':') != std::string::npos) {
                        why = where + ": the user name \"" + name + "\" is empty or holds ':'";
                        return false;
                    }
                    std::string wrong;
                    if (!ValidBcrypt(hash, wrong)) {
                        why = where + ": the password of user \"" + name + "\" " + wrong;
                        return false;
                    }
                    // emplace leaves an existing entry alone and reports false, which is how a
                    // repeated user is noticed.
                    if (!out.users.emplace(name, hash).second) {
                        why = where + ": the user \"" + name +
                              "\" is given twice; give each user once";
                        return false;
                    }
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

bool ValidBcrypt(const std::string& hash, std::string& why) {
    static const char* const kAlphabet =
        "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The length is tested first, so the indexes up to 6 exist and the search from 7 covers
    // exactly the remaining 53 characters.
    const bool prefix = hash.size() == 60 && hash[0] == '$' && hash[1] == '2' &&
                        (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$' &&
                        std::isdigit(static_cast<unsigned char>(hash[4])) &&
                        std::isdigit(static_cast<unsigned char>(hash[5])) && hash[6] == '$';
    if (!prefix || hash.find_first_not_of(kAlphabet, 7) != std::string::npos) {
        why = "is not a bcrypt hash ($2y$, $2b$ or $2a$, a cost, '$' and 53 characters of "
              "./A-Za-z0-9: 60 in all)";
        return false;
    }
    const int cost = BcryptCost(hash);
    if (cost < 4 || cost > kMaxBcryptCost) {
        why = "has the bcrypt cost " + std::to_string(cost) + "; the agent takes 4 to " +
              std::to_string(kMaxBcryptCost) + " (htpasswd -nbBC 10 USER PASSWORD)";
        return false;
    }
    return true;
}

namespace {

// Gives the 32 raw bytes, which may include zeros, hence the explicit length. An empty result
// means the hash failed, and callers must not use it as a cache key.
std::string Sha256(const std::string& text) {
    unsigned char digest[32];
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest) != 0) return {};
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool CryptMatches(const std::string& password, const std::string& hash) {
    // crypt_data is large, so it goes on the heap rather than a thread's stack; make_unique also
    // zeroes it, as crypt_r requires before first use.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // The stored hash doubles as the setting, giving crypt_r its prefix, cost and salt. A null or
    // a short failure text ends here, and equal lengths keep the loop below in range.
    if (result == nullptr || std::strlen(result) != hash.size()) return false;
    // Compared in full, whatever differs first.
    unsigned char diff = 0;
    for (size_t i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(result[i] ^ hash[i]);
    return diff == 0;
}

} // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users, std::chrono::seconds cacheFor)
    : m_users(std::move(users)), m_cacheFor(cacheFor) {
    // Starts from bcrypt's lowest cost, so the setting below is valid without users too. The loop
    // must read m_users, since users has been moved from.
    int cost = 4;
    for (const auto& user : m_users)
        cost = std::max(cost, BcryptCost(user.second));
    // A fixed salt: the dummy only has to cost what a real check costs.
    char setting[48];
    // Seven characters of prefix and cost, then the 22 of a bcrypt salt. Those carry 132 bits for
    // a 128-bit salt, and the final 'e' leaves the four spare bits zero.
    std::snprintf(setting, sizeof setting, "$2b$%02d$AgentDummySaltForUnkne", cost % 100);
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r("", setting, data.get());
    // crypt_r may report failure with a text starting with '*' instead of null; such a text is not
    // kept.
    if (result != nullptr && result[0] == '$') m_dummy = result;
}

bool BasicAuth::Decode(const std::string& header, std::string& user, std::string& password) const {
    // A header beyond the request limit never gets here; this bounds the work.
    if (header.size() > 1024 || header.compare(0, 6, "Basic ") != 0) return false;
    std::string decoded;
    if (!Base64(header.substr(6), decoded)) return false;
    // The first colon divides, so a password may hold more of them: "amy:x:y" is user "amy" with
    // password "x:y".
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

BasicAuth::Verdict BasicAuth::Quick(const char* header) {
    std::string user, password;
    // Null is tested before a std::string is made from it. The decoded name and password are not
    // looked up here; decoding only tells a malformed header from one worth a check.
    if (header == nullptr || !Decode(header, user, password)) return kRefused;
    const std::string key = Sha256(header);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto seen = m_verified.find(key);
    if (!key.empty() && seen != m_verified.end()) {
        if (std::chrono::steady_clock::now() < seen->second) return kAccepted;
        // An expired entry is dropped and the header goes back to the full check.
        m_verified.erase(seen);
    }
    return kCheck;
}

bool BasicAuth::Verify(const std::string& header) {
    std::string user, password;
    if (!Decode(header, user, password)) return false;
    const auto found = m_users.find(user);
    // An unknown user costs a check too, so that the time tells nothing.
    const bool matches = CryptMatches(password, found != m_users.end() ? found->second : m_dummy);
    // The second test is needed because m_dummy is the hash of an empty password: an unknown user
    // sending none would match it.
    if (!matches || found == m_users.end()) return false;
    const std::string key = Sha256(header);
    // Without a digest the verified header is still accepted, just not cached.
    if (key.empty()) return true;
    // Taken after the bcrypt work, so the entry gets the full m_cacheFor.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(m_lock);
    // Only verified headers get here, so the users themselves bound it; the
    // sweep keeps a changing password's old entries from piling up.
    if (m_verified.size() >= 64)
        for (auto it = m_verified.begin(); it != m_verified.end();)
            it = it->second <= now ? m_verified.erase(it) : std::next(it);
    // With 256 entries left after the sweep, the header is accepted but not stored, and its next
    // request costs a full check again. Below that, verifying a known header again renews its
    // expiry.
    if (m_verified.size() < 256) m_verified[key] = now + m_cacheFor;
    return true;
}

} // namespace agent

// The web configuration's refusals, the password checks' timing and cache,
// and the state folder's rules, on files the cases make in a scratch folder.
#include "tools/agent/agent_files.h"
#include "tools/agent/web_config.h"

#include <gtest/gtest.h>

#include <crypt.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The setting is "$2b$", a two-digit cost, "$" and a fixed salt of 22 characters, so the same
// password and cost give the same hash on each run. Cost 4 gives "$2b$04$abc...": 29 characters,
// which fit the buffer with the terminator.
std::string Hash(const std::string& password, int cost) {
    char setting[32];
    std::snprintf(setting, sizeof setting, "$2b$%02d$abcdefghijklmnopqrstuu", cost);
    // The struct is large, so it lives on the heap. crypt_r returns a pointer into it, and the
    // conversion to std::string copies the text before data is freed.
    auto data = std::make_unique<crypt_data>();
    return crypt_r(password.c_str(), setting, data.get());
}

// Packs three bytes into the 24 bits of v and writes them as four groups of six. Bytes missing at
// the end count as zero and show as '=': "pw" becomes "cHc=".
std::string Base64(const std::string& in) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Without the cast to unsigned char a byte above 0x7F would be sign-extended where char is
        // signed and spoil the neighbouring groups.
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string Basic(const std::string& user, const std::string& password) {
    return "Basic " + Base64(user + ":" + password);
}

// Gives each TEST_F a new folder of its own, so that cases cannot see each other's files.
class Scratch : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the name must be a writable array and not a
        // literal.
        char name[] = "/tmp/agent-unit.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the next
    // step of the test reads the whole text. An existing file is overwritten.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
    }
    // Opens through symbolic links and gives an empty string for a file that cannot be opened. A
    // case that cares about the kind of file must ask lstat as well.
    std::string Read(const std::string& name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The command runs in a child shell inside the scratch folder, so its file names can be
    // relative. The test process's own working folder does not change.
    bool Run(const std::string& command) {
        return std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string dir;
};

// The cases are cut from one good hash of 60 characters. substr(4) drops "$2b$" and keeps the
// cost, substr(7) drops "$2b$04$" and leaves salt and digest, so each bad case differs from the
// good one in a single respect.
TEST(Bcrypt, TheWholeHashAndItsCostAreChecked) {
    const std::string good = Hash("pw", 4);
    struct Case {
        std::string hash;
        bool ok;
        const char* says;
    } cases[] = {
        {good, true, ""},
        {"$2y$" + good.substr(4), true, ""},
        {"$2y$10$" + std::string(53, '!'), false, "not a bcrypt hash"},
        {good.substr(0, 59), false, "not a bcrypt hash"},
        {"$1$" + good.substr(3), false, "not a bcrypt hash"},
        {"$2b$31$" + good.substr(7), false, "cost 31"},
        {"$2b$13$" + good.substr(7), false, "cost 13"},
        {"$2b$03$" + good.substr(7), false, "cost 3"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(agent::ValidBcrypt(c.hash, why), c.ok) << c.hash;
        // An empty text is found in any string, so for the accepted cases this line checks
        // nothing; the one above decides them.
        EXPECT_NE(why.find(c.says), std::string::npos) << c.hash << ": " << why;
    }
}

// The order of calls matters: Quick answers kCheck for the good header until Verify has accepted
// it, and kAccepted afterwards. A header that is absent, of another scheme or not decodable is
// refused without a Verify.
TEST(BasicAuth, VerifiesCachesAndRefuses) {
    agent::BasicAuth auth({{"prom", Hash("s3cret", 4)}});
    const std::string good = Basic("prom", "s3cret");
    EXPECT_EQ(auth.Quick(nullptr), agent::BasicAuth::kRefused);
    EXPECT_EQ(auth.Quick("Bearer x"), agent::BasicAuth::kRefused);
    EXPECT_EQ(auth.Quick("Basic !!!!"), agent::BasicAuth::kRefused);
    EXPECT_EQ(auth.Quick(good.c_str()), agent::BasicAuth::kCheck);
    EXPECT_FALSE(auth.Verify(Basic("prom", "wrong")));
    EXPECT_FALSE(auth.Verify(Basic("nobody", "s3cret")));
    // A dummy hash of no password must not let an unknown user in.
    EXPECT_FALSE(auth.Verify(Basic("nobody", "")));
    // A failed Verify leaves no trace in what Quick answers: the wrong header still has to be
    // checked, and is not taken for an accepted one.
    EXPECT_EQ(auth.Quick(Basic("prom", "wrong").c_str()), agent::BasicAuth::kCheck);
    EXPECT_TRUE(auth.Verify(good));
    EXPECT_EQ(auth.Quick(good.c_str()), agent::BasicAuth::kAccepted);
    // Only that header: another password for the user is checked again.
    EXPECT_EQ(auth.Quick(Basic("prom", "s3cretX").c_str()), agent::BasicAuth::kCheck);
}

TEST(BasicAuth, AnUnknownUserCostsWhatAWrongPasswordCosts) {
    // The work a check does, not the time it takes: the thread's CPU time,
    // which a loaded machine's scheduler does not stretch (wall time under
    // ThreadSanitizer beside a full run differed by more than three times).
    // Cost 8 makes a check milliseconds of it, and a ratio is compared.
    agent::BasicAuth auth({{"prom", Hash("s3cret", 8)}});
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    // Takes the middle of seven sorted times, times[3], so one or two outliers do not move the
    // result. Each header must fail: an accepted one could be answered from the cache and would
    // cost no hashing.
    auto median = [&auth, &cpu](const std::string& header) {
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            const double start = cpu();
            EXPECT_FALSE(auth.Verify(header));
            times.push_back(cpu() - start);
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double known = median(Basic("prom", "wrong"));
    const double unknown = median(Basic("nobody", "wrong"));
    // The band is a factor of three either way: with 12 ms for the known user, the unknown one
    // must take between 4 and 36 ms. An early return for unknown users would fall below it.
    EXPECT_GT(unknown, known / 3) << "unknown " << unknown << " s, known " << known << " s";
    EXPECT_LT(unknown, known * 3) << "unknown " << unknown << " s, known " << known << " s";
}

// Two independent key pairs, a and b, supply the mismatch case, and enc.key is a's key under a
// pass phrase. Each bad configuration therefore has one defect, and the message must name that
// one.
TEST_F(Scratch, BadWebConfigurationsAreRefusedWithTheirReason) {
    if (!Run("command -v openssl")) GTEST_SKIP() << "openssl is not installed (./run setup)";
    const std::string req = "openssl req -x509 -newkey rsa:2048 -days 2 -subj /CN=127.0.0.1 ";
    ASSERT_TRUE(Run(req + "-nodes -keyout a.key -out a.crt"));
    ASSERT_TRUE(Run(req + "-nodes -keyout b.key -out b.crt"));
    ASSERT_TRUE(Run("openssl pkey -in a.key -aes256 -passout pass:x -out enc.key"));
    ASSERT_EQ(mkdir((dir + "/certs").c_str(), 0700), 0);
    // The modes are set explicitly because the warnings depend on them: a.key must load without
    // one, b.key must cause one further down.
    chmod((dir + "/a.key").c_str(), 0600);
    chmod((dir + "/b.key").c_str(), 0644);
    const std::string hash = Hash("pw", 4);
    struct Case {
        const char* what;
        std::string yaml;
        const char* says; // empty: it loads
    } cases[] = {
        {"cert_file a folder", "tls_server_config:\n  cert_file: certs\n  key_file: a.key\n",
         "certs is not a file (a folder)"},
        {"an encrypted key", "tls_server_config:\n  cert_file: a.crt\n  key_file: enc.key\n",
         "is encrypted with a pass phrase"},
        {"another certificate's key", "tls_server_config:\n  cert_file: a.crt\n  key_file: b.key\n",
         "b.key is not the key of the certificate"},
        {"a missing key", "tls_server_config:\n  cert_file: a.crt\n  key_file: none.key\n",
         "none.key cannot be read"},
        {"a user twice", "basic_auth_users:\n  prom: " + hash + "\n  prom: " + hash + "\n",
         "given twice"},
        {"a cost above the cap", "basic_auth_users:\n  prom: $2b$31$" + hash.substr(7) + "\n",
         "cost 31"},
        {"a good pair", "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n", ""},
    };
    for (const Case& c : cases) {
        Write("web.yml", c.yaml);
        agent::WebConfig web;
        std::string why;
        // The yaml names its files without a folder, and the test process does not run in the
        // scratch folder. The good pair can load only if the names are taken relative to web.yml's
        // own folder.
        const bool ok = agent::ReadWebConfig(dir + "/web.yml", web, why);
        // An empty says marks a case that must load; otherwise the load must fail and the reason
        // must contain the text.
        EXPECT_EQ(ok, *c.says == 0) << c.what << ": " << why;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
        if (ok) {
            EXPECT_NE(web.keyPem.find("PRIVATE KEY"), std::string::npos) << c.what;
            EXPECT_TRUE(web.warnings.empty()) << c.what;
        }
    }
    // A key every user can read loads, with a warning that names it.
    ASSERT_TRUE(Run("openssl req -x509 -key b.key -days 2 -subj /CN=x -out b2.crt"));
    Write("web.yml", "tls_server_config:\n  cert_file: b2.crt\n  key_file: b.key\n");
    agent::WebConfig web;
    std::string why;
    ASSERT_TRUE(agent::ReadWebConfig(dir + "/web.yml", web, why)) << why;
    // The size is asserted before the element is used, so a missing warning ends the test here
    // instead of reading past the vector.
    ASSERT_EQ(web.warnings.size(), 1u);
    EXPECT_NE(web.warnings[0].find("b.key can be read by every user"), std::string::npos)
        << web.warnings[0];
}

// The first call makes the folder and sets made, the second finds it and must clear made again.
// The agent's cleanup depends on this difference.
TEST_F(Scratch, TheStateFolderIsTheAgentsAlone) {
    bool made = false;
    std::string why;
    const std::string state = dir + "/state";
    ASSERT_TRUE(agent::OwnFolder(state, made, why)) << why;
    EXPECT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(agent::OwnFolder(state, made, why)) << why;
    EXPECT_FALSE(made);

    // Write permission for the group alone is enough for a refusal; the message repeats the mode
    // in octal.
    chmod(state.c_str(), 0770);
    EXPECT_FALSE(agent::OwnFolder(state, made, why));
    EXPECT_NE(why.find("can be written by other users (mode 0770)"), std::string::npos) << why;
    chmod(state.c_str(), 0700);
    // Only root may give a folder to another user, so the ownership rule is tested just when the
    // test runs as root. The folder is handed back at the end.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(agent::OwnFolder(state, made, why));
        EXPECT_NE(why.find("not to the agent's user"), std::string::npos) << why;
        ASSERT_EQ(chown(state.c_str(), 0, 0), 0);
    }
}

// The link stands under the very name the agent is about to write. A plain open for writing would
// follow it and overwrite the victim.
TEST_F(Scratch, APlantedLinkIsReplacedNeverFollowed) {
    Write("victim", "another user's file\n");
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/Module.ini").c_str()), 0);
    std::string why;
    ASSERT_TRUE(agent::WritePrivateFile(dir, "Module.ini", "[A]\nB=1\n", why)) << why;
    EXPECT_EQ(Read("victim"), "another user's file\n");
    struct stat st {};
    // lstat looks at the name itself. stat, like Read, would follow a link and report a regular
    // file even if the link were still there.
    ASSERT_EQ(lstat((dir + "/Module.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Read("Module.ini"), "[A]\nB=1\n");
}

// One folder existed before, the other is made through OwnFolder. In the first only the registered
// file may go; the second must vanish with its subfolder, although zorwex.prom inside it is not
// registered.
TEST_F(Scratch, CleanupRemovesWhatTheAgentMadeOnly) {
    const std::string found = dir + "/found", made = dir + "/made";
    ASSERT_EQ(mkdir(found.c_str(), 0700), 0);
    bool m = false;
    std::string why;
    ASSERT_TRUE(agent::OwnFolder(made, m, why));
    ASSERT_TRUE(agent::OwnFolder(made + "/metrics", m, why));
    Write("found/Module.ini", "x");
    Write("found/kept", "x");
    Write("made/Module.ini", "x");
    Write("made/metrics/zorwex.prom", "x");
    {
        agent::StateCleanup cleanup;
        // The flag says whether the agent made the folder: false keeps it, true lets Run remove
        // it.
        cleanup.Folder(found, false);
        cleanup.File(found + "/Module.ini");
        cleanup.Folder(made, true);
        cleanup.Folder(made + "/metrics", true);
        cleanup.File(made + "/Module.ini");
        EXPECT_TRUE(cleanup.Run().empty());
    }
    EXPECT_NE(access(found.c_str(), F_OK), -1);
    EXPECT_EQ(access((found + "/Module.ini").c_str(), F_OK), -1);
    EXPECT_NE(access((found + "/kept").c_str(), F_OK), -1);
    EXPECT_EQ(access(made.c_str(), F_OK), -1);
}

} // namespace

/*
 * Checks the NUT text helpers, the session's protocol answers, the users file and the TCP server.
 * The session tests pass lines straight to Handle without a socket and do the server's part
 * themselves: when a session asks for TLS or a password check, the test calls TlsStarted or
 * Verified. FixedSource gives the sessions and the server the same three UPSes, so answers can be
 * compared as exact text. The server test speaks the same protocol over loopback through Client,
 * with a users file built by Hash and TempFile.
 */
#include "tools/nut/nut_protocol.h"
#include "tools/nut/nut_server.h"
#include "tools/nut/nut_users.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <crypt.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nut::Session;

// One UPS for each state a command can meet: cab1 is readable, cab2 is stale and cab3 has no
// driver connection. The list is built once and is const, so the FSD that later shows up in cab1's
// status cannot have been written into it.
class FixedSource : public nut::Source {
  public:
    FixedSource() {
        nut::Ups cab;
        cab.name = "cab1";
        // The quotes make LIST UPS prove its escaping; the other two UPSes have no description and
        // are listed as "Unavailable".
        cab.description = "cabinet \"one\"";
        // The expected answers depend on these rows: battery.charge must be typed NUMBER and
        // device.mfr STRING:64, while ups.id and input.voltage are absent so that they give
        // VAR-NOT-SUPPORTED.
        cab.variables = {{"battery.charge", "87", true},
                         {"device.mfr", "Maker", false},
                         {"ups.status", "OB LB", false}};
        nut::Ups stale;
        stale.name = "cab2";
        // cab2 does hold a status, so the DATA-STALE answers show that the stale flag wins over a
        // value that is present.
        stale.variables = {{"ups.status", "OL", false}};
        stale.stale = true;
        nut::Ups silent;
        silent.name = "cab3";
        silent.connected = false;
        m_list = std::make_shared<nut::UpsList>(nut::UpsList{cab, stale, silent});
    }
    std::shared_ptr<const nut::UpsList> Current() override { return m_list; }

  private:
    std::shared_ptr<const nut::UpsList> m_list;
};

// Runs one line with an empty buffer, so each comparison sees the answer to that line alone. An
// empty result together with Next::Verify means that the answer is still to come from Verified.
std::string Ask(Session& s, const std::string& line, Session::Next* next = nullptr) {
    std::string out;
    const Session::Next n = s.Handle(line, out);
    if (next) *next = n;
    return out;
}

TEST(NutText, WordsQuotesAndNumbers) {
    std::vector<std::string> w;
    // Seven words come out: escaped quotes stay inside a quoted word, a backslash before a space
    // joins x and y into one word, and "" counts as an empty word instead of vanishing.
    ASSERT_TRUE(nut::SplitLine(R"(SET VAR cab1 ups.id "My \"big\" UPS" x\ y "")", w));
    EXPECT_EQ(
        w, (std::vector<std::string>{"SET", "VAR", "cab1", "ups.id", "My \"big\" UPS", "x y", ""}));
    // An open quote and a backslash with nothing after it both refuse the line.
    EXPECT_FALSE(nut::SplitLine("GET VAR \"open", w));
    EXPECT_FALSE(nut::SplitLine("GET VAR \\", w));
    EXPECT_EQ(nut::Quote(R"(a"b\c)"), R"("a\"b\\c")");

    // The decimals are an upper limit: 230.0 with one decimal gives 230, while 49.95 with two
    // keeps both. Large values are written out without an exponent, and what rounds to zero loses
    // its sign, so -0.0001 with two decimals is 0 and not -0.
    const struct {
        double value;
        int decimals;
        const char* text;
    } numbers[] = {{230.0, 1, "230"},  {49.95, 2, "49.95"}, {1e21, 0, "1000000000000000000000"},
                   {1e-7, 3, "0"},     {-0.0001, 2, "0"},   {0.125, 3, "0.125"},
                   {-12.5, 1, "-12.5"}};
    for (const auto& n : numbers) {
        std::string out;
        ASSERT_TRUE(nut::FormatNumber(n.value, n.decimals, out)) << n.text;
        EXPECT_EQ(out, n.text);
    }
    std::string out;
    // These are NaN and infinity, which have no decimal text and so must be refused.
    EXPECT_FALSE(nut::FormatNumber(0.0 / 0.0, 2, out));
    EXPECT_FALSE(nut::FormatNumber(1.0 / 0.0, 2, out));
}

TEST(NutSession, AnswersWithoutLogin) {
    FixedSource source;
    nut::Shared shared;
    // With false as the fourth argument STARTTLS answers FEATURE-NOT-CONFIGURED; the next test
    // passes true and gets OK.
    Session s(source, shared, "127.0.0.1", false, "zorwex-agent 1.0");
    // The UPS name is checked before the login state: LOGIN nope gives UNKNOWN-UPS, while LOGIN
    // cab1 asks for a user name. An empty line gets no answer at all, not an error.
    const struct {
        const char* line;
        const char* answer;
    } table[] = {
        {"VER", "zorwex-agent 1.0\n"},
        {"NETVER", "1.3\n"},
        {"protver", "1.3\n"},
        {"LIST UPS", "BEGIN LIST UPS\nUPS cab1 \"cabinet \\\"one\\\"\"\nUPS cab2 \"Unavailable\"\n"
                     "UPS cab3 \"Unavailable\"\nEND LIST UPS\n"},
        {"LIST VAR cab1", "BEGIN LIST VAR cab1\nVAR cab1 battery.charge \"87\"\n"
                          "VAR cab1 device.mfr \"Maker\"\nVAR cab1 ups.status \"OB LB\"\n"
                          "END LIST VAR cab1\n"},
        {"LIST VAR cab2", "ERR DATA-STALE\n"},
        {"LIST VAR cab3", "ERR DRIVER-NOT-CONNECTED\n"},
        {"LIST VAR nope", "ERR UNKNOWN-UPS\n"},
        {"LIST RW cab1", "BEGIN LIST RW cab1\nEND LIST RW cab1\n"},
        {"LIST CMD cab1", "BEGIN LIST CMD cab1\nEND LIST CMD cab1\n"},
        {"LIST ENUM cab1 ups.status", "BEGIN LIST ENUM cab1 ups.status\nEND LIST ENUM cab1 "
                                      "ups.status\n"},
        {"LIST RANGE cab1 nope", "ERR VAR-NOT-SUPPORTED\n"},
        {"LIST CLIENT cab1", "BEGIN LIST CLIENT cab1\nEND LIST CLIENT cab1\n"},
        {"LIST", "ERR INVALID-ARGUMENT\n"},
        {"GET VAR cab1 ups.status", "VAR cab1 ups.status \"OB LB\"\n"},
        {"GET VAR cab1 input.voltage", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET VAR cab2 ups.status", "ERR DATA-STALE\n"},
        {"GET VAR cab3 ups.status", "ERR DRIVER-NOT-CONNECTED\n"},
        {"GET TYPE cab1 battery.charge", "TYPE cab1 battery.charge NUMBER\n"},
        {"GET TYPE cab1 device.mfr", "TYPE cab1 device.mfr STRING:64\n"},
        {"GET DESC cab1 ups.status", "DESC cab1 ups.status \"UPS status\"\n"},
        {"GET DESC cab1 device.mfr", "DESC cab1 device.mfr \"Device manufacturer\"\n"},
        {"GET UPSDESC cab2", "UPSDESC cab2 \"Unavailable\"\n"},
        {"GET NUMLOGINS cab1", "NUMLOGINS cab1 0\n"},
        {"GET CMDDESC cab1 load.off", "ERR CMD-NOT-SUPPORTED\n"},
        {"GET TRACKING", "OFF\n"},
        {"GET VAR cab1", "ERR INVALID-ARGUMENT\n"},
        {"SET VAR cab1 ups.status \"OL\"", "ERR READONLY\n"},
        {"SET VAR cab1 ups.id \"x\"", "ERR VAR-NOT-SUPPORTED\n"},
        {"SET TRACKING ON", "ERR USERNAME-REQUIRED\n"},
        {"INSTCMD cab1 load.off", "ERR CMD-NOT-SUPPORTED\n"},
        {"INSTCMD nope load.off", "ERR UNKNOWN-UPS\n"},
        {"STARTTLS", "ERR FEATURE-NOT-CONFIGURED\n"},
        {"LOGIN cab1", "ERR USERNAME-REQUIRED\n"},
        {"FSD cab1", "ERR USERNAME-REQUIRED\n"},
        {"LOGIN nope", "ERR UNKNOWN-UPS\n"},
        {"FROB", "ERR UNKNOWN-COMMAND\n"},
        {"GET VAR \"cab1", "ERR INVALID-ARGUMENT\n"},
        {"", ""},
    };
    // All rows go through the same session, so this also shows that an error leaves it usable for
    // the next command. A row that set a user name would change the USERNAME-REQUIRED answers
    // after it.
    for (const auto& row : table)
        EXPECT_EQ(Ask(s, row.line), row.answer) << row.line;
    Session::Next next;
    EXPECT_EQ(Ask(s, "LOGOUT", &next), "OK Goodbye\n");
    EXPECT_EQ(next, Session::Next::Close);
}

// Two sessions on one Shared see each other's logins and the forced shutdown, but each keeps its
// own user name, password and check result. The steps build on each other, so their order matters.
TEST(NutSession, LoginPrimaryAndForcedShutdown) {
    FixedSource source;
    nut::Shared shared;
    // Held by pointer so that it can be destroyed midway, to see what outlives the session.
    auto primary = std::make_unique<Session>(source, shared, "10.0.0.1", true, "v");
    Session secondary(source, shared, "10.0.0.2", true, "v");
    Session::Next next;
    // The session only answers and returns StartTls; it counts as encrypted once TlsStarted is
    // called, and from then on a second STARTTLS is refused.
    EXPECT_EQ(Ask(*primary, "STARTTLS", &next), "OK STARTTLS\n");
    EXPECT_EQ(next, Session::Next::StartTls);
    primary->TlsStarted();
    EXPECT_EQ(Ask(*primary, "STARTTLS"), "ERR ALREADY-SSL-MODE\n");
    EXPECT_EQ(Ask(*primary, "USERNAME mon"), "OK\n");
    EXPECT_EQ(Ask(*primary, "USERNAME again"), "ERR ALREADY-SET-USERNAME\n");
    EXPECT_EQ(Ask(*primary, "LOGIN cab1"), "ERR PASSWORD-REQUIRED\n");
    EXPECT_EQ(Ask(*primary, "PASSWORD secret"), "OK\n");
    // Handle does not judge the password itself. It leaves the answer empty and returns Verify;
    // the caller checks Username and Password and passes the result to Verified, which then
    // answers the waiting LOGIN.
    EXPECT_EQ(Ask(*primary, "LOGIN cab1", &next), "");
    ASSERT_EQ(next, Session::Next::Verify);
    EXPECT_EQ(primary->Username(), "mon");
    EXPECT_EQ(primary->Password(), "secret");
    std::string out;
    EXPECT_EQ(primary->Verified(true, nut::Role::Primary, out), Session::Next::Continue);
    EXPECT_EQ(out, "OK\n");
    // Checked once per connection: the next commands need no check.
    EXPECT_EQ(Ask(*primary, "LOGIN cab1"), "ERR ALREADY-LOGGED-IN\n");
    EXPECT_EQ(Ask(*primary, "PRIMARY cab1"), "OK PRIMARY-GRANTED\n");
    EXPECT_EQ(Ask(*primary, "MASTER cab1"), "OK MASTER-GRANTED\n");
    // Asked through the other session, which has not logged in: the count and the client list come
    // from the shared state.
    EXPECT_EQ(Ask(secondary, "GET NUMLOGINS cab1"), "NUMLOGINS cab1 1\n");
    EXPECT_EQ(Ask(secondary, "LIST CLIENT cab1"),
              "BEGIN LIST CLIENT cab1\nCLIENT cab1 10.0.0.1\nEND LIST CLIENT cab1\n");

    // A secondary may log in but not force a shutdown.
    Ask(secondary, "USERNAME watcher");
    Ask(secondary, "PASSWORD pw");
    // The first command of this session that needs the user's rights, so the check happens here
    // and not at a LOGIN. The password is accepted, and it is the Secondary role that denies the
    // command.
    EXPECT_EQ(Ask(secondary, "FSD cab1", &next), "");
    ASSERT_EQ(next, Session::Next::Verify);
    // Still holds the OK of the primary's check.
    out.clear();
    secondary.Verified(true, nut::Role::Secondary, out);
    EXPECT_EQ(out, "ERR ACCESS-DENIED\n");
    // No FSD in the status: the refused command left no mark.
    EXPECT_EQ(Ask(secondary, "GET VAR cab1 ups.status"), "VAR cab1 ups.status \"OB LB\"\n");

    EXPECT_EQ(Ask(*primary, "FSD cab1"), "OK FSD-SET\n");
    // The latch holds for every client, after the primary is gone too.
    primary.reset();
    EXPECT_EQ(Ask(secondary, "GET VAR cab1 ups.status"), "VAR cab1 ups.status \"FSD OB LB\"\n");
    // Destroying the primary's session took its login off the count, although it never sent
    // LOGOUT.
    EXPECT_EQ(Ask(secondary, "GET NUMLOGINS cab1"), "NUMLOGINS cab1 0\n");

    Session refused(source, shared, "10.0.0.3", false, "v");
    Ask(refused, "USERNAME mon");
    Ask(refused, "PASSWORD wrong");
    Ask(refused, "LOGIN cab1", &next);
    ASSERT_EQ(next, Session::Next::Verify);
    out.clear();
    // A failed check denies the waiting LOGIN, and the count below stays at 0.
    refused.Verified(false, nut::Role::Secondary, out);
    EXPECT_EQ(out, "ERR ACCESS-DENIED\n");
    EXPECT_EQ(Ask(refused, "GET NUMLOGINS cab1"), "NUMLOGINS cab1 0\n");
}

// Returns the path of a new file holding the text; the caller must unlink it. The checks are
// EXPECT because gtest's ASSERT macros can only be used in functions that return void.
std::string TempFile(const std::string& text) {
    // A writable array, since mkstemp puts the chosen name in place of the X's.
    char name[] = "/tmp/nut-users-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return name;
}

// Makes a real bcrypt hash with a random salt: the null pointer and 0 let the library fetch the
// random bytes itself. Each step of cost doubles the work, so the tests use 4, the lowest,
// wherever the cost does not matter.
std::string Hash(const std::string& password, int cost) {
    char salt[64];
    crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt);
    // crypt_r returns a pointer into this buffer; the conversion to std::string copies the text
    // before the buffer goes.
    crypt_data data{};
    return crypt_r(password.c_str(), salt, &data);
}

TEST(NutUsers, FileRefusalsAndChecks) {
    const std::string good = Hash("pw", 4);
    const struct {
        std::string text;
        const char* message; // a part of the error; nullptr: loads
    } files[] = {
        {"# monitors\n\nmon primary " + good + "\nwatch secondary " + good + "\n", nullptr},
        {"mon primary\n", ":1: expected"},
        {"mon owner " + good + "\n", "neither primary nor secondary"},
        {"mon primary secret\n", "not a whole bcrypt hash"},
        {"mon primary $2y$10$!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n",
         "not a whole bcrypt hash"},
        {"mon primary " + Hash("pw", 13).substr(0, 60) + "\n", "cost 4 to 12"},
        {"mon primary " + good + "\n\nmon secondary " + good + "\n",
         ":3: the user mon is named twice"},
        {"mon primary " + good + " extra\n", "expected"},
    };
    for (const auto& f : files) {
        const std::string path = TempFile(f.text);
        nut::Users users;
        std::string error;
        const bool loaded = users.Load(path, error);
        // Removed before any check can leave the test, so a failed ASSERT leaves no file behind.
        // The Check calls below thus work from what Load kept in memory.
        unlink(path.c_str());
        if (!f.message) {
            ASSERT_TRUE(loaded) << error;
            // Starts as the opposite of what mon has, so Primary can only have come from Check.
            nut::Role role = nut::Role::Secondary;
            EXPECT_TRUE(users.Check("mon", "pw", role));
            EXPECT_EQ(role, nut::Role::Primary);
            EXPECT_TRUE(users.Check("watch", "pw", role));
            EXPECT_EQ(role, nut::Role::Secondary);
            EXPECT_FALSE(users.Check("mon", "pw2", role));
            EXPECT_FALSE(users.Check("nobody", "pw", role));
        } else {
            EXPECT_FALSE(loaded) << f.text;
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(f.message), std::string::npos) << error;
        }
    }
}

// A client of the running server on 127.0.0.1.
class Client {
  public:
    // Only records whether the connection was made, so clients that the server may drop can be
    // created without failing the test; a test that needs the connection asserts Ok.
    explicit Client(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(m_fd); }
    bool Ok() const { return m_ok; }
    void Send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns writing to a
            // connection the server has closed into an error return; otherwise SIGPIPE would end
            // the whole test program.
            const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Everything up to and including the line that `last` begins, or what came
    // before the server closed or the bound passed.
    std::string Until(const std::string& last, int seconds = 30) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // Finding the text is not enough: its line must have ended too. With "NUMLOGINS cab1"
            // received but no newline yet, reading goes on, so a comparison never sees half an
            // answer.
            const size_t at = got.rfind(last);
            if (at != std::string::npos && got.find('\n', at) != std::string::npos) break;
            pollfd p{m_fd, POLLIN, 0};
            // Waits at most 100 ms at a time, so that the time limit is looked at again even when
            // nothing arrives.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

  private:
    int m_fd = -1;
    bool m_ok = false;
};

// The misbehaving clients connect first and stay open while an ordinary client connects and works,
// so its answers show that it is served next to them.
TEST(NutServer, HostileClientsLeaveOthersServed) {
    FixedSource source;
    const std::string users = TempFile("mon primary " + Hash("pw", 4) + "\n");
    nut::ServerOptions o;
    // Port 0 lets the system pick a free port, which Port() tells after Start.
    o.listen = "127.0.0.1:0";
    o.usersFile = users;
    o.version = "test";
    o.maxClients = 32;
    // Declared before the server, whose log callback refers to it, so it outlives the server.
    std::vector<std::string> logged;
    nut::Server server(source, o, [&](const std::string& l) { logged.push_back(l); });
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // The file is gone before the first login, so the server has to check passwords with what
    // Start loaded.
    unlink(users.c_str());
    const int port = server.Port();

    // More idle connections than the server holds: the longest idle make room.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 64; ++i)
        idle.push_back(std::make_unique<Client>(port));
    Client huge(port);
    // 1048576 bytes without a line end, far past the 1024 that the log message names.
    huge.Send(std::string(1 << 20, 'x'));
    // Asks for 2000 five-line answers and never reads one, so they pile up on the server's side.
    Client deaf(port);
    for (int i = 0; i < 2000; ++i)
        deaf.Send("LIST VAR cab1\n");

    Client c(port);
    ASSERT_TRUE(c.Ok());
    // Four commands in one send must be answered one by one and in order, and the errors must not
    // end the connection.
    c.Send("GET VAR cab1 battery.charge\nFROB\nFROB again\nGET VAR cab1\n");
    EXPECT_EQ(c.Until("ERR INVALID"), "VAR cab1 battery.charge \"87\"\nERR UNKNOWN-COMMAND\n"
                                      "ERR UNKNOWN-COMMAND\nERR INVALID-ARGUMENT\n");
    // Its answer may be lost to the reset that closing on unread bytes sends;
    // the log line below shows the server cut it.
    const std::string cut = huge.Until("ERR");
    EXPECT_TRUE(cut.empty() || cut == "ERR INVALID-ARGUMENT\n") << cut;

    // The lines after LOGIN arrive before its password check is done, yet their answers must come
    // after its OK. PRIMARY is then granted from the same check.
    c.Send("USERNAME mon\nPASSWORD pw\nLOGIN cab1\nPRIMARY cab1\nGET NUMLOGINS cab1\n");
    EXPECT_EQ(c.Until("NUMLOGINS"), "OK\nOK\nOK\nOK PRIMARY-GRANTED\nNUMLOGINS cab1 1\n");

    Client wrong(port);
    wrong.Send("USERNAME mon\nPASSWORD bad\nLOGIN cab1\nGET NUMLOGINS cab1\n");
    // The wrong password is refused without closing the connection, and the 1 is the login of c,
    // which is still connected.
    EXPECT_EQ(wrong.Until("NUMLOGINS"), "OK\nOK\nERR ACCESS-DENIED\nNUMLOGINS cab1 1\n");
    c.Send("LOGOUT\n");
    EXPECT_EQ(c.Until("OK Goodbye"), "OK Goodbye\n");
    // The log lines are read only after the server has stopped.
    server.Stop();
    bool longLine = false;
    for (const std::string& l : logged)
        longLine |= l.find("longer than 1024") != std::string::npos;
    EXPECT_TRUE(longLine);
}

TEST(NutServer, ListenTexts) {
    const struct {
        const char* text;
        const char* host;
        int port;
    } good[] = {{"3493", "127.0.0.1", 3493},
                {"0.0.0.0:3493", "0.0.0.0", 3493},
                {"[::1]:3500", "::1", 3500},
                {"localhost:1", "localhost", 1}};
    for (const auto& g : good) {
        std::string host, error;
        int port = -1;
        ASSERT_TRUE(nut::ParseListen(g.text, host, port, error)) << g.text << error;
        EXPECT_EQ(host, g.host);
        EXPECT_EQ(port, g.port);
    }
    // In order: nothing at all, a port that is no number, IPv6 without brackets, no colon after
    // the bracket, a port one above 65535, and no host.
    for (const char* bad : {"", "x:y", "::1:3493", "[::1]3493", "1.2.3.4:65536", ":80"}) {
        std::string host, error;
        int port = -1;
        EXPECT_FALSE(nut::ParseListen(bad, host, port, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

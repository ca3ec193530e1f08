/*
 * Accepts TCP clients, cuts their bytes into lines, hands each line to the client's Session and
 * sends back what it answers, in the clear or through TLS. Start() loads the users, the
 * certificate and the listening socket before it starts any thread; after that Loop() alone
 * touches the clients, the failure counts and the Shared state, so these need no lock. A LOGIN
 * check leaves that thread as a Job, is done by Checker(), and comes back as a Result that a byte
 * in the wake pipe announces. Clients are named by id across threads, because one may be gone when
 * its result arrives. Handlers mark a client dead, and Remove() frees it later.
 */
#include "tools/nut/nut_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nut {

bool ParseListen(const std::string& text, std::string& host, int& port, std::string& error) {
    std::string portText;
    host = "127.0.0.1";
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "\"" + text + "\" is not [ADDRESS]:PORT";
            return false;
        }
        // For "[::1]:3493" the bracket closes at index 4, so the host is the 3 characters from
        // index 1, "::1", and the port text starts at index 6, behind the colon.
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            portText = text;
        } else {
            host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            // A colon left in the host means a bare IPv6 address: "::1:3493" would split into
            // "::1" and "3493", yet the whole text is a valid address as well, so it is refused
            // instead of guessed at.
            if (host.find(':') != std::string::npos) {
                error = "\"" + text + "\": write an IPv6 address in brackets, [::1]:3493";
                return false;
            }
        }
    }
    char* end = nullptr;
    // strtol reports an out-of-range number through errno and does not clear it on success, so it
    // must be zero beforehand.
    errno = 0;
    const long value = std::strtol(portText.c_str(), &end, 10);
    // The empty test is needed on its own: for "host:" strtol stops at the terminating zero, just
    // as it does after a good number. Port 0 passes and lets the system choose one, which Bind()
    // then reads back.
    if (portText.empty() || *end || errno || value < 0 || value > 65535 || host.empty()) {
        error = "\"" + text + "\" is not ADDRESS:PORT with a port from 0 to 65535";
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

namespace {

// Seconds on a clock that setting the system time does not move, so time limits cannot fire early
// or late because of it. Fields of this kind use 0 for "not running".
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sole owner of a descriptor. A move leaves -1 behind, so each descriptor is closed once, by its
// last owner.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// Takes this thread's queued OpenSSL errors, oldest first, and joins them with "; ". Reading them
// also removes them, so they do not show up in the message of a later failure.
std::string OpenSslError() {
    std::string text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "no detail" : text;
}

// Never ask a terminal for a key's pass phrase: an encrypted key fails.
int NoPassPhrase(char*, int, int, void*) {
    return 0;
}

// One connection with its buffers and its state. Loop() creates, uses and frees it on the server's
// thread; other threads know it by `id`.
struct Client {
    // Declared before `ssl`, so that on destruction the SSL object is freed while its descriptor
    // is still open. SSL_set_fd() does not take the descriptor over; closing it stays with this
    // member.
    Fd fd;
    uint64_t id = 0;
    std::string address;
    std::unique_ptr<Session> session;
    std::unique_ptr<SSL, SslFree> ssl;
    bool handshaking = false;
    // TLS may have to write before a read or a handshake can go on; Loop() then polls for POLLOUT
    // even with `out` empty.
    bool sslWantsWrite = false;
    std::string in, out;
    double lastCommand = 0; // a whole command, or the connection
    double lineStarted = 0; // 0: no line begun
    bool verifying = false;
    double holdUntil = 0; // a failed check's answer waits until then
    std::string held;
    // This and tlsAfterFlush take effect in Write() once `out` is empty, so the last answer leaves
    // first. For STARTTLS that means its answer still goes out in the clear, before the handshake.
    bool closeAfterFlush = false;
    bool tlsAfterFlush = false;
    bool dead = false;
    bool toldBadCommand = false; // one log line per client for what it sends wrong
};

struct Job {
    uint64_t client = 0;
    std::string user, password;
};

struct Result {
    uint64_t client = 0;
    bool ok = false;
    Role role = Role::Secondary;
};

} // namespace

struct Server::Impl {
    // Held by reference, so the Source must outlive the Server.
    Source& source;
    ServerOptions options;
    Log log;
    // Loaded by Start() before the checker threads exist; they use it without holding jobLock.
    Users users;
    bool haveUsers = false;
    std::unique_ptr<SSL_CTX, SslFree> tls;
    std::vector<Fd> listeners;
    int port = 0;
    // Both ends are non-blocking. Checker() and Stop() write a byte to end Loop()'s poll() early.
    Fd wakeRead, wakeWrite;
    std::thread thread;
    bool stopping = false; // read and written on the server's thread after the wake
    // Stop() sets `stopping` from its caller's thread while Loop() reads it, both under this lock.
    std::mutex stopLock;

    // Declared before `clients`, because each Session keeps a reference to it: members are
    // destroyed in reverse order, so the sessions go first.
    Shared shared;
    std::map<uint64_t, std::unique_ptr<Client>> clients;
    // Ids are not reused, so a late Result cannot reach a client that connected afterwards, as it
    // could if clients were known by descriptor.
    uint64_t nextId = 1;
    // Failed checks per client address, so that guessing slows down.
    std::map<std::string, std::pair<int, double>> failures;

    // The password checks.
    std::mutex jobLock;
    // Signals a new job or checkersStop; jobLock guards both queues and that flag.
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    std::vector<Result> results;
    std::vector<std::thread> checkers;
    bool checkersStop = false;

    Impl(Source& s, ServerOptions o, Log l) : source(s), options(std::move(o)), log(std::move(l)) {}

    // The result of the write can be ignored: it fails with a full pipe, and then unread bytes
    // already make poll() return. What the wake announces must be stored before this call.
    void Wake() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite.fd, &byte, 1);
    }

    // Opens one listening socket, on the first address for which a socket can be made. An address
    // family the system lacks is skipped, but a failed bind() or listen() ends the search with an
    // error.
    bool Bind(std::string& error) {
        std::string host;
        int wanted = 0;
        if (!ParseListen(options.listen, host, wanted, error)) return false;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(wanted);
        const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (rc != 0) {
            error = "cannot listen on " + options.listen + ": " + gai_strerror(rc);
            return false;
        }
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
        for (addrinfo* a = found; a; a = a->ai_next) {
            Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (s.fd < 0) continue;
            const int one = 1;
            // Lets a restarted server bind its port again while connections of the previous run
            // are still in TIME_WAIT.
            setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            // Keeps IPv4 clients off an IPv6 socket, where they would appear with mapped
            // addresses.
            if (a->ai_family == AF_INET6)
                setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            if (::bind(s.fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.fd, 128) != 0) {
                error = "cannot listen on " + options.listen + ": " + std::strerror(errno) +
                        " (is another program on that port?)";
                return false;
            }
            // Reads back the port really bound, which differs from the wanted one when that was 0.
            sockaddr_storage bound{};
            socklen_t length = sizeof bound;
            if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
                port = ntohs(bound.ss_family == AF_INET6
                                 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            listeners.push_back(std::move(s));
            break; // one address is what a site names
        }
        if (listeners.empty()) {
            error = "cannot listen on " + options.listen + ": no address to bind";
            return false;
        }
        return true;
    }

    // With neither file named this succeeds and leaves `tls` null; Accept() passes that on, so
    // each Session knows that TLS is not available. One file without the other is an error, not a
    // silent start without TLS.
    bool LoadTls(std::string& error) {
        if (options.certFile.empty() && options.keyFile.empty()) return true;
        if (options.certFile.empty() || options.keyFile.empty()) {
            error = "STARTTLS needs both a certificate and its key";
            return false;
        }
        tls.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls) {
            error = "cannot set up TLS: " + OpenSslError();
            return false;
        }
        SSL_CTX_set_min_proto_version(tls.get(), TLS1_2_VERSION);
        SSL_CTX_set_default_passwd_cb(tls.get(), NoPassPhrase);
        // `out` can be reallocated or shifted between two tries of a blocked SSL_write(), which
        // OpenSSL refuses by default. Partial writes let Write() drop what has gone out, as it
        // does after send().
        SSL_CTX_set_mode(tls.get(),
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_CTX_use_certificate_chain_file(tls.get(), options.certFile.c_str()) != 1) {
            error = "cannot read the certificate " + options.certFile + ": " + OpenSslError();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(tls.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) !=
            1) {
            error =
                "cannot read the key " + options.keyFile +
                " (an encrypted key is not read: give it without a pass phrase): " + OpenSslError();
            return false;
        }
        if (SSL_CTX_check_private_key(tls.get()) != 1) {
            error = "the key " + options.keyFile + " is not the key of the certificate " +
                    options.certFile;
            return false;
        }
        return true;
    }

    // Body of each checker thread: take a job, check it, store the result, wake the server. On
    // checkersStop it returns even if jobs are still queued.
    void Checker() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(jobLock);
                jobReady.wait(hold, [&] { return checkersStop || !jobs.empty(); });
                if (checkersStop) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Result r;
            r.client = job.client;
            // Runs without the lock, so a slow check delays neither the other checker nor Loop().
            // Without a users file each LOGIN is refused here, the same way as a wrong password.
            r.ok = haveUsers && users.Check(job.user, job.password, r.role);
            {
                std::lock_guard<std::mutex> hold(jobLock);
                results.push_back(r);
            }
            Wake();
        }
    }

    void Log1(Client& c, const std::string& text) {
        if (log) log("network UPS protocol: client " + c.address + ": " + text);
    }

    // Takes waiting connections until accept4() fails, which on this non-blocking listener is also
    // how an empty queue shows.
    void Accept(int listener) {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            Fd s(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (s.fd < 0) return;
            char text[INET6_ADDRSTRLEN] = "?";
            if (peer.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text,
                          sizeof text);
            else if (peer.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text,
                          sizeof text);
            // Evict() erases from `clients`, so Loop() must look its clients up again after
            // accepting.
            if (clients.size() >= options.maxClients) Evict();
            auto c = std::make_unique<Client>();
            c->fd = std::move(s);
            c->id = nextId++;
            // The address without the port, so that the failure count in `failures` carries over
            // when a client reconnects.
            c->address = text;
            // Connecting counts as a command; with 0 here the newcomer would look the longest idle
            // and be closed at the next Timers().
            c->lastCommand = Now();
            c->session = std::make_unique<Session>(source, shared, c->address, tls != nullptr,
                                                   options.version);
            clients.emplace(c->id, std::move(c));
        }
    }

    // A full server makes room by closing the client longest without a
    // command: idle connections cannot lock the others out.
    void Evict() {
        Client* oldest = nullptr;
        for (auto& [id, c] : clients)
            if (!c->dead && (!oldest || c->lastCommand < oldest->lastCommand)) oldest = c.get();
        if (!oldest) return;
        Log1(*oldest, "closed to make room for a new client (" +
                          std::to_string(options.maxClients) + " at most)");
        oldest->dead = true;
        Remove();
    }

    // Erasing destroys the Client, so this must not run while a Client& is in use or `clients` is
    // being walked. That is why the handlers set `dead` and Loop() calls this at the end of a
    // round.
    void Remove() {
        for (auto it = clients.begin(); it != clients.end();)
            it = it->second->dead ? clients.erase(it) : std::next(it);
    }

    // While one of these holds, no further command is run, so answers keep the order of the
    // commands and nothing is answered between STARTTLS and the end of its handshake. Later lines
    // wait in `in`.
    bool Busy(const Client& c) const {
        return c.verifying || c.holdUntil > 0 || c.closeAfterFlush || c.tlsAfterFlush ||
               c.handshaking;
    }

    // Runs the complete lines in `in` until none is left, the client becomes busy or `out` reaches
    // its limit. Whatever stops it early has to call it again: Finished() after a passed check,
    // Timers() after a held answer, Write() once `out` is empty.
    void Commands(Client& c) {
        while (!c.dead && !Busy(c) && c.out.size() < options.outputLimit) {
            const size_t end = c.in.find('\n');
            if (end == std::string::npos) {
                // Without this test a client that sends no line end could grow the buffer further
                // with each read. With the default limit 1024 bytes may still wait for their end,
                // and 1025 close the client.
                if (c.in.size() > options.lineLimit) {
                    Log1(c, "a line longer than " + std::to_string(options.lineLimit) +
                                " bytes; closed");
                    c.out += "ERR INVALID-ARGUMENT\n";
                    c.closeAfterFlush = true;
                    c.in.clear();
                }
                // Keeps the start time of a line already begun, so sending it byte by byte does
                // not extend its time.
                c.lineStarted = c.in.empty() ? 0 : (c.lineStarted ? c.lineStarted : Now());
                return;
            }
            if (end > options.lineLimit) {
                Log1(c,
                     "a line longer than " + std::to_string(options.lineLimit) + " bytes; closed");
                c.out += "ERR INVALID-ARGUMENT\n";
                c.closeAfterFlush = true;
                c.in.clear();
                return;
            }
            std::string line = c.in.substr(0, end);
            c.in.erase(0, end + 1);
            c.lineStarted = c.in.empty() ? 0 : Now();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            c.lastCommand = Now();
            // `out` may still hold earlier answers, so the tests below look at what this command
            // appended from here on.
            const size_t answerAt = c.out.size();
            const Session::Next next = c.session->Handle(line, c.out);
            if (!c.toldBadCommand && (c.out.compare(answerAt, 20, "ERR UNKNOWN-COMMAND\n") == 0 ||
                                      c.out.compare(answerAt, 21, "ERR INVALID-ARGUMENT\n") == 0)) {
                c.toldBadCommand = true;
                // The text comes from the client: it is cut to 60 bytes and its control characters
                // are replaced, so it cannot break up the log line.
                std::string shown = line.substr(0, 60);
                for (char& ch : shown)
                    if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7f) ch = '?';
                Log1(c, "a command the protocol does not have, or with wrong arguments: \"" +
                            shown + "\" (told once per client)");
            }
            switch (next) {
            case Session::Next::Continue:
                break;
            case Session::Next::Close:
                c.closeAfterFlush = true;
                break;
            case Session::Next::StartTls:
                c.tlsAfterFlush = true;
                // Bytes received in the clear must not be run later as if they had come through
                // TLS.
                c.in.clear(); // a client sends nothing more before the handshake
                break;
            case Session::Next::Verify: {
                // Makes the client busy until Finished(), so each client has at most one check
                // queued or running. Credentials are copied into the job, so the checker does not
                // touch the Session.
                c.verifying = true;
                std::lock_guard<std::mutex> hold(jobLock);
                jobs.push_back({c.id, c.session->Username(), c.session->Password()});
                jobReady.notify_one();
                break;
            }
            }
        }
    }

    // Ends a check on the server's thread. A pass is answered at once and waiting commands go on;
    // a refusal is stored in `held`, and Timers() sends it when the delay is over.
    void Finished(const Result& r) {
        const auto it = clients.find(r.client);
        if (it == clients.end()) return;
        Client& c = *it->second;
        c.verifying = false;
        std::string answer;
        const Session::Next next = c.session->Verified(r.ok, r.role, answer);
        if (r.ok) {
            c.out += answer;
            if (next == Session::Next::Close) c.closeAfterFlush = true;
            Commands(c);
            return;
        }
        auto& [count, last] = failures[c.address];
        const double now = Now();
        // The count starts again when more than 600 s lie between two failures; each failure
        // renews that time.
        if (now - last > 600) count = 0;
        ++count;
        last = now;
        Log1(c, "LOGIN refused for user \"" + c.session->Username() + "\"");
        // 0.25 s doubled with every failure from the address, up to 8 s.
        const double delay =
            std::min(8.0, 0.25 * static_cast<double>(1u << std::min(count - 1, 5)));
        c.held = answer;
        c.holdUntil = now + delay;
    }

    void StartHandshake(Client& c) {
        c.tlsAfterFlush = false;
        c.ssl.reset(SSL_new(tls.get()));
        if (!c.ssl || SSL_set_fd(c.ssl.get(), c.fd.fd) != 1) {
            Log1(c, "cannot start TLS: " + OpenSslError());
            c.dead = true;
            return;
        }
        c.handshaking = true;
        // Set before the handshake has succeeded, which no command can observe: the client stays
        // busy until then, and a failed handshake closes it.
        c.session->TlsStarted();
        Handshake(c);
    }

    // One step of the handshake. If TLS needs more data or room to write, it returns, and Loop()
    // calls it again when the socket is ready in the direction noted in sslWantsWrite.
    void Handshake(Client& c) {
        const int r = SSL_accept(c.ssl.get());
        if (r == 1) {
            c.handshaking = false;
            c.sslWantsWrite = false;
            c.lastCommand = Now();
            return;
        }
        const int e = SSL_get_error(c.ssl.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            c.sslWantsWrite = e == SSL_ERROR_WANT_WRITE;
            return;
        }
        Log1(c, "TLS handshake failed: " + OpenSslError());
        c.dead = true;
    }

    void Read(Client& c) {
        char buffer[4096];
        for (;;) {
            ssize_t n;
            if (c.ssl) {
                n = SSL_read(c.ssl.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    const int e = SSL_get_error(c.ssl.get(), static_cast<int>(n));
                    if (e == SSL_ERROR_WANT_READ) break;
                    if (e == SSL_ERROR_WANT_WRITE) {
                        c.sslWantsWrite = true;
                        break;
                    }
                    c.dead = true;
                    return;
                }
            } else {
                n = ::recv(c.fd.fd, buffer, sizeof buffer, 0);
                if (n == 0) {
                    c.dead = true;
                    return;
                }
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                    c.dead = true;
                    return;
                }
            }
            c.in.append(buffer, static_cast<size_t>(n));
            // Starts the line's time with its first byte; Commands() clears it again when nothing
            // is left over.
            if (c.lineStarted == 0) c.lineStarted = Now();
            // A client that sends without end is cut at its first long line.
            if (c.in.size() > options.lineLimit * 4) break;
        }
        Commands(c);
    }

    // Sends until `out` is empty or the socket takes no more; the rest waits for POLLOUT. What was
    // to follow the flush happens after the loop, when the last byte has been handed over.
    void Write(Client& c) {
        while (!c.out.empty()) {
            ssize_t n;
            if (c.ssl) {
                n = SSL_write(c.ssl.get(), c.out.data(), static_cast<int>(c.out.size()));
                if (n <= 0) {
                    const int e = SSL_get_error(c.ssl.get(), static_cast<int>(n));
                    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return;
                    c.dead = true;
                    return;
                }
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of
                // SIGPIPE.
                n = ::send(c.fd.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                    c.dead = true;
                    return;
                }
            }
            c.out.erase(0, static_cast<size_t>(n));
        }
        if (c.closeAfterFlush) {
            c.dead = true;
        } else if (c.tlsAfterFlush) {
            StartHandshake(c);
        } else if (!c.in.empty()) {
            Commands(c); // what waited for the answers to be taken
        }
    }

    // Releases held answers first, then closes clients past a limit. They are just marked dead
    // here, as erasing would break the walk over the map.
    void Timers(double now) {
        for (auto& [id, cp] : clients) {
            Client& c = *cp;
            if (c.dead) continue;
            if (c.holdUntil > 0 && now >= c.holdUntil) {
                c.holdUntil = 0;
                c.out += c.held;
                c.held.clear();
                Commands(c);
            }
            // A client waiting for a check or a held answer is silent because of the server, so no
            // time limit is applied to it.
            if (c.verifying || c.holdUntil > 0) continue;
            if (c.lineStarted > 0 && now - c.lineStarted > options.lineSeconds) {
                Log1(c, "a line not ended within " + std::to_string(options.lineSeconds) +
                            " s; closed");
                c.dead = true;
            } else if (now - c.lastCommand > options.idleSeconds) {
                // Idle clients are many and ordinary: only one that left its
                // answers unread is worth a line.
                if (c.out.size() >= options.outputLimit)
                    Log1(c, "does not read its answers; closed");
                c.dead = true;
            }
        }
    }

    void Loop() {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        for (;;) {
            fds.clear();
            ids.clear();
            fds.push_back({wakeRead.fd, POLLIN, 0});
            for (const Fd& l : listeners)
                fds.push_back({l.fd, POLLIN, 0});
            // Index of the first client in `fds`, which ties the two lists together: with one
            // listener it is 2, so fds[2] belongs to ids[0].
            const size_t first = fds.size();
            for (auto& [id, cp] : clients) {
                Client& c = *cp;
                short events = 0;
                if (c.handshaking) {
                    events = c.sslWantsWrite ? POLLOUT : POLLIN;
                } else {
                    // A client whose answers pile up is read no further until it
                    // takes them, and is closed when it stays idle.
                    if ((!Busy(c) || c.closeAfterFlush) && c.out.size() < options.outputLimit)
                        events |= POLLIN;
                    if (!c.out.empty() || c.sslWantsWrite) events |= POLLOUT;
                }
                fds.push_back({c.fd.fd, events, 0});
                ids.push_back(id);
            }
            // The timeout lets Timers() run without any traffic; a held answer or a time limit can
            // therefore come about a quarter of a second late.
            const int ready = ::poll(fds.data(), fds.size(), 250);
            if (ready < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                // The pipe is emptied before the results are taken. A result stored after the swap
                // below brings its own byte and ends the next poll(), so none is left lying.
                while (::read(wakeRead.fd, drain, sizeof drain) > 0) {
                }
                {
                    std::lock_guard<std::mutex> hold(stopLock);
                    if (stopping) return;
                }
                std::vector<Result> done;
                {
                    std::lock_guard<std::mutex> hold(jobLock);
                    // Swapped out so that Finished() runs without the lock: it can run a waiting
                    // LOGIN through Commands(), which takes jobLock itself and would deadlock.
                    done.swap(results);
                }
                for (const Result& r : done)
                    Finished(r);
            }
            for (size_t i = 1; i < first; ++i)
                if (fds[i].revents & POLLIN) Accept(fds[i].fd);
            for (size_t i = first; i < fds.size(); ++i) {
                // Looked up by id because accepting may have evicted the client. Its descriptor
                // number may already belong to a new connection, to which these events do not
                // apply.
                const auto it = clients.find(ids[i - first]);
                if (it == clients.end()) continue;
                Client& c = *it->second;
                const short r = fds[i].revents;
                if (!r || c.dead) continue;
                if (c.handshaking) {
                    Handshake(c);
                    continue;
                }
                if (r & (POLLIN | POLLHUP | POLLERR)) {
                    if (c.closeAfterFlush) {
                        // Still read, so a hang-up is seen; what comes is dropped.
                        char sink[512];
                        const ssize_t n = c.ssl ? SSL_read(c.ssl.get(), sink, sizeof sink)
                                                : ::recv(c.fd.fd, sink, sizeof sink, 0);
                        if (n == 0) c.dead = true;
                    } else {
                        c.sslWantsWrite = false;
                        Read(c);
                    }
                }
                if (!c.dead && (r & POLLOUT)) {
                    c.sslWantsWrite = false;
                    Write(c);
                }
                // Sends new answers at once instead of waiting for another poll() to report the
                // socket writable.
                if (!c.dead && !c.out.empty() && !(r & POLLOUT)) Write(c);
            }
            Timers(Now());
            Remove();
        }
    }
};

Server::Server(Source& source, ServerOptions options, Log log)
    : m(std::make_unique<Impl>(source, std::move(options), std::move(log))) {}

Server::~Server() {
    Stop();
}

int Server::Port() const {
    return m->port;
}

// Whatever can fail with a message comes before the threads, so a false return leaves none running
// and Stop() has nothing to join.
bool Server::Start(std::string& error) {
    if (!m->options.usersFile.empty()) {
        if (!m->users.Load(m->options.usersFile, error)) return false;
        m->haveUsers = true;
    }
    if (!m->LoadTls(error)) return false;
    if (!m->Bind(error)) return false;
    // A client gone while TLS writes to it must not end the agent.
    struct sigaction current {};
    // SSL_write() has no counterpart to MSG_NOSIGNAL, so the signal is ignored for the whole
    // process, but a handler the program has set itself is kept.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    int pipeFds[2];
    // Without O_NONBLOCK the loop that empties the pipe would hang on its last read, and Wake() on
    // a full pipe.
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make the server's wake pipe: ") + std::strerror(errno);
        return false;
    }
    m->wakeRead = Fd(pipeFds[0]);
    m->wakeWrite = Fd(pipeFds[1]);
    // Two checks at a time at most: guessing costs two cores, never all.
    for (int i = 0; i < 2; ++i)
        m->checkers.emplace_back([this] { m->Checker(); });
    m->thread = std::thread([this] { m->Loop(); });
    return true;
}

// Ends the server's thread first, then the checkers, and closes the connections when no thread
// uses them any more. A check already running is finished before its thread can be joined. Without
// a running thread it does nothing, so the destructor may call it again.
void Server::Stop() {
    if (!m || !m->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(m->stopLock);
        m->stopping = true;
    }
    m->Wake();
    m->thread.join();
    {
        // Set under jobLock, so a checker cannot test the flag, miss the notification and then
        // sleep on.
        std::lock_guard<std::mutex> hold(m->jobLock);
        m->checkersStop = true;
    }
    m->jobReady.notify_all();
    for (std::thread& t : m->checkers)
        t.join();
    m->checkers.clear();
    m->clients.clear();
    m->listeners.clear();
}

} // namespace nut

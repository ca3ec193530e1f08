#include "tools/agent/agent_http.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agent {

namespace {

using Text = std::shared_ptr<const std::string>;

// A password check waiting for one of the checking threads; the
// connection stays suspended (it holds no event thread) until it is done.
struct AuthJob {
    MHD_Connection* connection = nullptr;
    std::string header;
    bool done = false;
    bool accepted = false;
    bool busy = false; // the queue was full: 503, not 401
};

// What one request carries between the calls the library makes for it.
struct Request {
    bool authorized = false;
    std::unique_ptr<AuthJob> job;
};

// A rendered answer, shared by the scrapes that come within the window.
struct SharedRender {
    std::mutex lock; // held while rendering: one render at a time
    Text text;
    std::chrono::steady_clock::time_point at{};
};

} // namespace

struct HttpServer::Impl {
    Impl(const Store& s, std::function<std::string()> file, std::string v)
        : store(s), driverFile(std::move(file)), version(std::move(v)) {}

    const Store& store;
    std::function<std::string()> driverFile;
    std::string version;
    int refreshSeconds = 5;
    // Scrapes closer together than this share one render. Well below any
    // scrape interval, so that a scraper never sees a value older than that.
    std::chrono::milliseconds renderWindow{1000};
    std::unique_ptr<BasicAuth> auth;
    MHD_Daemon* daemon = nullptr;
    SharedRender metrics, json, ups, page;

    // The password checks.
    std::mutex authLock;
    std::condition_variable authWake;
    std::deque<AuthJob*> authQueue;
    size_t authQueueLimit = 64;
    bool authStopping = false;
    std::vector<std::thread> authThreads;

    // What the library reports while it starts; after that its messages are
    // about single connections, which are not the journal's business.
    std::mutex logLock;
    bool starting = false;
    std::string startLog;

    void CheckPasswords();
    Text Shared(SharedRender& slot, const std::function<std::string()>& render);
};

namespace {

// Every answer goes out through here: the library counts the body's length
// and writes the status line, so that the length is always the body's.
MHD_Result Answer(MHD_Connection* conn, unsigned code, const char* type, Text body,
                  const std::vector<std::pair<const char*, const char*>>& extra = {}) {
    auto* holder = new Text(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*holder)->size(), const_cast<char*>((*holder)->data()),
        [](void* cls) { delete static_cast<Text*>(cls); }, holder);
    if (response == nullptr) {
        delete holder;
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    for (const auto& header : extra)
        MHD_add_response_header(response, header.first, header.second);
    // Each connection serves one request: the answer says so.
    MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued = MHD_queue_response(conn, code, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Answer(MHD_Connection* conn, unsigned code, const char* type, std::string body,
                  const std::vector<std::pair<const char*, const char*>>& extra = {}) {
    return Answer(conn, code, type, std::make_shared<const std::string>(std::move(body)), extra);
}

constexpr const char* kPlain = "text/plain; charset=utf-8";

// The path of an origin-form target, or of an absolute one
// ("http://host:port/metrics"), which a server must take as well.
std::string PathOf(const char* url) {
    std::string path = url ? url : "";
    for (const char* scheme : {"http://", "https://"}) {
        const size_t n = std::strlen(scheme);
        if (path.size() >= n && strncasecmp(path.c_str(), scheme, n) == 0) {
            const size_t slash = path.find('/', n);
            return slash == std::string::npos ? "/" : path.substr(slash);
        }
    }
    return path;
}

// The library's decoding, except that a target with an encoded NUL is left
// as it came: cut at the NUL, "/healthz%00.html" would be "/healthz".
size_t Unescape(void*, MHD_Connection*, char* uri) {
    if (std::strstr(uri, "%00") != nullptr) return std::strlen(uri);
    return MHD_http_unescape(uri);
}

MHD_Result Serve(HttpServer::Impl& impl, MHD_Connection* conn, const char* url,
                 const char* method) {
    const bool head = std::strcmp(method, "HEAD") == 0;
    if (std::strcmp(method, "OPTIONS") == 0)
        return Answer(conn, MHD_HTTP_OK, kPlain, std::string(), {{"Allow", "GET, HEAD, OPTIONS"}});
    if (!head && std::strcmp(method, "GET") != 0)
        return Answer(conn, MHD_HTTP_METHOD_NOT_ALLOWED, kPlain,
                      std::string("only GET and HEAD here\n"), {{"Allow", "GET, HEAD, OPTIONS"}});
    const std::string path = PathOf(url);
    if (path == "/metrics") {
        const Text body = impl.Shared(impl.metrics, [&impl] {
            Snapshot s = impl.store.Copy();
            s.version = impl.version;
            return RenderMetrics(s, impl.driverFile());
        });
        return Answer(conn, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8", body);
    }
    if (path == "/api/v1/points") {
        const Text body = impl.Shared(impl.json, [&impl] { return RenderJson(impl.store.Copy()); });
        return Answer(conn, MHD_HTTP_OK, "application/json", body);
    }
    if (path == "/api/v1/ups") {
        const Text body =
            impl.Shared(impl.ups, [&impl] { return RenderUpsJson(impl.store.Copy()); });
        return Answer(conn, MHD_HTTP_OK, "application/json", body);
    }
    if (path == "/healthz") return Answer(conn, MHD_HTTP_OK, kPlain, std::string("ok\n"));
    if (path == "/") {
        const Text body = impl.Shared(impl.page, [&impl] {
            Snapshot s = impl.store.Copy();
            s.version = impl.version;
            return RenderPage(s, impl.refreshSeconds);
        });
        return Answer(conn, MHD_HTTP_OK, "text/html; charset=utf-8", body);
    }
    return Answer(conn, MHD_HTTP_NOT_FOUND, kPlain,
                  std::string("not found: the agent serves /, /metrics, /api/v1/points, "
                              "/api/v1/ups and /healthz\n"));
}

MHD_Result Refuse(MHD_Connection* conn) {
    return Answer(conn, MHD_HTTP_UNAUTHORIZED, kPlain, std::string("Unauthorized\n"),
                  {{"WWW-Authenticate", "Basic realm=\"zorwex-agent\""}});
}

// Only the five read-only paths; the rest is 404, a method that would change
// something 405. No file is ever served: there is no document root.
MHD_Result Handle(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** context) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    if (*context == nullptr) *context = new Request;
    Request& request = *static_cast<Request*>(*context);
    // The agent reads no body: what comes is dropped.
    *uploadSize = 0;
    if (impl.auth && !request.authorized) {
        if (request.job) {
            // Resumed: the check has its verdict, written by its thread.
            bool busy = false, accepted = false;
            {
                std::lock_guard<std::mutex> hold(impl.authLock);
                busy = request.job->busy;
                accepted = request.job->accepted;
            }
            if (busy)
                return Answer(conn, MHD_HTTP_SERVICE_UNAVAILABLE, kPlain,
                              std::string("too many password checks at once; try again\n"),
                              {{"Retry-After", "1"}});
            if (!accepted) return Refuse(conn);
            request.authorized = true;
        } else {
            const char* header =
                MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
            switch (impl.auth->Quick(header)) {
            case BasicAuth::kRefused:
                return Refuse(conn);
            case BasicAuth::kAccepted:
                request.authorized = true;
                break;
            case BasicAuth::kCheck: {
                request.job.reset(new AuthJob);
                request.job->connection = conn;
                request.job->header = header;
                std::lock_guard<std::mutex> hold(impl.authLock);
                if (impl.authStopping || impl.authQueue.size() >= impl.authQueueLimit) {
                    request.job->busy = true;
                    return Answer(conn, MHD_HTTP_SERVICE_UNAVAILABLE, kPlain,
                                  std::string("too many password checks at once; try again\n"),
                                  {{"Retry-After", "1"}});
                }
                MHD_suspend_connection(conn);
                impl.authQueue.push_back(request.job.get());
                impl.authWake.notify_one();
                return MHD_YES;
            }
            }
        }
    }
    return Serve(impl, conn, url, method);
}

void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*context);
    *context = nullptr;
}

void Logged(void* cls, const char* format, va_list args) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    std::lock_guard<std::mutex> hold(impl.logLock);
    if (!impl.starting) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '.'))
        line.pop_back();
    if (!impl.startLog.empty()) impl.startLog += "; ";
    impl.startLog += line;
}

// The listening socket, made here so that a taken or foreign address is
// told as such.
int Listen(const HttpOptions& options, std::string& why) {
    sockaddr_storage address{};
    socklen_t length = 0;
    const bool v6 = !options.address.empty() && options.address.front() == '[';
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(options.port));
        const std::string bare = options.address.substr(1, options.address.size() - 2);
        if (inet_pton(AF_INET6, bare.c_str(), &a->sin6_addr) != 1) {
            why = options.address + " is not an IPv6 address";
            return -1;
        }
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(options.port));
        if (inet_pton(AF_INET, options.address.c_str(), &a->sin_addr) != 1) {
            why = options.address + " is not an IPv4 address";
            return -1;
        }
        length = sizeof *a;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        const int error = errno;
        why = error == EADDRINUSE ? "the address is in use (is another program on that port?); "
                                    "choose another with --listen"
              : error == EADDRNOTAVAIL ? "the address is not one of this machine's"
                                       : std::string(std::strerror(error));
        close(fd);
        return -1;
    }
    if (listen(fd, SOMAXCONN) != 0) {
        why = std::string("cannot listen: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Room for many idle clients: the soft open-file limit raised to the hard
// one (up to 65536), and the server's connections bounded below it, with
// room left for the driver's lines and the database. A client that sends a
// byte now and then keeps its connection past the idle time-out, up to the
// head's 20 KiB: 4096 of them hold 80 MB at most.
unsigned ConnectionLimit(int asked) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t want = std::min<rlim_t>(files.rlim_max, 65536);
        if (files.rlim_cur < want) {
            files.rlim_cur = want;
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
    }
    const long room = static_cast<long>(std::min<rlim_t>(files.rlim_cur, 65536)) - 128;
    const long limit = std::max(16L, std::min(room, 4096L));
    return static_cast<unsigned>(asked > 0 ? std::min<long>(asked, limit) : limit);
}

} // namespace

void HttpServer::Impl::CheckPasswords() {
    while (true) {
        AuthJob* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(authLock);
            authWake.wait(hold, [this] { return authStopping || !authQueue.empty(); });
            if (authStopping) return;
            job = authQueue.front();
            authQueue.pop_front();
        }
        const bool accepted = auth->Verify(job->header);
        MHD_Connection* connection = job->connection;
        {
            std::lock_guard<std::mutex> hold(authLock);
            job->accepted = accepted;
            job->done = true;
        }
        // The job belongs to the request, which may end once resumed.
        MHD_resume_connection(connection);
    }
}

Text HttpServer::Impl::Shared(SharedRender& slot, const std::function<std::string()>& render) {
    std::lock_guard<std::mutex> hold(slot.lock);
    const auto now = std::chrono::steady_clock::now();
    if (!slot.text || now - slot.at >= renderWindow) {
        // The old render goes before the new one is made, unless a
        // connection still sends it: two at most, never one per thread.
        slot.text.reset();
        slot.text = std::make_shared<const std::string>(render());
        slot.at = std::chrono::steady_clock::now();
    }
    return slot.text;
}

HttpServer::HttpServer(const Store& store, std::function<std::string()> driverFile,
                       std::string version)
    : m_impl(new Impl(store, std::move(driverFile), std::move(version))) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const HttpOptions& options, std::string& why) {
    // A client that leaves while its answer is sent must not end the agent.
    std::signal(SIGPIPE, SIG_IGN);
    // Renders of a large site are megabytes: made by any of the server's
    // threads, they would each stay in that thread's own malloc arena. Served
    // from mapped memory instead, they go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 2);

    const bool tls = options.web.Tls();
    m_impl->refreshSeconds = options.refreshSeconds;
    m_impl->renderWindow = std::chrono::milliseconds(std::max(0, options.renderWindowMs));
    if (!options.web.users.empty()) m_impl->auth.reset(new BasicAuth(options.web.users));
    m_impl->authQueueLimit = static_cast<size_t>(std::max(1, options.authQueue));

    const int fd = Listen(options, why);
    if (fd < 0) return false;
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    if (tls) flags |= MHD_USE_TLS;
    if (options.address.front() == '[') flags |= MHD_USE_IPv6;
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Logged), m_impl.get()},
        {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, std::max(1, options.threads), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, std::max(1, options.idleTimeoutSeconds), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(options.maxConnections), nullptr},
        // A request's head (line and headers) may take about 16 KiB; the
        // agent reads no body.
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 20 * 1024, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&Unescape), nullptr},
        {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
    };
    if (tls) {
        items.push_back(
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options.web.keyPem.c_str())});
        items.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options.web.certPem.c_str())});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    {
        std::lock_guard<std::mutex> hold(m_impl->logLock);
        m_impl->starting = true;
        m_impl->startLog.clear();
    }
    m_impl->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Handle, m_impl.get(),
                                      MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    std::string log;
    {
        std::lock_guard<std::mutex> hold(m_impl->logLock);
        m_impl->starting = false;
        log = m_impl->startLog;
    }
    if (m_impl->daemon == nullptr) {
        close(fd);
        why = "the web server did not start" + (log.empty() ? std::string() : ": " + log);
        return false;
    }
    if (m_impl->auth) {
        m_impl->authStopping = false;
        for (int i = 0; i < std::max(1, options.authThreads); ++i)
            m_impl->authThreads.emplace_back([impl = m_impl.get()] { impl->CheckPasswords(); });
    }
    return true;
}

void HttpServer::Stop() {
    if (!m_impl || m_impl->daemon == nullptr) return;
    std::deque<AuthJob*> waiting;
    {
        std::lock_guard<std::mutex> hold(m_impl->authLock);
        m_impl->authStopping = true;
        waiting.swap(m_impl->authQueue);
    }
    m_impl->authWake.notify_all();
    for (std::thread& t : m_impl->authThreads)
        t.join();
    m_impl->authThreads.clear();
    // Checks that never ran are answered 503, so that no connection stays
    // suspended when the server stops.
    for (AuthJob* job : waiting) {
        MHD_Connection* connection = job->connection;
        {
            std::lock_guard<std::mutex> hold(m_impl->authLock);
            job->busy = true;
            job->done = true;
        }
        MHD_resume_connection(connection);
    }
    MHD_stop_daemon(m_impl->daemon);
    m_impl->daemon = nullptr;
}

} // namespace agent

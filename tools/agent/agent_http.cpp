/*
 * Answers HTTP requests with text rendered from copies of a Store, using civetweb as the server.
 * Start turns the options into civetweb's list of names and values and passes the Impl along as
 * user data; Serve runs on civetweb's worker threads and gets the Impl back through the
 * connection's context. Start fills in the settings before mg_start2 launches those threads, and
 * Serve only reads them. Stop ends the threads, and the destructor calls it so that none outlives
 * the Impl.
 */
#include "tools/agent/agent_http.h"

#include <civetweb.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace agent {

struct HttpServer::Impl {
    // Held by reference: the store must outlive the server.
    const Store& store;
    // Called on a worker thread for each /metrics request, so it must bear calls from several
    // threads at once.
    std::function<std::string()> driverFile;
    std::string version;
    int refreshSeconds = 5;
    std::map<std::string, std::string> users; // basic authentication, when set
    // Null while no server runs; Stop relies on that.
    mg_context* context = nullptr;
};

namespace {

// Only the five read-only paths; the rest is 404, a method that would change
// something 405. No file is ever served: there is no document root.
int Serve(mg_connection* conn) {
    const mg_request_info* request = mg_get_request_info(conn);
    auto* impl = static_cast<HttpServer::Impl*>(mg_get_user_data(mg_get_context(conn)));
    // Zero hands the request back to civetweb; any other value tells it that the reply has been
    // sent, with that status.
    if (request == nullptr || impl == nullptr) return 0;
    // This comes before the method and path checks, so with users set even /healthz and unknown
    // paths answer 401. An empty map asks for no password.
    if (!impl->users.empty() &&
        !BasicAuthAccepts(impl->users, mg_get_header(conn, "Authorization"))) {
        // The length is written by hand: "Unauthorized" and its newline make 13 bytes. Change both
        // together.
        mg_printf(conn, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
                        "realm=\"zorwex-agent\"\r\nContent-Type: text/plain\r\nContent-Length: "
                        "13\r\nConnection: close\r\n\r\nUnauthorized\n");
        return 401;
    }
    const char* method = request->request_method ? request->request_method : "";
    const bool head = std::strcmp(method, "HEAD") == 0;
    if (!head && std::strcmp(method, "GET") != 0) {
        mg_printf(conn,
                  "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: "
                  "text/plain\r\nContent-Length: 25\r\nConnection: close\r\n\r\nonly GET and HEAD "
                  "here\r\n");
        return 405;
    }
    // A missing URI becomes an empty path, which matches nothing below and ends as 404.
    const std::string path = request->local_uri ? request->local_uri : "";
    std::string body;
    const char* type = "text/plain; charset=utf-8";
    int code = 200;
    if (path == "/metrics") {
        // The version is set on this request's own copy, so the shared store is not changed.
        Snapshot s = impl->store.Copy();
        s.version = impl->version;
        body = RenderMetrics(s, impl->driverFile());
        type = "text/plain; version=0.0.4; charset=utf-8";
    } else if (path == "/api/v1/points") {
        body = RenderJson(impl->store.Copy());
        type = "application/json";
    } else if (path == "/api/v1/ups") {
        body = RenderUpsJson(impl->store.Copy());
        type = "application/json";
    } else if (path == "/healthz") {
        body = "ok\n";
    } else if (path == "/") {
        Snapshot s = impl->store.Copy();
        s.version = impl->version;
        body = RenderPage(s, impl->refreshSeconds);
        type = "text/html; charset=utf-8";
    } else {
        code = 404;
        body = "not found: the agent serves /, /metrics, /api/v1/points, /api/v1/ups and "
               "/healthz\n";
    }
    // The policy lets a page use inline styles and data: images but no scripts or outside
    // resources; a page that needs more has to change it here.
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: "
              "no-store\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: "
              "default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n\r\n",
              code, code == 200 ? "OK" : "Not Found", type, body.size());
    // HEAD gets the same headers as GET, with the full body's length, but no body.
    if (!head) mg_write(conn, body.data(), body.size());
    return code;
}

// civetweb's own messages (a client that left, a request too large) are
// about single requests: not the journal's business.
int Quiet(const mg_connection*, const char*) {
    // Non-zero tells civetweb that the message is dealt with, so it does not log it itself.
    return 1;
}

// The library is set up once per process, not once per server.
std::once_flag g_library;

// civetweb reads key and certificate from one file: the two put together
// where only the agent's user may read them.
bool WritePem(const WebConfig& web, const std::string& path, std::string& why) {
    std::string text;
    for (const std::string* file : {&web.keyFile, &web.certFile}) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            why = *file + " cannot be read";
            return false;
        }
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Without this newline the END line of the key and the BEGIN line of the certificate would
        // run together.
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    // A new file is thus created 0600 (0666 without 077). The umask belongs to the whole process,
    // so it is put back right after the open.
    const mode_t old = umask(077);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    umask(old);
    out << text;
    // An open that failed shows up here too, since the stream is then already in a failed state.
    if (!out.flush()) {
        why = "cannot write " + path;
        return false;
    }
    // The umask acts only on creation; a file left from an earlier run keeps its old mode until
    // this call.
    chmod(path.c_str(), 0600);
    return true;
}

} // namespace

HttpServer::HttpServer(const Store& store, std::function<std::string()> driverFile,
                       std::string version)
    : m_impl(new Impl{store, std::move(driverFile), std::move(version), 5, {}, nullptr}) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const HttpOptions& options, std::string& why) {
    const bool tls = options.web.Tls();
    // Static like the once flag: later calls skip the set-up and read the result of the first.
    static unsigned features = 0;
    std::call_once(g_library, [tls] { features = mg_init_library(tls ? MG_FEATURES_TLS : 0); });
    // mg_init_library returns the features it could really provide, so a missing bit means that
    // TLS did not load.
    if (tls && !(features & MG_FEATURES_TLS)) {
        why = "TLS is not available: civetweb found no libssl (install libssl3)";
        return false;
    }
    if (tls && !WritePem(options.web, options.tlsPemFile, why)) return false;
    m_impl->refreshSeconds = options.refreshSeconds;
    m_impl->users = options.web.users;
    // civetweb marks a TLS port with a trailing "s": port 8443 ends as ":8443s".
    const std::string ports =
        options.address + ":" + std::to_string(options.port) + (tls ? "s" : "");
    // Named strings, because config holds only pointers into them and they must live until
    // mg_start2 has read the list.
    const std::string threads = std::to_string(options.threads);
    const std::string timeout = std::to_string(options.requestTimeoutMs);
    // A request's head (line and headers) may take 16 KiB; the agent reads
    // no body. Keep-alive stays off so that an idle client holds no thread.
    std::vector<const char*> config = {"listening_ports",
                                       ports.c_str(),
                                       "num_threads",
                                       threads.c_str(),
                                       "request_timeout_ms",
                                       timeout.c_str(),
                                       "max_request_size",
                                       "16384",
                                       "enable_keep_alive",
                                       "no",
                                       "linger_timeout_ms",
                                       "1000",
                                       "enable_directory_listing",
                                       "no"};
    if (tls) {
        config.push_back("ssl_certificate");
        config.push_back(options.tlsPemFile.c_str());
    }
    // civetweb finds the end of the list by this null.
    config.push_back(nullptr);
    mg_callbacks callbacks{};
    callbacks.begin_request = Serve;
    callbacks.log_message = Quiet;
    mg_init_data init{&callbacks, m_impl.get(), config.data()};
    char text[256] = "";
    unsigned code = 0;
    mg_error_data error{&code, text, sizeof text};
    m_impl->context = mg_start2(&init, &error);
    if (m_impl->context == nullptr) {
        // civetweb's own text is preferred; the fixed sentence stands in when it left the buffer
        // empty.
        why = text[0] ? text : "the web server did not start";
        return false;
    }
    return true;
}

// mg_stop returns only after the worker threads have ended. Clearing the context makes a second
// call, such as the destructor's, do nothing.
void HttpServer::Stop() {
    if (m_impl && m_impl->context) {
        mg_stop(m_impl->context);
        m_impl->context = nullptr;
    }
}

} // namespace agent

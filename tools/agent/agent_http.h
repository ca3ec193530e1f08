// The agent's web server: read-only pages over the store, served by the
// distribution's libmicrohttpd in its event-driven mode. A few threads each
// wait on many connections at once, so that no number of idle or slow
// clients holds up a scrape; each connection has its own idle time-out.
#pragma once

#include "tools/agent/agent_state.h"
#include "tools/agent/web_config.h"

#include <functional>
#include <memory>
#include <string>

namespace agent {

struct HttpOptions {
    std::string address = "127.0.0.1"; // numeric IPv4 or [IPv6]
    int port = 9858;
    int threads = 4;            // event threads; each serves its share of the connections
    int idleTimeoutSeconds = 5; // a connection that sends or takes nothing that long is closed
    int maxConnections = 0;     // 0: as many as the open-file limit leaves room for
    int authThreads = 2;        // password checks at once (each a bcrypt hash)
    int authQueue = 64;         // checks waiting; beyond, 503 at once
    int refreshSeconds = 5;     // the status page's own refresh
    int renderWindowMs = 1000;  // scrapes this close together share one render
    WebConfig web;              // TLS and basic authentication, when set
};

class HttpServer {
  public:
    // driverFile gives the driver's metrics file at each scrape (empty when
    // it has none yet).
    HttpServer(const Store& store, std::function<std::string()> driverFile, std::string version);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // False with why, a whole sentence: the address in use, not one of this
    // machine's, or what the TLS library refused.
    bool Start(const HttpOptions& options, std::string& why);
    // Ends the password checks in flight and then the server; bounded by
    // one check (the cost is capped at load) and one render.
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace agent

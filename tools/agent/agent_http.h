// The agent's web server: read-only pages over the store, served by civetweb
// with bounded requests and time-outs.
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
    int threads = 16; // connections served at once; more wait in the queue
    int requestTimeoutMs = 3000;
    int refreshSeconds = 5; // the status page's own refresh
    WebConfig web;          // TLS and basic authentication, when set
    std::string tlsPemFile; // with TLS: where key and certificate are put together
};

class HttpServer {
  public:
    // driverFile gives the driver's metrics file at each scrape (empty when
    // it has none yet).
    HttpServer(const Store& store, std::function<std::string()> driverFile, std::string version);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // False with why (the address in use, not one of this machine's).
    bool Start(const HttpOptions& options, std::string& why);
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace agent

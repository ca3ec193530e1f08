// The network server of the UPS protocol: one thread with one poll() over
// every client, so that a client that is idle, slow or never reads holds
// a slot and its own buffers, never a thread; password checks run on a
// small pool of their own, off the thread that answers everyone else.
#pragma once

#include "tools/nut/nut_protocol.h"
#include "tools/nut/nut_users.h"

#include <functional>
#include <memory>
#include <string>

namespace nut {

struct ServerOptions {
    std::string listen;            // ADDR:PORT, [ADDR]:PORT or PORT (127.0.0.1)
    std::string certFile, keyFile; // PEM; empty: STARTTLS is not configured
    std::string usersFile;         // empty: nobody may LOGIN
    std::string version;           // VER's answer
    size_t maxClients = 256;       // the longest idle client makes room for a new one
    int idleSeconds = 60;          // without a whole command, a client is closed
    int lineSeconds = 10;          // a line begun must end within this
    size_t lineLimit = 1024;       // bytes of one command line
    size_t outputLimit = 1u << 20; // bytes waiting for a client that does not read
};

using Log = std::function<void(const std::string&)>;

// The default port of the protocol.
constexpr int kDefaultPort = 3493;

// ADDR:PORT into its parts; false with a message for anything else.
bool ParseListen(const std::string& text, std::string& host, int& port, std::string& error);

class Server {
  public:
    Server(Source& source, ServerOptions options, Log log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds, reads the users and the certificate, and starts the thread;
    // false with a message that names what failed.
    bool Start(std::string& error);
    void Stop();
    // The port bound (for a listen port of 0).
    int Port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace nut

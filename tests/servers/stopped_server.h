// A private database server of tools/dbserver stopped whole (SIGSTOP), as a
// machine that hangs or a server that an administrator pauses; it goes on
// where it stood when the scope ends. POSIX only.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace server_stop {

// The server's processes under its folder dir: PostgreSQL's postmaster and
// its children, or MariaDB's one server process.
inline std::vector<pid_t> ServerProcesses(const std::string& dir, bool mariaDb) {
    const std::string pidFile =
        mariaDb ? dir + "/mariadb/server.pid" : dir + "/postgresql/data/postmaster.pid";
    std::ifstream in(pidFile);
    long main = 0;
    in >> main;
    std::vector<pid_t> pids;
    if (main <= 0) return pids;
    pids.push_back(static_cast<pid_t>(main));
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const long pid = std::atol(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            // pid (comm) state ppid ...: the name may hold blanks.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            long ppid = 0;
            rest >> state >> ppid;
            if (ppid == main) pids.push_back(static_cast<pid_t>(pid));
        }
        closedir(proc);
    }
    return pids;
}

class StoppedServer {
  public:
    StoppedServer(const std::string& dir, bool mariaDb) : m_pids(ServerProcesses(dir, mariaDb)) {
        for (const pid_t pid : m_pids)
            kill(pid, SIGSTOP);
    }
    ~StoppedServer() { Resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool Ok() const { return !m_pids.empty(); }
    // Lets the server go on before the scope ends.
    void Resume() {
        for (const pid_t pid : m_pids)
            kill(pid, SIGCONT);
        m_pids.clear();
    }

  private:
    std::vector<pid_t> m_pids;
};

} // namespace server_stop

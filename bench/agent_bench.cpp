// The agent's costs beside the driver's, each against a target:
//   - the memory after 200 scrapes of /metrics at 10,000 points, from 8
//     clients at once over real connections to the agent's own server, every
//     scrape rendered anew (the window that lets close scrapes share a
//     render set to 0, the worst case): resident size <= 40 MB;
//   - a scrape of /metrics while 500 idle and 64 slow clients hold
//     connections: the median of 9 scrapes <= 1 s, the time a scraper
//     allows;
//   - a render of /metrics and of the JSON at 10,000 points (median);
//   - the record of one read, what a poll adds to the driver's call;
//   - the heap the store takes per point, counted as allocations are made.
// Prints one table and exits 1 when a target is missed; ZORWEX_BENCH_SMOKE=1
// runs each part once and small, for the test suite, without a verdict.
#include "bench/alloc_counter.h"
#include "tools/agent/agent_http.h"
#include "tools/agent/agent_state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEquipments = 100;
constexpr int kPointsPerEquipment = 100; // 10,000 points

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Row {
    std::string what, target, figure;
    bool pass;
};
std::vector<Row> g_rows;

void Report(const std::string& what, const std::string& target, const std::string& figure,
            bool pass) {
    g_rows.push_back({what, target, figure, pass});
}

std::string Format(const char* format, double a, double b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::vector<agent::PointState> Site() {
    std::vector<agent::PointState> points;
    for (int e = 1; e <= kEquipments; ++e)
        for (int n = 1; n <= kPointsPerEquipment; ++n) {
            agent::PointState p;
            p.equip = e;
            p.analog = n <= 70;
            p.number = n;
            p.name = u8"模块" + std::to_string(n) + u8"输出电压"; // UTF-8, as converted
            p.command = "02_B0#";
            points.push_back(p);
        }
    return points;
}

std::vector<agent::LineState> Lines() {
    std::vector<agent::LineState> lines(4);
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].name = "/dev/ttyUSB" + std::to_string(i);
        for (int e = 1 + static_cast<int>(i); e <= kEquipments; e += 4)
            lines[i].equips.push_back(e);
    }
    return lines;
}

// Every point read once, three quarters of them valid.
void Fill(agent::Store& store) {
    store.Replace(Site(), Lines());
    int k = 0;
    for (int e = 1; e <= kEquipments; ++e)
        for (int n = 1; n <= kPointsPerEquipment; ++n) {
            ++k;
            store.Record(e, n <= 70, n, k % 4 ? 1 : 2, 230.5 + n, 1.7e9 + k);
        }
    for (const agent::LineState& l : Lines()) {
        bool up = false;
        store.FinishCycle(l.name, 2.5, {}, 1.7e9 + 10000, up);
    }
}

double ResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
    return fd;
}

// One GET over a new connection; the answer's size, or 0 when it was not 200.
size_t Get(int port, const char* path) {
    const int fd = Connect(port);
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return 0;
    }
    std::string head;
    size_t total = 0;
    char buffer[65536];
    while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (head.size() < 16) head.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, 16)));
        total += static_cast<size_t>(n);
    }
    close(fd);
    return head.compare(0, 13, "HTTP/1.1 200 ") == 0 ? total : 0;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

void Served(bool smoke) {
    agent::Store store;
    Fill(store);
    agent::HttpServer server(
        store, [] { return std::string(); }, "bench");
    agent::HttpOptions options;
    options.port = FreePort();
    options.renderWindowMs = 0;
    std::string why;
    if (!server.Start(options, why)) throw std::runtime_error("the server: " + why);
    const double before = ResidentMB();
    const int clients = smoke ? 2 : 8, each = smoke ? 2 : 25;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i)
                if (Get(options.port, "/metrics") == 0) ++failed;
        });
    for (std::thread& t : threads)
        t.join();
    const double after = ResidentMB();
    Report(Format("resident size after %.0f scrapes at 10,000 points", clients * each), "<= 40 MB",
           Format("%.1f MB (%.1f MB before)", after, before), after <= 40 && failed == 0);

    // The crowd: idle connections and slow ones that send a header byte
    // every half second, while a scraper is timed.
    std::vector<int> idle, slow;
    for (int i = 0; i < (smoke ? 20 : 500); ++i)
        idle.push_back(Connect(options.port));
    for (int i = 0; i < (smoke ? 4 : 64); ++i) {
        slow.push_back(Connect(options.port));
        const char* start = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        send(slow.back(), start, std::strlen(start), MSG_NOSIGNAL);
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            for (int fd : slow)
                send(fd, "a", 1, MSG_NOSIGNAL);
            for (int i = 0; i < 5 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> times;
    for (int i = 0; i < (smoke ? 1 : 9); ++i) {
        const auto start = Clock::now();
        if (Get(options.port, "/metrics") == 0) ++failed;
        times.push_back(Seconds(Clock::now() - start));
    }
    stop = true;
    drip.join();
    for (int fd : idle)
        close(fd);
    for (int fd : slow)
        close(fd);
    Report("a scrape beside 500 idle and 64 slow clients (median of 9)", "<= 1 s",
           Format("%.3f s (slowest %.3f s)", Median(times),
                  *std::max_element(times.begin(), times.end())),
           Median(times) <= 1.0 && failed == 0);
    server.Stop();
}

void Renders(bool smoke) {
    agent::Store store;
    Fill(store);
    std::vector<double> metrics, json;
    size_t metricsBytes = 0, jsonBytes = 0;
    for (int i = 0; i < (smoke ? 1 : 21); ++i) {
        auto start = Clock::now();
        agent::Snapshot s = store.Copy();
        metricsBytes = agent::RenderMetrics(s, std::string()).size();
        metrics.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        jsonBytes = agent::RenderJson(store.Copy()).size();
        json.push_back(Seconds(Clock::now() - start));
    }
    // A tenth of the shortest scrape time-out that a site sets (1 s).
    Report(Format("render of /metrics at 10,000 points (%.1f MB)", metricsBytes / 1048576.0),
           "<= 100 ms", Format("%.1f ms", Median(metrics) * 1000), Median(metrics) <= 0.1);
    Report(Format("render of the JSON at 10,000 points (%.1f MB)", jsonBytes / 1048576.0),
           "<= 100 ms", Format("%.1f ms", Median(json) * 1000), Median(json) <= 0.1);

    // The record of one read: far below the shortest exchange (a few ms).
    const int reads = smoke ? 1000 : 1000000;
    const auto start = Clock::now();
    for (int n = 0; n < reads; ++n) {
        const int point = 1 + n % kPointsPerEquipment;
        store.Record(50, point <= 70, point, 1, n, agent::UnixNow());
    }
    const double perRead = Seconds(Clock::now() - start) / reads;
    Report("the record of one read", "<= 2 us", Format("%.3f us", perRead * 1e6), perRead <= 2e-6);

    const uint64_t before = alloc_counter::Count();
    {
        agent::Store fresh;
        Fill(fresh);
    }
    const double perPoint =
        static_cast<double>(alloc_counter::Count() - before) / (kEquipments * kPointsPerEquipment);
    Report("allocations per point of the store", "<= 8",
           Format("%.1f (a point's state %.0f bytes)", perPoint, sizeof(agent::PointState)),
           perPoint <= 8);
}

} // namespace

int main() {
    const bool smoke = std::getenv("ZORWEX_BENCH_SMOKE") != nullptr;
    try {
        // The memory first, before the other parts have grown the heap.
        Served(smoke);
        Renders(smoke);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent bench: %s\n", e.what());
        return 1;
    }
    bool failed = false;
    std::printf("| agent | target | figure | verdict |\n|---|---|---|---|\n");
    for (const Row& r : g_rows) {
        std::printf("| %s | %s | %s | %s |\n", r.what.c_str(), r.target.c_str(), r.figure.c_str(),
                    smoke ? "smoke" : (r.pass ? "pass" : "MISSED"));
        failed = failed || !r.pass;
    }
    return smoke ? 0 : (failed ? 1 : 0);
}

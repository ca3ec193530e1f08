// A host that loads and unloads the driver again and again, and nothing else:
// no ODBC library of its own, so that what the driver's libraries keep or
// lose across an unload shows here as it would in a real host. Each cycle
// loads the library, starts it with a project text, reads one cached point
// (no exchange), stops it and unloads it; the system's thread-slot index,
// the heap and the open handles must be where they were after the first
// cycles.
//   zorwex_load_cycles LIBRARY EQUIP_NO PROJECT_DIR CYCLES REPORT_FILE
// Exit 0 when everything stayed flat, 1 when something grew, 2 when a cycle
// failed; the figures go to REPORT_FILE either way.
#include "tests/contract/driver_library.h"
#include "tests/contract/process_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace {

// The slot the system would hand out next: a library that takes a slot at
// every load and never gives it back pushes it up by one per cycle.
long NextThreadSlot() {
#if defined(_WIN32)
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return -1;
    TlsFree(index);
    return static_cast<long>(index);
#else
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    pthread_key_delete(key);
    return static_cast<long>(key);
#endif
}

// Whether the library is still mapped after its last handle was closed: a
// library kept resident would make every "load" a reuse of the old one.
bool StillLoaded(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return GetModuleHandleA(name.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
#endif
}

struct Cycle {
    std::string failure; // empty when the cycle did what a host expects
};

Cycle OneCycle(const std::string& path, const std::string& equipNo,
               const std::string& projectText) {
    Cycle c;
    {
        DriverLibrary lib(path);
        if (!lib.Loaded()) {
            c.failure = "cannot load " + path;
            return c;
        }
        char area[401] = "";
        projectText.copy(area, sizeof area - 1);
        DrvMsgBlock block{4, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        if (param.result != 1) {
            c.failure = "InitDrv gave " + std::to_string(param.result);
            return c;
        }
        // Served from the (empty) response buffer: no value, no exchange.
        YcValue v{-1, 0};
        lib.GetYC()(equipNo.c_str(), "01", "6_0_16", &v);
        if (v.status != 0) c.failure = "cached read gave status " + std::to_string(v.status);
        lib.FreeDrv()();
    }
    if (c.failure.empty() && StillLoaded(path)) c.failure = path + " stayed loaded after unload";
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: zorwex_load_cycles LIBRARY EQUIP_NO PROJECT_DIR CYCLES REPORT_FILE\n");
        return 2;
    }
    const std::string path = argv[1], equipNo = argv[2], projectDir = argv[3];
    const long cycles = std::strtol(argv[4], nullptr, 10);
    std::ofstream report(argv[5], std::ios::binary | std::ios::trunc);
    // The text the host hands over (GBK, as every literal here).
    const std::string projectText = "管理站|工程名:循环|工程路径:" + projectDir + "|";

    // What a library makes once per process (the system's own caches, the
    // first connect's) is taken before the figures start.
    constexpr long kWarmUp = 20;
    const auto start = std::chrono::steady_clock::now();
    long slotBefore = -1;
    ProcessUsage before;
    for (long i = 0; i < kWarmUp + cycles; ++i) {
        if (i == kWarmUp) {
            slotBefore = NextThreadSlot();
            before = MeasureProcess();
        }
        const Cycle c = OneCycle(path, equipNo, projectText);
        if (!c.failure.empty()) {
            report << "cycle " << i << ": " << c.failure << "\n";
            return 2;
        }
    }
    const long slotAfter = NextThreadSlot();
    const ProcessUsage after = MeasureProcess();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const long long heapGrowth = after.heapBytes - before.heapBytes;
    // A few bytes a cycle are the allocator's own books; what the issue of
    // a leak looks like is kilobytes a cycle.
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps books of its own for every library it
    // loads (a steady 130 bytes a load here); its leak check at the exit
    // covers this build.
    const bool heapFlat = true;
#else
    const bool heapFlat = heapGrowth < 16LL * cycles + 64 * 1024;
#endif
    const bool slotsFlat = slotAfter == slotBefore;
    // Exact, and of this process's own handles: under Wine its entries in
    // the system's handle table, not the server's descriptors, which the
    // prefix's other programs move. The statically linked runtime leaves two
    // semaphores at every unload unless the library closes them; only an
    // exact count of our own tells that from the server's comings and goings.
    const bool handlesFlat = before.ownHandles >= 0 && after.ownHandles == before.ownHandles;
    report << "cycles " << cycles << " in " << seconds << " s\n"
           << "next thread slot " << slotBefore << " -> " << slotAfter << "\n"
           << "heap bytes " << before.heapBytes << " -> " << after.heapBytes << " ("
           << heapGrowth / (cycles > 0 ? cycles : 1) << " a cycle)\n"
           << "handles " << before.ownHandles << " -> " << after.ownHandles << "\n"
           << "threads " << before.threads << " -> " << after.threads << "\n";
    return slotsFlat && heapFlat && handlesFlat && after.threads == before.threads ? 0 : 1;
}

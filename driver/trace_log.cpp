// The communication trace: one line per traced write or read, appended to
// BINR/DebugComNN.log under the project path. Tracing never disturbs the
// exchange it records, so every failure here is silent.
#include "equip_driver.h"
#include "module_paths.h"
#include "sync.h"
#include "trace_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Streams a line into the file through a fixed buffer, so that tracing
// allocates nothing; a line of a full 1024-byte read fits in one write.
class LineWriter {
  public:
    explicit LineWriter(TraceFile& file) : m_file(file) {}

    void Put(const char* text, size_t n) {
        while (n > 0) {
            if (m_used == sizeof m_buf) Flush();
            size_t room = sizeof m_buf - m_used;
            const size_t take = n < room ? n : room;
            std::memcpy(m_buf + m_used, text, take);
            m_used += take;
            text += take;
            n -= take;
        }
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }

    void Flush() {
        if (m_ok && m_used > 0) m_ok = m_file.Append(m_buf, m_used);
        m_used = 0;
    }

  private:
    TraceFile& m_file;
    char m_buf[4096];
    size_t m_used = 0;
    bool m_ok = true;
};

} // namespace

void CEquipDriver::TraceComm(const uint8_t* data, int32_t count, int32_t send) {
    std::tm now{};
    if (!LocalTimeNow(now)) return;
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &now) == 0) return;

    char path[1024];
    int pathLen = 0;
    {
        OrderedGuard info(m_infoLock);
        pathLen = std::snprintf(path, sizeof path, "%s%cBINR%cDebugComNN.log",
                                m_strProjectPath.c_str(), kPathSeparator, kPathSeparator);
    }
    if (pathLen < 0 || static_cast<size_t>(pathLen) >= sizeof path) return;

    // All lines share one file, opened without sharing for each line: the
    // lines of this process take turns instead of failing each other's open.
    OrderedGuard oneAtATime(m_traceLock);
    TraceFile file;
    if (!file.Open(path)) return;
    if (m_nTraceMaxKB > 0) {
        // The longest this line can be: stamp, tags, three characters a byte.
        const int64_t line = 64 + 3 * static_cast<int64_t>(count > 0 ? count : 0);
        const int64_t size = file.Size();
        if (size > 0 && size + line > int64_t{m_nTraceMaxKB} * 1024) {
            // The full file is kept as the one older generation. Should the
            // rename fail (another program holds the file), the line is
            // appended and the next line tries again.
            char older[sizeof path + 2];
            std::snprintf(older, sizeof older, "%s.1", path);
            file.Close();
            RenameReplacing(path, older);
            if (!file.Open(path)) return;
        }
    }

    LineWriter line(file);
    line.Put(stamp);
    line.Put(m_bHexLog ? "HEX Format" : "ASCII Format");
    line.Put(send ? "  Send Command :" : "  Receive Data :");
    if (data != nullptr && count > 0) {
        if (m_bHexLog) {
            static const char kDigits[] = "0123456789ABCDEF";
            for (int32_t i = 0; i < count; ++i) {
                const char hex[3] = {' ', kDigits[data[i] >> 4], kDigits[data[i] & 0x0F]};
                line.Put(hex, sizeof hex);
            }
        } else {
            const void* zero = std::memchr(data, 0, static_cast<size_t>(count));
            const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data)
                                  : static_cast<size_t>(count);
            line.Put(reinterpret_cast<const char*>(data), n);
        }
    }
    line.Put("\r\n");
    line.Flush();
}

// A host's descriptors are a limited resource (ulimit -n): ports that are
// configured but never open must cost none of them.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace {

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
        --count; // the directory's own
    }
    return count;
}

// Lowers the soft descriptor limit for its scope.
class ScopedFileLimit {
  public:
    explicit ScopedFileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft < m_old.rlim_cur ? soft : m_old.rlim_cur;
        m_ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedFileLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }
    bool Ok() const { return m_ok; }

  private:
    rlimit m_old{};
    bool m_ok = false;
};

TEST(Descriptors, PortsThatNeverOpenCostNoDescriptors) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    constexpr int kRows = 600;
    fixture::EquipDb db;
    {
        odbc::Transaction rows(db.Connection());
        fixture::EquipRow row;
        for (int i = 1; i <= kRows; ++i) {
            row.equipNo = std::to_string(i);
            row.comAdr = "/nonexistent/zorwex-port-" + std::to_string(i);
            db.Insert(row);
        }
        rows.Commit();
    }
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
    const int before = OpenDescriptors();
    {
        // Room for the database connection and little else: two descriptors
        // per configured port would use it up.
        ScopedFileLimit limit(static_cast<rlim_t>(before + 256));
        ASSERT_TRUE(limit.Ok());
        char area[400] = "";
        DrvMsgBlock block{4, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        EXPECT_EQ(param.result, 0); // no port opens
        const int after = OpenDescriptors();
        EXPECT_LT(after - before, 32)
            << after - before << " descriptors for " << kRows << " ports that never opened";
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(probe, 0) << "the host has no descriptor left";
        if (probe >= 0) ::close(probe);
    }
    YcValue v{-1, 0};
    lib.GetYC()(std::to_string(kRows).c_str(), "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 0); // its port is still closed, and the call says no more
    EXPECT_EQ(lib.FreeDrv()(), 0);
}

} // namespace

// The hint after a failed open names what the system can tell about the
// device: one hint per cause.
#include "device_hint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// mkstemp fills in the X's in place, which is why path is a writable array, and it creates the
// file, so the name exists on return. Only the name is wanted, so the descriptor is closed at
// once; the caller removes the file.
std::string TempFile() {
    char path[] = "/tmp/zorwex-hint-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}

// Gives empty text when the part is found, so that a comparison with "" prints the whole hint when
// it fails.
std::string Contains(const std::string& text, const std::string& part) {
    return text.find(part) == std::string::npos ? "missing \"" + part + "\" in: " + text
                                                : std::string();
}

} // namespace

TEST(DeviceHint, EachCauseHasItsOwnHint) {
    const std::string file = TempFile();
    // The mode that the EACCES row spells out as -rw-------.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::string user = getpwuid(geteuid())->pw_name;
    const group* g = getgrgid(getegid());
    // A group id without an entry in the group database is expected in the hint as "gid " and its
    // number.
    const std::string groupName = g ? g->gr_name : "gid " + std::to_string(getegid());
    struct Case {
        uint32_t error;
        std::string path;
        std::string expected[3];
    };
    const Case cases[] = {
        {ENOENT,
         "/dev/no-such-tty",
         {"/dev/no-such-tty exists", "[ZORWEX PORTS] in Module.ini maps COM3"}},
        {ENXIO, "/dev/ttyUSB9", {"/dev/ttyUSB9 exists", "the adapter is plugged in"}},
        {EACCES,
         file,
         {"the driver's user " + user + " may open " + file,
          "owned by " + user + ":" + groupName + " with mode -rw-------",
          "add the user to the group " + groupName + " (on most systems dialout"}},
        {EBUSY, file, {"that no other program or line holds " + file}},
    };
    for (const Case& c : cases) {
        const std::string hint = OpenFailureCheck("COM3", c.path, c.error);
        // Rows with fewer than three parts leave the remaining strings empty, and those are
        // skipped.
        for (const std::string& part : c.expected)
            if (!part.empty()) {
                EXPECT_EQ(Contains(hint, part), "") << "errno " << c.error;
            }
    }
    std::remove(file.c_str());
}

TEST(DeviceHint, ABusyDeviceNamesTheProcessThatHoldsIt) {
    const std::string file = TempFile();
    // Held open across the check, since this open descriptor is what makes the test's own process
    // the holder that the hint must name.
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string hint = DeviceBusyCheck(file);
    close(fd);
    std::remove(file.c_str());
    EXPECT_EQ(Contains(hint, "held by process " + std::to_string(getpid())), "");
    EXPECT_EQ(Contains(hint, ", this one"), "");
}

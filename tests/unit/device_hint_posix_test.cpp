// The hint after a failed open names what the system can tell about the
// device: one hint per cause.
#include "device_hint.h"

#include <gtest/gtest.h>

#include "cancel_signal.h"
#include "serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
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
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::string user = getpwuid(geteuid())->pw_name;
    const group* g = getgrgid(getegid());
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
          "its mode gives the group " + groupName + " no read and write: give the device"}},
        {EBUSY, file, {"that no other program or line holds " + file}},
    };
    for (const Case& c : cases) {
        const std::string hint = OpenFailureCheck("COM3", c.path, c.error);
        for (const std::string& part : c.expected)
            if (!part.empty()) {
                EXPECT_EQ(Contains(hint, part), "") << "errno " << c.error;
            }
    }
    std::remove(file.c_str());
}

// What lets the user in follows from the device's group and mode: joining a
// group helps only where the group may read and write, and the terminals'
// group is never the answer.
TEST(DeviceHint, APermissionHintFitsTheDevicesGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file other groups";
    // getgrnam's answer lasts until its next call.
    const group* found = getgrnam("dialout");
    const gid_t dialout = found ? found->gr_gid : 0;
    found = getgrnam("tty");
    const gid_t tty = found ? found->gr_gid : 0;
    if (dialout == 0 || tty == 0) GTEST_SKIP() << "no groups dialout and tty";
    const std::string file = TempFile();
    const std::string link = file + ".link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    struct Case {
        gid_t gid;
        mode_t mode;
        std::string expected, absent;
    };
    const Case cases[] = {
        // The simulator's terminal as the system makes it.
        {tty, 0620,
         "the group tty is that of terminals, not of a serial line: give the "
         "device the serial lines' group and mode 0660",
         "usermod"},
        {tty, 0620, "zorwex-upssim --group dialout --mode 0660", "on most systems"},
        {dialout, 0600, "its mode gives the group dialout no read and write", "usermod"},
        {dialout, 0660, "add the user to the group dialout: usermod -aG dialout root, then",
         "on most systems"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chown(file.c_str(), 0, c.gid), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        const std::string hint = OpenFailureCheck("COM1", link, EACCES);
        EXPECT_EQ(Contains(hint, c.expected), "");
        EXPECT_EQ(hint.find(c.absent), std::string::npos) << hint;
        EXPECT_EQ(Contains(hint, "it (" + file + ") is owned by root:"), "");
    }
    std::remove(link.c_str());
    std::remove(file.c_str());
}

namespace {

// A child process that holds path open, with an exclusive lock (and, on a
// terminal, its exclusive mode) unless told not to, as user uid when that is
// not ours; ends with the object.
class Holder {
  public:
    Holder(const std::string& path, uid_t uid, bool lock = true) {
        int ready[2];
        if (pipe(ready) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || (lock && flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
            if (isatty(fd)) ioctl(fd, TIOCEXCL);
            const char ok = 1;
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char ok = 0;
        m_ready = m_pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~Holder() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

// DeviceBusyCheck(path) as user uid sees it, from a child process.
std::string BusyCheckAs(const std::string& path, uid_t uid) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
        const std::string hint = DeviceBusyCheck(path);
        if (write(out[1], hint.data(), hint.size()) < 0) _exit(1);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

} // namespace

TEST(DeviceHint, ABusyDeviceNamesTheProcessThatHoldsIt) {
    const std::string file = TempFile();
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    {
        const Holder holder(file, geteuid());
        ASSERT_TRUE(holder.Ready());
        const std::string hint = DeviceBusyCheck(file);
        EXPECT_EQ(Contains(hint, "held by process " + std::to_string(holder.Pid()) + " ("), "");
        EXPECT_EQ(Contains(hint, "user " + std::string(getpwuid(geteuid())->pw_name) + ")"), "");
        EXPECT_EQ(hint.find("this process"), std::string::npos) << hint;
    }
    // A line of our own on the device (a second port name for it).
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Contains(DeviceBusyCheck(file), "open in this process"), "");
    close(fd);
    std::remove(file.c_str());
}

// The check runs as the service user; the holder is often another user's
// program, whose open files that user may not look at.
TEST(DeviceHint, ABusyDeviceNamesAnotherUsersHolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two other users";
    const passwd* found = getpwnam("nobody");
    const uid_t nobody = found ? found->pw_uid : 0;
    found = getpwnam("daemon");
    const uid_t daemon = found ? found->pw_uid : 0;
    if (nobody == 0 || daemon == 0) GTEST_SKIP() << "no users nobody and daemon";
    const std::string file = TempFile();
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    {
        const Holder holder(file, nobody);
        ASSERT_TRUE(holder.Ready());
        const std::string hint = BusyCheckAs(file, daemon);
        EXPECT_EQ(Contains(hint, "held by process " + std::to_string(holder.Pid()) + " ("), "");
        EXPECT_EQ(Contains(hint, ", user nobody)"), "");
    }
    // A holder without a lock is in no table that user may read: root's tool
    // is the way to it.
    {
        const Holder holder(file, nobody, false);
        ASSERT_TRUE(holder.Ready());
        const std::string hint = BusyCheckAs(file, daemon);
        EXPECT_EQ(Contains(hint, "a process of another user holds it, which this user may not "
                                 "see; as root, fuser " +
                                     file + " names it"),
                  "");
    }
    // Nobody holds it any more: no process is named.
    EXPECT_EQ(BusyCheckAs(file, daemon).find("held by"), std::string::npos);
    std::remove(file.c_str());
}

// A port that finds its device held closes its own descriptor before it
// looks for holders, and leaves the holder's exclusive use of the terminal.
TEST(DeviceHint, APortRefusedByAHolderNamesItAndLeavesItsExclusiveUse) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the terminal as another user";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
    {
        const Holder holder(slave, nobody->pw_uid);
        ASSERT_TRUE(holder.Ready());
        CancelSignal cancel;
        const std::unique_ptr<SerialDevice> device = MakeSerialDevice(cancel);
        LineSettings settings;
        settings.port = slave;
        EXPECT_FALSE(device->Open(settings));
        const OpenFailure& f = device->LastOpenFailure();
        EXPECT_EQ(f.what, "the device is in use");
        EXPECT_EQ(Contains(f.check, "held by process " + std::to_string(holder.Pid())), "");
        EXPECT_EQ(f.check.find("this process"), std::string::npos) << f.check;
        // Another user's open is still refused by the holder's exclusive mode.
        const pid_t other = fork();
        if (other == 0) {
            if (setuid(nobody->pw_uid) != 0) _exit(2);
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd < 0 && errno == EBUSY ? 0 : 1);
        }
        int status = 0;
        waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the holder's exclusive use of the terminal was taken away";
    }
    close(master);
}

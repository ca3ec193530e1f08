/*
 * Turns a failed open or a busy line into advice for the user, built from the errno value, the
 * device's stat record, the user and group databases and /proc. OpenFailureCheck sorts the error
 * code: permission errors end in AccessAdvice, EBUSY in DeviceBusyCheck. The latter asks the
 * kernel's lock table first and walks the processes' open files only when that names nobody.
 * Nothing is kept between calls, and a lookup that fails shortens or generalises the text instead
 * of failing the caller.
 */
#include "device_hint.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A process list is long on a busy machine; the holders of one device are
// found among the first of them or not at all.
constexpr int kMaxProcessesScanned = 4096;

std::string UserName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    // A missing entry also returns 0 and leaves found null, so both are tested. An entry too long
    // for buf returns an error and falls back to the number, as a missing one does.
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    group gr{};
    group* found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found != nullptr)
        return found->gr_name;
    return "gid " + std::to_string(gid);
}

std::string ModeText(mode_t mode) {
    char text[11] = "----------";
    if (S_ISCHR(mode)) text[0] = 'c';
    if (S_ISDIR(mode)) text[0] = 'd';
    if (S_ISLNK(mode)) text[0] = 'l';
    const char rwx[] = "rwxrwxrwx";
    // Bit 8, the owner's read, lands in text[1] and bit 0, the others' execute, in text[9]: a
    // character device of mode 0660 gives "crw-rw----". Set-id and sticky bits are not shown.
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << (8 - i))) text[i + 1] = rwx[i];
    return text;
}

std::string ProcessName(const std::string& pid) {
    std::string comm;
    // The file is gone once the process has ended; the name then stays empty and ProcessText
    // leaves it out.
    if (FILE* f = std::fopen(("/proc/" + pid + "/comm").c_str(), "r")) {
        char text[64] = "";
        if (std::fgets(text, sizeof text, f)) comm = text;
        std::fclose(f);
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
            comm.pop_back();
    }
    return comm;
}

// "process 123 (zorwex-host, user zorwex)"; "this process" for our own.
std::string ProcessText(const std::string& pid) {
    // The serial device's Open closes its own descriptor before it asks for holders, so a match
    // here comes from another descriptor of this process.
    if (pid == std::to_string(getpid()))
        return "this process (another of its ports names the same device)";
    std::string text = "process " + pid;
    const std::string comm = ProcessName(pid);
    // The owner of /proc/<pid> is root for a process that changed its
    // user; its status gives the real one.
    std::string owner;
    if (FILE* f = std::fopen(("/proc/" + pid + "/status").c_str(), "r")) {
        char line[256];
        unsigned long uid = 0;
        // The space in the format also matches the tab after "Uid:". Of the ids on that line the
        // first, the real one, is taken.
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Uid: %lu", &uid) == 1) {
                owner = "user " + UserName(static_cast<uid_t>(uid));
                break;
            }
        std::fclose(f);
    }
    // With neither name nor owner the text stays "process 123"; with just one of them the brackets
    // hold it without a comma.
    if (!comm.empty() || !owner.empty())
        text += " (" + comm + (comm.empty() || owner.empty() ? "" : ", ") + owner + ")";
    return text;
}

void AddHolder(std::string& list, const std::string& pid) {
    const std::string text = ProcessText(pid);
    // A process with two locks on the device gives the same text twice; the second is dropped.
    if (("|" + list + "|").find(text) != std::string::npos) return;
    list += (list.empty() ? "" : ", ") + text;
}

// The processes whose lock on the device refuses ours: the kernel's lock
// table names them whoever they belong to, where their open files are
// hidden from other users.
std::string LockHolders(const struct stat& device) {
    FILE* f = std::fopen("/proc/locks", "r");
    if (f == nullptr) return {};
    char wanted[64];
    // Written as the lock table writes it, so that plain string comparison works: major and minor
    // in hex, the inode in decimal. These are st_dev and st_ino, the file system that holds the
    // node, not st_rdev, the device it stands for. Device 0:5 with inode 85 gives "00:05:85".
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(device.st_dev),
                  minor(device.st_dev), static_cast<unsigned long>(device.st_ino));
    std::string list;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        // "1: FLOCK  ADVISORY  WRITE 123 00:05:85 0 EOF"; a waiter's line
        // has "->" after the number.
        char kind[16], mode[16], access[16], id[64];
        unsigned long pid = 0;
        const char* at = std::strchr(line, ':');
        if (at == nullptr || std::strstr(line, "->") != nullptr) continue;
        // Each width is one less than its array, which leaves room for the terminator. Fewer than
        // five fields means pid or id was not read.
        if (std::sscanf(at + 1, "%15s %15s %15s %lu %63s", kind, mode, access, &pid, id) != 5)
            continue;
        if (std::strcmp(id, wanted) == 0) AddHolder(list, std::to_string(pid));
    }
    std::fclose(f);
    return list;
}

// The processes that have the device open, among those whose open files
// this user may look at; skipped tells that some could not be looked at.
std::string OpenHolders(const std::string& target, bool& skipped) {
    skipped = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return {};
    std::string list;
    int scanned = 0;
    while (dirent* entry = readdir(proc)) {
        // In /proc the entries that start with a digit are the processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (++scanned > kMaxProcessesScanned) break;
        const std::string pid = entry->d_name;
        DIR* fds = opendir(("/proc/" + pid + "/fd").c_str());
        if (fds == nullptr) {
            // Only a refusal counts as skipped. A process that ended since readdir gives ENOENT
            // and can hold nothing any more.
            skipped = skipped || errno == EACCES || errno == EPERM;
            continue;
        }
        bool holds = false;
        while (dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char link[PATH_MAX];
            const std::string name = "/proc/" + pid + "/fd/" + fd->d_name;
            const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
            // readlink adds no terminator, so n bounds the comparison, which asks for the whole
            // path to be equal. The links hold resolved paths, hence target must be resolved too.
            if (n > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (holds) AddHolder(list, pid);
    }
    closedir(proc);
    return list;
}

// Whether the user's entry in the group database makes it a member of gid,
// whatever groups this process runs with.
bool UserInGroup(uid_t uid, gid_t gid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
    // The primary group is tested first, from the user's own entry; the group list follows.
    if (found->pw_gid == gid) return true;
    gid_t groups[256];
    int count = 256;
    // A negative result means more than 256 groups, which is answered as no member.
    if (getgrouplist(found->pw_name, found->pw_gid, groups, &count) < 0) return false;
    for (int i = 0; i < count; ++i)
        if (groups[i] == gid) return true;
    return false;
}

// What lets the user open a device that refused it, from its owner, group
// and mode.
std::string AccessAdvice(const struct stat& st) {
    const std::string user = UserName(geteuid());
    const std::string groupName = GroupName(st.st_gid);
    // Both bits are needed, since the line is opened for reading and writing.
    const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    const std::string serialGroup =
        "give the device the serial lines' group and mode 0660 (a udev rule's GROUP=\"dialout\", "
        "MODE=\"0660\"; for the simulator's terminal, zorwex-upssim --group dialout --mode 0660)";
    // The order matters: group tty is answered before mode and membership, because joining it
    // would be the wrong advice. Membership comes last, as it helps only where the mode lets the
    // group in.
    if (groupName == "tty")
        return "the group tty is that of terminals, not of a serial line: " + serialGroup;
    if (!groupMayUse)
        return "its mode gives the group " + groupName + " no read and write: " + serialGroup;
    if (UserInGroup(geteuid(), st.st_gid))
        return user + " is in the group " + groupName +
               ", but this process is not: log in again or restart the service";
    return "add the user to the group " + groupName + ": usermod -aG " + groupName + " " + user +
           ", then log in again or restart the service";
}

} // namespace

std::string OpenFailureCheck(const std::string& port, const std::string& path, uint32_t error) {
    const int e = static_cast<int>(error);
    if (e == ENOENT || e == ENXIO || e == ENODEV || e == ENOTDIR)
        return "that " + path + " exists (the adapter is plugged in, its udev name) and that " +
               "[ZORWEX PORTS] in Module.ini maps " + port + " to it";
    if (e == EACCES || e == EPERM) {
        struct stat st {};
        std::string text = "that the driver's user " + UserName(geteuid()) + " may open " + path;
        // stat follows links, so owner and mode below are those of the device and not of a link to
        // it.
        if (stat(path.c_str(), &st) != 0)
            return text + " (the user needs the group that owns it, dialout on most systems)";
        char real[PATH_MAX];
        const bool linked = realpath(path.c_str(), real) != nullptr && path != real;
        return text + ": it" + (linked ? " (" + std::string(real) + ")" : "") + " is owned by " +
               UserName(st.st_uid) + ":" + GroupName(st.st_gid) + " with mode " +
               ModeText(st.st_mode) + "; " + AccessAdvice(st);
    }
    // A terminal under another opener's exclusive flag refuses the open itself with EBUSY; the
    // holder is searched as for a refused lock.
    if (e == EBUSY) return DeviceBusyCheck(path);
    return "that " + path + " is a serial device and that [ZORWEX PORTS] in Module.ini maps " +
           port + " to it";
}

std::string DeviceBusyCheck(const std::string& path) {
    const std::string head = "that no other program or line holds " + path;
    char real[PATH_MAX];
    struct stat st {};
    // The resolved path serves both searches: its inode for the lock table, its text for the open
    // files.
    if (realpath(path.c_str(), real) == nullptr || stat(real, &st) != 0)
        return head + " (as root, fuser " + path + " names the processes that have it open)";
    const std::string locked = LockHolders(st);
    if (!locked.empty()) return head + ": held by " + locked;
    bool skipped = false;
    const std::string open = OpenHolders(real, skipped);
    if (!open.empty())
        return head + ": open in " + open +
               (skipped ? " (and maybe in processes of other users; as root, fuser " + path +
                              " names them all)"
                        : "");
    // Reached when no process that could be looked into has the device open, so the holder is put
    // among the hidden ones.
    if (skipped)
        return head + ": a process of another user holds it, which this user may not see; as " +
               "root, fuser " + path + " names it";
    return head + " (no process has it open now: the holder may have ended since)";
}

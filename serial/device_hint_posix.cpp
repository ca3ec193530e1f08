/*
 * Turns the errno of a failed open into advice that names the likely cause, and adds what the
 * system shows about the device. A missing device and a refused permission are answered from the
 * code and a stat of the path. A busy device leads to DeviceBusyCheck, which walks /proc for
 * processes with the device open. Each lookup that fails falls back to a plainer text, so the
 * caller still gets a hint.
 */
#include "device_hint.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// A process list is long on a busy machine; the holders of one device are
// found among the first of them or not at all.
constexpr int kMaxProcessesScanned = 4096;

// A result of 0 with found still null means that the uid has no entry; that case and an error both
// give the number, such as "uid 1001".
std::string UserName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    group gr{};
    group* found = nullptr;
    // The group's member list must fit in here too; a group too large for it is shown by number.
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
    // Bit 8 is the owner's read and bit 0 the others' execute: a character device with mode 0660
    // gives "crw-rw----".
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << (8 - i))) text[i + 1] = rwx[i];
    return text;
}

// "process 123 (socat)" for every process whose open files include the
// device, as far as this user may look.
std::string Holders(const std::string& path) {
    char real[PATH_MAX];
    // The links under /proc name the real node, so a udev link must be resolved before comparing.
    if (realpath(path.c_str(), real) == nullptr) return {};
    const std::string target = real;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return {};
    std::string list;
    int scanned = 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (++scanned > kMaxProcessesScanned) break;
        const std::string pid = entry->d_name;
        DIR* fds = opendir(("/proc/" + pid + "/fd").c_str());
        // Another user's process, or one that has just ended, cannot be listed and is passed over.
        if (fds == nullptr) continue;
        bool holds = false;
        while (dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char link[PATH_MAX];
            const std::string name = "/proc/" + pid + "/fd/" + fd->d_name;
            const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
            // readlink writes no terminator, so n bounds the comparison; the whole text must
            // match, and /dev/ttyUSB1 does not match /dev/ttyUSB10.
            if (n > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        std::string comm;
        if (FILE* f = std::fopen(("/proc/" + pid + "/comm").c_str(), "r")) {
            char text[64] = "";
            if (std::fgets(text, sizeof text, f)) comm = text;
            std::fclose(f);
            while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
                comm.pop_back();
        }
        // Our own pid in the list points to another line of this driver.
        const bool self = pid == std::to_string(getpid());
        list += (list.empty() ? "" : ", ") + std::string("process ") + pid +
                (comm.empty() ? "" : " (" + comm + ")") + (self ? ", this one" : "");
    }
    closedir(proc);
    return list;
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
        // stat follows links, so the owner and mode shown are the device's, not the link's.
        if (stat(path.c_str(), &st) == 0)
            text += ": it is owned by " + UserName(st.st_uid) + ":" + GroupName(st.st_gid) +
                    " with mode " + ModeText(st.st_mode) + "; add the user to the group " +
                    GroupName(st.st_gid) + " (on most systems dialout: usermod -aG " +
                    GroupName(st.st_gid) + " " + UserName(geteuid()) +
                    ", then log in again or restart the service)";
        else
            text += " (the user needs the group that owns it, on most systems dialout)";
        return text;
    }
    if (e == EBUSY) return DeviceBusyCheck(path);
    return "that " + path + " is a serial device and that [ZORWEX PORTS] in Module.ini maps " +
           port + " to it";
}

std::string DeviceBusyCheck(const std::string& path) {
    const std::string holders = Holders(path);
    // Empty also when the path does not resolve or /proc cannot be read, so the text does not
    // claim that nobody holds the device.
    if (holders.empty())
        return "that no other program or line holds " + path +
               " (the system does not say which; as root, fuser " + path + " does)";
    return "that no other program or line holds " + path + ": held by " + holders;
}

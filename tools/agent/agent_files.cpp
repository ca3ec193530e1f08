/*
 * Prepares a private folder, writes files into it whole or not at all, and removes at the end what
 * was made. OwnFolder tells through made whether it created the folder; StateCleanup::Folder takes
 * such a flag, and Run uses it to choose between emptying and removing the folder or leaving it.
 * WritePrivateFile does not check the folder itself, so OwnFolder has to accept it first. Failures
 * return false with a sentence in why.
 */
#include "tools/agent/agent_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agent {

namespace {

// A uid without a passwd entry still gives usable text: "(uid 1234)" without a name before it.
std::string UserName(uid_t uid) {
    const passwd* user = getpwuid(uid);
    return (user ? std::string(user->pw_name) + " " : std::string()) + "(uid " +
           std::to_string(uid) + ")";
}

// The mask drops the file type bits, so st_mode 040775 reads "0775".
std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

bool OwnFolder(const std::string& path, bool& made, std::string& why) {
    // EEXIST also stands for a link or a plain file at path; the checks below sort those out.
    made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        why = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // A link is taken only from the agent's user or root: anyone else's
    // could point the agent's files at a folder of their choosing.
    struct stat link {};
    // lstat judges the link itself, while the open below follows it: the later owner and mode
    // checks apply to the folder it leads to.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != geteuid() &&
        link.st_uid != 0) {
        why = path + " is a link of " + UserName(link.st_uid) + ", another user";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = path + " is not a folder the agent can open: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    if (st.st_uid != geteuid()) {
        why = path + " belongs to " + UserName(st.st_uid) + ", not to the agent's user " +
              UserName(geteuid());
        return false;
    }
    // Only write permission counts: 0755 passes, 0775 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = path + " can be written by other users (mode " + Mode(st.st_mode) +
              "); make it the agent's alone (chmod 700)";
        return false;
    }
    return true;
}

bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& text,
                      std::string& why) {
    const std::string target = folder + "/" + name;
    std::string temp;
    int fd = -1;
    // Only a name already taken leads to another try; other errors end the call at once.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        unsigned char random[8] = {};
        if (getrandom(random, sizeof random, 0) != sizeof random) {
            why = std::string("no random name for a file in ") + folder;
            return false;
        }
        // Eight bytes give 16 hex digits and a terminator; each snprintf overwrites the terminator
        // of the one before.
        char suffix[17];
        for (size_t i = 0; i < sizeof random; ++i)
            std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        temp = folder + "/." + name + "." + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            why = "cannot write " + temp + ": " + std::strerror(errno);
            return false;
        }
    }
    if (fd < 0) {
        why = "cannot write in " + folder + ": every new name was taken";
        return false;
    }
    // write may take only part of the text, so each round goes on from done. An empty text skips
    // the loop and gives an empty file.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == text.size() && fchmod(fd, 0600) == 0;
    // Saved because close may change errno before the message is built.
    const int error = errno;
    close(fd);
    // Both names are in one folder, so rename swaps the file in one step and a reader never meets
    // half a text.
    if (!written || rename(temp.c_str(), target.c_str()) != 0) {
        why = "cannot write " + target + ": " + std::strerror(written ? errno : error);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void StateCleanup::Folder(const std::string& path, bool made) {
    m_folders.emplace_back(path, made);
}

void StateCleanup::File(const std::string& path) {
    m_files.push_back(path);
}

// The destructor calls this again after an explicit call; m_done makes that second run return an
// empty list.
std::vector<std::string> StateCleanup::Run() {
    std::vector<std::string> stayed;
    if (m_done) return stayed;
    m_done = true;
    for (const std::string& file : m_files)
        unlink(file.c_str());
    // The newest folder first: a sub-folder empties before its parent.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
        if (!it->second) continue;
        // A folder the agent made is its own (0700): what is in it was put
        // there by the agent or the driver it runs.
        if (DIR* dir = opendir(it->first.c_str())) {
            // Names are resolved against the opened folder. A link counts as itself, so one that
            // leads to a folder is unlinked too, while real sub-folders stay for their own entry
            // in m_folders.
            const int fd = dirfd(dir);
            while (const dirent* entry = readdir(dir)) {
                struct stat st {};
                if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISDIR(st.st_mode))
                    unlinkat(fd, entry->d_name, 0);
            }
            closedir(dir);
        }
        if (rmdir(it->first.c_str()) != 0 && errno != ENOENT) stayed.push_back(it->first);
    }
    return stayed;
}

} // namespace agent

// The agent's private folder, which may sit where other users write (/tmp,
// a shared disk): a folder is taken only when the agent's user owns it and
// no one else can write it, and a file is written under a fresh name that
// nobody could have planted, then renamed into place.
#pragma once

#include <string>
#include <vector>

namespace agent {

// Creates path 0700 when it is missing (made tells), else checks that the
// folder there is the agent's user's own and writable by no other.
bool OwnFolder(const std::string& path, bool& made, std::string& why);

// Writes text to folder/name, mode 0600, through a new file opened with
// O_CREAT|O_EXCL|O_NOFOLLOW and renamed over the name: a link planted at
// either name is replaced, never followed.
bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& text,
                      std::string& why);

// What the agent made in its folder, removed when it ends: the files it
// wrote and, for a folder it made, the folder with what the driver put in
// its sub-folders. Folders it found stay, and so does what others put there.
class StateCleanup {
  public:
    void Folder(const std::string& path, bool made);
    void File(const std::string& path);
    // Returns the folders that stayed non-empty against the agent's wish.
    std::vector<std::string> Run();
    ~StateCleanup() { Run(); }

  private:
    std::vector<std::pair<std::string, bool>> m_folders; // in the order made
    std::vector<std::string> m_files;
    bool m_done = false;
};

} // namespace agent

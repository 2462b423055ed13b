// Making a socket or a file under a name in a directory that others may write in (a runtime directory
// shared with a group). Whatever is made there by name can be swapped, between two calls, for a symbolic
// link to any file of ours, and a name we mean to use can be taken first. So nothing is made, given its
// mode or its group under a name others reach: it is made in a folder of our own (mode 0700, a fresh
// name beside the target) and given its mode and group there, through the folder's descriptor, and only
// then moved to its name, which it takes atomically (over what was there, or only when the name is free).
// Something in the way that a rename cannot replace (a directory) is moved aside first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plat::ui {

class StagingFolder {
  public:
    // What was just made in a folder.
    enum class Made { Socket, File };
    // Called once a socket or a file is made in a folder, before it gets its mode and group (`path` is
    // where it is); tests play a peer that strikes at that moment. Null: none.
    using MadeHook = void (*)(Made kind, const std::filesystem::path& path);
    static void setMadeHook(MadeHook hook);

    // A new folder in `dir` (named after `target`, the name what is made there will take): null with
    // `error` when none can be made.
    static std::unique_ptr<StagingFolder> make(const std::filesystem::path& dir, const std::string& target,
                                               uint32_t& error);
    // Removes what is left in the folder, then the folder.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // A listening SOCK_SEQPACKET socket (non-blocking, close-on-exec) with `mode`, and `group` unless it
    // is (gid_t)-1: 0 and its descriptor in `fd`, or an error. One socket or file per folder.
    uint32_t listen(mode_t mode, gid_t group, int& fd);
    // A new file open for reading and writing (close-on-exec) with `mode`, and `group` as above.
    uint32_t create(mode_t mode, gid_t group, int& fd);
    // What was made, as it is now (a rename keeps it: it is what will be found under the name).
    uint32_t status(struct stat& out) const;
    // Gives what was made the name `name` in the directory: over what is there (`replace`; a directory
    // there is moved aside first), or only while the name is free (ERROR_ALREADY_EXISTS when it is not;
    // the folder keeps it for another try). 0 or an error.
    uint32_t place(const std::string& name, bool replace);

    // Removes the entry `name` of `dir` when it is still the one found there (`found`, from lstat): it is
    // first moved aside to a fresh name, so that nothing put there since is lost. False when it could not
    // be moved (another user's, in a directory with the sticky bit) or was another by then. A directory
    // that is not empty stays aside, under its fresh hidden name.
    static bool removeFound(const std::filesystem::path& dir, const std::string& name,
                            const struct stat& found);
    // The same through the directory's descriptor: 0 when the entry found is no longer under the name,
    // ESTALE when another stood there by then (it stays), else the error that kept it from being moved.
    static int takeAway(int dirFd, const std::string& name, const struct stat& found);

    // `length` characters of [A-Za-z0-9] nobody can guess, for a fresh name.
    static std::string randomText(size_t length);

    // The folders of this user that a process which died while making something left in `dir`: a
    // folder lives for a moment, so one untouched for a minute (kLeftBehindAfter) is nobody's any more.
    // Each goes with what it holds; the names removed.
    static constexpr std::chrono::seconds kLeftBehindAfter{60};
    static std::vector<std::string> removeLeftBehind(const std::filesystem::path& dir);

  private:
    StagingFolder(std::filesystem::path dir, int dirFd, int fd, std::string name);
    // Gives what was just made its group and mode.
    uint32_t share(Made kind, mode_t mode, gid_t group);

    const std::filesystem::path dir_;
    const int dirFd_;  // the directory
    const int fd_;     // the folder
    const std::string name_;
    bool made_ = false;
};

}  // namespace plat::ui

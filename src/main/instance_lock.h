#pragma once
// One running program per data folder, whatever the display and the bus: a
// lock on a file in the folder, taken before anything writes there and held
// for the life of the process. The lock is flock(2)'s: the kernel lets go of
// it when the process ends, however it ends, so a program killed with
// SIGKILL leaves no stale lock behind.
#include <filesystem>
#include <optional>
#include <string>

namespace velmoa::main::instance_lock {

namespace fs = std::filesystem;

// The lock's file in the data folder (it stays there, empty).
inline constexpr const char* kLockFile = ".velmoa.lock";

class FolderLock {
 public:
  enum class State {
    Held,       // this process holds the folder
    Taken,      // another process holds it
    Unchecked,  // no lock could be taken here (see error())
  };

  // Takes the lock on `dir`'s lock file without waiting.
  static FolderLock take(const fs::path& dir);
  // A lock that checked nothing (no data folder).
  static FolderLock unchecked(std::string why);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  FolderLock(State state, int fd, std::string error) : state_(state), fd_(fd), error_(std::move(error)) {}
  State state_;
  int fd_;
  std::string error_;
};

// The start's claim on the app data folder, before anything writes it. When
// another program holds the folder, this start hands over to it where it can
// (a desktop start asks the running program on the session bus to show its
// panel), otherwise says so in one line on standard error; then the answer is
// none and the start ends with status 0. When no lock can be taken (no data
// folder, a file system without locks) the program runs on, after one line.
std::optional<FolderLock> claim();

}  // namespace velmoa::main::instance_lock

#include "main/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "config/app_config.h"
#include "config/config.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/single_instance.h"
#include "util/files.h"

namespace velmoa::main::instance_lock {

FolderLock FolderLock::take(const fs::path& dir) {
  // Close-on-exec: a program this one starts never holds the folder after it
  // (the update's new program, started by exec, takes the lock anew).
  int fd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return FolderLock(State::Unchecked, -1, util::files::errno_text(errno));
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return FolderLock(State::Held, fd, {});
  const int e = errno;
  ::close(fd);
  if (e == EWOULDBLOCK) return FolderLock(State::Taken, -1, {});
  return FolderLock(State::Unchecked, -1, util::files::errno_text(e));
}

FolderLock FolderLock::unchecked(std::string why) { return FolderLock(State::Unchecked, -1, std::move(why)); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : state_(other.state_), fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FolderLock> claim() {
  auto dir = config::app_data_dir();
  FolderLock lock = dir ? FolderLock::take(*dir) : FolderLock::unchecked("no app data folder");
  switch (lock.state()) {
    case FolderLock::State::Held:
      return lock;
    case FolderLock::State::Unchecked:
      std::fprintf(stderr, "could not lock the app data folder (%s); running without the check for another Velmoa\n",
                   lock.error().c_str());
      return lock;
    case FolderLock::State::Taken:
      break;
  }
  // Another program holds the folder. On a desktop whose session bus it is
  // on, it shows its panel; anywhere else this start only says so.
  if (host::gtk::open_display()) {
    host::gtk::SingleInstance other(std::string(config::app_config::kIdentifier));
    if (other.role() == host::gtk::SingleInstance::Role::HandedOver) return std::nullopt;
  }
  std::fprintf(stderr, "Velmoa is already running with the data folder %s; this start ends\n", dir->c_str());
  return std::nullopt;
}

}  // namespace velmoa::main::instance_lock

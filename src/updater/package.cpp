/*
 * Replaces an installed application directory with the contents of a gzip-compressed tar package,
 * and repairs installations left half-swapped by a crash. A Staging folder is made beside the
 * installation so that renames stay on one file system. replace_installation unpacks into it and
 * checks that the package holds one application folder with the expected release. It then
 * exchanges that folder with the installation, atomically or by two renames watched by a SwapGuard
 * child. Afterwards the previous installation sits inside the staging folder, which is removed
 * when the Staging is destroyed. restore_interrupted_swap and remove_stale_staging use the same
 * staging names and the same process-wide lock as the swap.
 */
#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/files.h"
#include "util/json.h"

// The environment handed to the guard shell.
extern char** environ;

namespace velmoa::updater {
namespace fs = std::filesystem;
namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// An archive member's path as relative components; none for the archive's
// root ("./"), an error for anything that could leave the target folder.
Result<std::vector<std::string>> member_path(const char* raw) {
  if (raw == nullptr || *raw == '\0') return err("the package holds a member without a name");
  std::string_view p(raw);
  if (p.front() == '/') return err("the package holds an absolute path: " + std::string(p));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return err("the package holds a path that leaves its folder: " + std::string(p));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a, const char* fallback) {
  const char* e = archive_error_string(a);
  return e ? std::string(e) : std::string(fallback);
}

// The release file must exist, parse strictly and be an object; a missing file and a malformed one
// differ only in the message.
Status read_release(const fs::path& dir, OrderedJson& out) {
  auto text = util::files::read_all(dir / kReleaseFile);
  if (!text) return err("no readable " + std::string(kReleaseFile));
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return err(std::string(kReleaseFile) + " is not a JSON object");
  out = std::move(*doc);
  return {};
}

// A missing key and a non-string value both read as the empty string, so both fail any comparison
// with a non-empty expected value.
std::string text_field(const OrderedJson& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The installation as an absolute, lexically normal path without a trailing
// separator.
std::optional<fs::path> normal_dir(const fs::path& install_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(install_dir, ec).lexically_normal();
  if (ec) return std::nullopt;
  if (!dir.has_filename()) dir = dir.parent_path();
  return dir;
}

// The staging folders beside the installation (not links to folders).
std::vector<fs::path> staging_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error opening or advancing the listing ends it quietly with what was found so far.
  for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Only real folders whose names carry the staging prefix count; a symlink with such a name is
    // ignored.
    if (it->path().filename().string().starts_with(kStagingPrefix) && !it->is_symlink(e2) && it->is_directory(e2))
      out.push_back(it->path());
  }
  return out;
}

// Flushing the folder itself makes a rename inside it durable. Failures to open or flush are
// ignored.
void sync_folder(const fs::path& dir) {
  if (int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

void step(const char* name) {
  if (detail::reached) detail::reached(name);
}

// RENAME_EXCHANGE swaps both names in one step, so the installation path is never missing. File
// systems without it fail with an errno that replace_installation checks for.
int exchange_by_renameat2(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// Swaps and repairs of one process never run at the same time: a repair must
// not take the previous installation from a swap that is still going on.
std::mutex& swap_lock() {
  static std::mutex mu;
  return mu;
}

// A small shell that outlives this process for the time of a swap by two
// renames. It waits on a socket for the line that says the swap is over; when
// the socket ends without it (this process died) and the installation is
// missing, it moves the previous one back. The paths reach it as arguments,
// never inside the script's text.
class SwapGuard {
 public:
  // If socketpair or spawn fails, fd_ stays -1 and the swap goes on without a guard rather than
  // failing.
  SwapGuard(const fs::path& current, const fs::path& spare) {
    static constexpr const char* kScript =
        "IFS= read -r done || { [ -e \"$1\" ] || [ -L \"$1\" ] || mv -T -- \"$2\" \"$1\"; }";
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is the far end of the socket and its output goes to /dev/null.
    // Every other descriptor is closed, so the child holds no copy of sv[0] or of this process's
    // files.
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A session of its own: what ends this process's group leaves it be.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    std::string a = current.string(), b = spare.string();
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(kScript),
                    const_cast<char*>("velmoa-swap-guard"), a.data(), b.data(), nullptr};
    // The argument after the script becomes $0, the name the shell uses in its messages; a and b
    // follow as $1 and $2.
    if (posix_spawn(&pid_, "/bin/sh", &actions, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (pid_ < 0) {
      ::close(sv[0]);
      return;
    }
    fd_ = sv[0];
  }
  // Runs on every return from the swap, success or failure, so the child exits without moving
  // anything. MSG_NOSIGNAL keeps a child that already exited from raising SIGPIPE here, and the
  // wait reaps the child, retrying after signals.
  ~SwapGuard() {
    if (fd_ < 0) return;
    (void)::send(fd_, "done\n", 5, MSG_NOSIGNAL);
    ::close(fd_);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  SwapGuard(const SwapGuard&) = delete;
  SwapGuard& operator=(const SwapGuard&) = delete;

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace

namespace detail {
// A replacement must set errno like renameat2 when it fails, since replace_installation chooses
// the fallback from errno.
int (*exchange_paths)(const char* a, const char* b) = exchange_by_renameat2;
// Optional step observer, null by default; every caller checks it before calling.
void (*reached)(const char* step) = nullptr;
}  // namespace detail

Result<fs::path> running_installation_dir() {
  std::error_code ec;
  // /proc/self/exe links to the running executable, and its parent folder is taken as the
  // installation.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot tell where the program is installed: " + ec.message());
  return exe.parent_path();
}

// With expected given, the release file's version and platform must also equal it. Without it,
// only the product name and the program are checked.
Status check_installation(const fs::path& dir, const ReleaseInfo* expected) {
  OrderedJson release;
  if (auto st = read_release(dir, release); !st) return st;
  if (text_field(release, "name") != kProductName)
    return err(std::string(kReleaseFile) + " does not name " + std::string(kProductName));
  if (expected) {
    std::string version = text_field(release, "version");
    if (version != expected->version)
      return err("the package holds version \"" + version + "\", not \"" + expected->version + "\"");
    std::string platform = text_field(release, "platform");
    if (platform != expected->platform)
      return err("the package is built for \"" + platform + "\", not \"" + expected->platform + "\"");
  }
  struct stat st {};
  fs::path program = dir / kProgramName;
  // lstat does not follow links, so a program that is a symlink is rejected; the owner execute bit
  // must be set.
  if (lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return err("no executable program " + quoted(program));
  return {};
}

namespace detail {

Status unpack(const fs::path& archive_file, const fs::path& into) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  std::unique_ptr<archive, DiskDeleter> out(archive_write_disk_new());
  if (!in || !out) return err("cannot start unpacking the package");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Extraction refuses "..", writing through symlinks and overwriting existing files, on top of
  // the member checks below; permissions and times are restored.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  // Only gzip-filtered tar is enabled, so other formats fail to open here; 64 KiB is the read
  // block size.
  if (archive_read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
    return err("the package is not a readable archive: " + archive_error(in.get(), "unknown format"));

  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return err("the package is not a readable archive: " + archive_error(in.get(), "bad header"));
    auto parts = member_path(archive_entry_pathname(entry));
    if (!parts) return err(parts.error());
    if (parts->empty()) continue;  // the archive's own root
    const mode_t type = archive_entry_filetype(entry);
    // Hard links, symlinks, devices and anything else that is not a plain file or folder are
    // refused outright.
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR))
      return err("the package holds something that is neither a file nor a folder: " +
                 std::string(archive_entry_pathname(entry)));
    fs::path target = into;
    for (const auto& part : *parts) target /= part;
    // Plain modes whatever the package says: nobody else may write, and only
    // the executable bit is taken over.
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    // Example: a member with 0750 or 0700 becomes 0755, and one with 0600 or 0666 becomes 0644;
    // folders always get 0755.
    archive_entry_set_perm(entry, type == AE_IFDIR || executable ? 0755 : 0644);
    // The pathname is rewritten to the absolute target under into, built from the checked
    // components, so the archive's own spelling is never used for writing.
    archive_entry_set_pathname(entry, target.c_str());
    // Ownership becomes this process's user and group, whatever the archive records.
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return err("cannot unpack " + target.string() + ": " + archive_error(out.get(), "write failed"));
    if (type == AE_IFREG) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        // Blocks are written at their archive offsets, so sparse regions keep their positions.
        int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return err("the package is damaged: " + archive_error(in.get(), "read failed"));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return err("cannot unpack " + target.string() + ": " + archive_error(out.get(), "write failed"));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return err("cannot unpack " + target.string() + ": " + archive_error(out.get(), "write failed"));
  }
  // Closing completes the disk writer's pending work, so its failure is reported as well.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return err("cannot finish unpacking: " + archive_error(out.get(), "write failed"));
  return {};
}

Status swap_by_renames(const fs::path& fresh, const fs::path& current, const fs::path& spare) {
  // The guard starts before the first rename, so the previous installation can be moved back from
  // the moment it leaves its place.
  SwapGuard guard(current, spare);
  step("guarded");
  if (std::rename(current.c_str(), spare.c_str()) != 0)
    return err("cannot move the installation aside: " + util::files::errno_text(errno));
  step("moved-aside");
  if (std::rename(fresh.c_str(), current.c_str()) != 0) {
    std::string why = util::files::errno_text(errno);
    // After a failed second rename the installation is moved back. If that fails too, the message
    // says where the previous installation now is.
    if (std::rename(spare.c_str(), current.c_str()) != 0)
      return err("cannot move the new version in (" + why + ") nor the installation back (" + util::files::errno_text(errno) +
                 "); it is at " + spare.string());
    return err("cannot move the new version in: " + why);
  }
  step("moved-in");
  return {};
}

}  // namespace detail

// Refuses an empty path and the file-system root, which have no parent to stage beside. Example:
// "/opt/velmoa/" normalises to "/opt/velmoa", and the staging folder is made in "/opt" with the
// prefix and six random characters.
Result<Staging> Staging::beside(const fs::path& install_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(install_dir, ec).lexically_normal();
  if (ec) return err("cannot resolve the installation " + quoted(install_dir) + ": " + ec.message());
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.empty() || dir == dir.root_path()) return err("the installation " + quoted(dir) + " cannot be replaced");
  std::string tmpl = (dir.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr)
    return err("cannot prepare the update beside " + quoted(dir) + ": " + util::files::errno_text(errno));
  // The Staging owns the new folder from here, so a failed canonical call still removes it on
  // return.
  Staging staging{fs::path(tmpl), dir};
  // path_ is stored canonical, with links resolved, while install_dir_ keeps the normalised path.
  fs::path real = fs::canonical(tmpl, ec);
  if (ec) return err("cannot prepare the update: " + ec.message());
  staging.path_ = real;
  return staging;
}

Staging::Staging(Staging&& other) noexcept
    : path_(std::move(other.path_)), install_dir_(std::move(other.install_dir_)), keep_(other.keep_) {
  // Clearing the source's path leaves exactly one object that removes the folder.
  other.path_.clear();
}

Staging::~Staging() {
  // keep() leaves the folder on disk, for when it holds the only copy of the installation.
  if (path_.empty() || keep_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void remove_stale_staging(const fs::path& install_dir) {
  auto dir = normal_dir(install_dir);
  if (!dir) return;
  // Holding the swap lock keeps this from deleting staging folders while a swap in this process is
  // under way.
  std::lock_guard lock(swap_lock());
  struct stat st {};
  if (::lstat(dir->c_str(), &st) != 0) return;  // a staging folder may hold the only installation
  for (const auto& staging : staging_folders(*dir)) {
    std::error_code ec;
    fs::remove_all(staging, ec);
  }
}

bool restore_interrupted_swap(const fs::path& install_dir) {
  auto dir = normal_dir(install_dir);
  if (!dir) return false;
  std::lock_guard lock(swap_lock());
  struct stat st {};
  // Acts only when the installation path is missing, as lstat failing with ENOENT shows. Any other
  // failure, or an existing path, returns false without touching anything.
  if (::lstat(dir->c_str(), &st) == 0 || errno != ENOENT) return false;
  // The installation moved aside last (its change time is that of the move).
  std::optional<fs::path> best;
  timespec best_time{};
  for (const auto& staging : staging_folders(*dir)) {
    fs::path previous = staging / "previous";
    // A candidate must be a real folder named "previous" that passes check_installation.
    if (::lstat(previous.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !check_installation(previous).ok()) continue;
    // The newest change time wins, seconds first, then nanoseconds: 100.5 s against 100.9 s picks
    // the latter.
    if (!best || st.st_ctim.tv_sec > best_time.tv_sec ||
        (st.st_ctim.tv_sec == best_time.tv_sec && st.st_ctim.tv_nsec > best_time.tv_nsec)) {
      best = previous;
      best_time = st.st_ctim;
    }
  }
  if (!best || std::rename(best->c_str(), dir->c_str()) != 0) return false;
  sync_folder(dir->parent_path());
  return true;
}

void repair_after_crash(const fs::path& install_dir) {
  // Restoring comes first, because removing staging folders first would delete the only copy of an
  // installation that a crash left inside one.
  restore_interrupted_swap(install_dir);
  remove_stale_staging(install_dir);
}

// Requires a valid current installation before unpacking. The package goes into the staging
// folder's "unpacked" subfolder, and a leftover one makes create_directory fail.
Status replace_installation(Staging& staging, const fs::path& archive_file, const ReleaseInfo& expected) {
  const fs::path& dir = staging.install_dir();
  if (auto st = check_installation(dir); !st)
    return err(quoted(dir) + " is not an installed application directory: " + st.error());

  std::error_code ec;
  fs::path unpacked = staging.path() / "unpacked";
  if (!fs::create_directory(unpacked, ec) || ec)
    return err("cannot prepare the update: " + (ec ? ec.message() : std::string("folder exists")));
  if (auto st = detail::unpack(archive_file, unpacked); !st) return st;
  step("unpacked");

  // The package holds exactly one folder: the new application directory.
  fs::path fresh;
  int members = 0;
  // The last entry seen becomes fresh, and any member count other than one is refused below. A
  // link to a folder fails the symlink_status test.
  for (const auto& e : fs::directory_iterator(unpacked, ec)) {
    ++members;
    fresh = e.path();
  }
  if (ec) return err("cannot read the unpacked package: " + ec.message());
  if (members != 1 || !fs::is_directory(fs::symlink_status(fresh)))
    return err("the package does not hold exactly one application folder");
  // The new folder must pass the same installation checks plus the offered version and platform
  // before anything is swapped.
  if (auto st = check_installation(fresh, &expected); !st) return err("the package is not usable: " + st.error());
  step("checked");

  // Everything unpacked reaches the disk before the swap.
  if (int fd = ::open(unpacked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
  step("synced");

  // One atomic exchange where the file system offers it, two renames otherwise.
  // Either way the previous installation ends up inside the staging folder,
  // which is removed on the way out.
  std::lock_guard lock(swap_lock());
  // After a successful exchange, fresh's path holds the previous installation, inside the staging
  // folder.
  if (detail::exchange_paths(fresh.c_str(), dir.c_str()) == 0) {
    step("exchanged");
  } else {
    int e = errno;
    // Only errors meaning the exchange is unsupported or crosses file systems fall back to
    // renames; any other error, such as a permission error, stops the update.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EXDEV)
      return err("cannot swap in the new version: " + util::files::errno_text(e));
    if (auto st = detail::swap_by_renames(fresh, dir, staging.path() / "previous"); !st) {
      // Keeping the folder lets restore_interrupted_swap find staging/previous later.
      if (!fs::exists(dir)) staging.keep();  // the previous installation is still in there
      return st;
    }
  }
  // The parent folder is flushed so the swap persists. The caller's Staging then removes the
  // previous installation along with the folder.
  sync_folder(dir.parent_path());
  step("installed");
  return {};
}

}  // namespace velmoa::updater

/*
 * Points HOME and XDG_DATA_HOME at a fresh temporary directory for one object's lifetime. On
 * destruction it puts back the previous values, or unsets a variable that was unset before, and
 * deletes the tree. write and read move files into and out of the application folder by relative
 * path.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmoa::testing {
namespace fs = std::filesystem;
namespace {
std::optional<std::string> env(const char* k) {
  const char* v = std::getenv(k);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void restore(const char* k, const std::optional<std::string>& v) {
  if (v)
    setenv(k, v->c_str(), 1);
  else
    unsetenv(k);
}
}  // namespace

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "velmoa-home-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  root_ = made ? fs::path(made) : fs::path(tmpl);
  old_home_ = env("HOME");
  old_xdg_data_ = env("XDG_DATA_HOME");
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / ".local" / "share").c_str(), 1);
}

TempHome::~TempHome() {
  restore("HOME", old_home_);
  restore("XDG_DATA_HOME", old_xdg_data_);
  std::error_code ec;
  // Owner permissions are added back on the root first, so a test that took away its read or write
  // access still gets it removed; errors land in ec and are never thrown.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempHome::app_dir() const { return root_ / ".local" / "share" / "com.velmoa.breathing"; }

void TempHome::write(const fs::path& rel, const std::string& bytes) const {
  fs::create_directories(app_dir());
  // write creates the application folder first; read does not, and gives nullopt whenever the file
  // cannot be opened.
  std::ofstream(app_dir() / rel, std::ios::binary) << bytes;
}

std::optional<std::string> TempHome::read(const fs::path& rel) const {
  std::ifstream in(app_dir() / rel, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmoa::testing

#pragma once
// A temporary HOME with XDG folders inside it, set for the test's lifetime.
#include <filesystem>
#include <optional>
#include <string>

namespace velmoa::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // $XDG_DATA_HOME/com.velmoa.breathing (not created by this class).
  std::filesystem::path app_dir() const;
  void write(const std::filesystem::path& rel_to_app_dir, const std::string& bytes) const;
  std::optional<std::string> read(const std::filesystem::path& rel_to_app_dir) const;

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_home_, old_xdg_data_;
};

}  // namespace velmoa::testing

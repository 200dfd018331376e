#pragma once
// What the three companion files share: where they live, how a document is
// read (one JSON value, no key twice in any object) and written (pretty,
// two-space indentation, replaced atomically), records in object or
// positional form, and one lock per file around every read-modify-write.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/files.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync::store_file {

namespace fs = std::filesystem;

inline constexpr const char* kNoAppDataDir = "no app_data_dir";

// The file in the app data directory, none when that cannot be resolved.
std::optional<fs::path> path_of(const char* file_name);

// The parsed document, none when the file is missing, unreadable, not one
// JSON value, or repeats a key anywhere.
std::optional<OrderedJson> read(const char* file_name);

// Writes the whole document in its pretty form, creating missing parent
// folders. Errors: "no app_data_dir" or the system's own message.
Status write(const char* file_name, const OrderedJson& document);

// Runs fn (which loads, changes and writes) under the file's lock.
template <class Fn>
Status modify(const char* file_name, Fn&& fn) {
  auto path = path_of(file_name);
  if (!path) return err(kNoAppDataDir);
  return util::files::locked(*path, std::forward<Fn>(fn));
}

// A broken reading rule; the document is unreadable as a whole.
struct Unreadable {};

// The fields of one record: by key in the object form, by place in the
// positional form (an array of exactly `count` values in declaration order).
class Record {
 public:
  Record(const OrderedJson& v, std::size_t count);

  // Required values (null is not accepted).
  std::string text(std::size_t index, const char* key) const;
  std::uint32_t u32(std::size_t index, const char* key) const;
  const OrderedJson& array(std::size_t index, const char* key) const;
  const OrderedJson& value(std::size_t index, const char* key) const;
  // Optional values: missing and null both mean none.
  std::optional<std::string> opt_text(std::size_t index, const char* key) const;
  std::optional<double> opt_f64(std::size_t index, const char* key) const;
  const OrderedJson* opt_value(std::size_t index, const char* key) const;

 private:
  const OrderedJson* find(std::size_t index, const char* key) const;
  const OrderedJson& v_;
  bool positional_;
};

// True when `v` is the JSON integer 2 (not 2.0, not "2").
bool is_integer_two(const OrderedJson* v);

OrderedJson opt(const std::optional<std::string>& v);
OrderedJson opt(const std::optional<double>& v);

}  // namespace velmoa::companion_sync::store_file

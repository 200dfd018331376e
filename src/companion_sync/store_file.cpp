/*
 * Turns companion documents into their written text, writes files, and reads records field by
 * field. A record is read through Record, whose getters throw Unreadable on any broken rule, so
 * one catch around a whole record read can reject the document. pretty and write_bytes are the two
 * halves of a save: the text first, then the atomic replacement of the file.
 */
#include "companion_sync/store_file.h"

#include <limits>

namespace velmoa::companion_sync::store_file {

// The strict error handler makes text that is not valid UTF-8 throw rather than be replaced, and
// that error is returned; ensure_ascii false keeps other characters as they are.
Result<std::string> pretty(const OrderedJson& document) {
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

// Missing parent folders are made first; a failure there returns its errno text and nothing is
// written.
Status write_bytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(util::files::errno_text(ec.value()));
  return util::files::write_atomic(path, bytes);
}

// The object form may hold any number of keys; the positional form must hold exactly `count`
// values, so with count 3 an array of two throws. The record keeps a reference to `v`, which must
// outlive it.
Record::Record(const OrderedJson& v, std::size_t count) : v_(v), positional_(v.is_array()) {
  if (positional_ ? v.size() != count : !v.is_object()) throw Unreadable{};
}

const OrderedJson* Record::find(std::size_t index, const char* key) const {
  if (positional_) return &v_[index];
  auto it = v_.find(key);
  return it == v_.end() ? nullptr : &*it;
}

const OrderedJson& Record::value(std::size_t index, const char* key) const {
  const OrderedJson* f = find(index, key);
  if (!f || f->is_null()) throw Unreadable{};
  return *f;
}

std::string Record::text(std::size_t index, const char* key) const {
  const OrderedJson& f = value(index, key);
  if (!f.is_string()) throw Unreadable{};
  return f.get<std::string>();
}

// Accepts an unsigned or non-negative signed integer up to 4294967295; -1, 2.5 and 4294967296 all
// throw.
std::uint32_t Record::u32(std::size_t index, const char* key) const {
  const OrderedJson& f = value(index, key);
  if (f.is_number_unsigned() || (f.is_number_integer() && f.get<std::int64_t>() >= 0)) {
    std::uint64_t n = f.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  throw Unreadable{};
}

const OrderedJson& Record::array(std::size_t index, const char* key) const {
  const OrderedJson& f = value(index, key);
  if (!f.is_array()) throw Unreadable{};
  return f;
}

const OrderedJson* Record::opt_value(std::size_t index, const char* key) const {
  const OrderedJson* f = find(index, key);
  if (!f || f->is_null()) return nullptr;
  return f;
}

std::optional<std::string> Record::opt_text(std::size_t index, const char* key) const {
  const OrderedJson* f = opt_value(index, key);
  if (!f) return std::nullopt;
  if (!f->is_string()) throw Unreadable{};
  return f->get<std::string>();
}

std::optional<double> Record::opt_f64(std::size_t index, const char* key) const {
  const OrderedJson* f = opt_value(index, key);
  if (!f) return std::nullopt;
  if (!f->is_number()) throw Unreadable{};
  return f->get<double>();
}

// 2.0 is a float, not an integer, so it gives false.
bool is_integer_two(const OrderedJson* v) {
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == 2;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 2;
  return false;
}

OrderedJson opt(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
OrderedJson opt(const std::optional<double>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace velmoa::companion_sync::store_file

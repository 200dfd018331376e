#pragma once
// What the three companion files share: how a document is read (one JSON
// value, no key twice in any object) and written (pretty, two-space
// indentation, replaced atomically), records in object or positional form,
// and one lock per file around every read-modify-write.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/files.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::companion_sync::store_file {

namespace fs = std::filesystem;

inline constexpr const char* kNoAppDataDir = "no app_data_dir";

// Writes the bytes as the file's whole content (creating missing parent
// folders), replaced atomically.
Status write_bytes(const fs::path& path, std::string_view bytes);

// The document's pretty text, or the serializer's error (text that is not
// valid UTF-8).
Result<std::string> pretty(const OrderedJson& document);

// One companion file in the data folder it is handed, kept parsed in memory
// beside the exact bytes it was read from or written as. A load that finds
// those same bytes in the file takes the parsed copy instead of parsing
// again; other bytes (another writer, an edit by hand) are parsed as they
// are, so what a load gives is always what the file holds.
//
// Changes from several threads are saved together: a change that comes in
// while another thread is saving waits, and the next thread to get the file's
// lock applies every change waiting by then, in the order they came, and
// writes once for all of them. Each change returns only after the save that
// holds it, with that save's result. A save whose bytes are those the file
// holds already leaves the file as it is.
template <class Doc>
class Store {
 public:
  // The file `file_name` in the folder `dir`; with no folder every load
  // gives the default and every change fails with kNoAppDataDir. from_json:
  // the document of a parsed file, none when it breaks a rule (then it reads
  // as the default); encode: the bytes of a document, or an error.
  using FromJson = std::optional<Doc> (*)(const OrderedJson& value);
  using Encode = std::function<Result<std::string>(const Doc& doc)>;
  Store(const std::optional<fs::path>& dir, const char* file_name, FromJson from_json, Encode encode)
      : from_json_(from_json), encode_(std::move(encode)) {
    if (dir) path_ = *dir / file_name;
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The default when there is no folder or the file is missing or unreadable.
  Doc load() {
    if (!path_) return Doc{};
    return read_from(*path_).first;
  }

  // fn changes the document and answers whether to save it (false: no save
  // at all, the file is left as it is even when it is missing or not in the
  // written form).
  Status change(const std::function<bool(Doc&)>& fn) {
    if (!path_) return err(kNoAppDataDir);
    const fs::path& path = *path_;
    auto mine = std::make_shared<Pending>(Pending{&fn, {}, false});
    {
      std::lock_guard q(queue_mu_);
      pending_.push_back(mine);
    }
    std::lock_guard file_lock(util::files::lock_for(path));
    std::vector<std::shared_ptr<Pending>> batch;
    {
      std::lock_guard q(queue_mu_);
      if (mine->done) return mine->result;
      batch.swap(pending_);
    }
    Status result;
    try {
      auto [doc, bytes] = take_from(path);
      bool save = false;
      for (const auto& p : batch) save = (*p->fn)(doc) || save;
      if (save) result = save_locked(path, std::move(doc), bytes);
    } catch (const std::exception& e) {
      result = err(e.what());
    }
    std::lock_guard q(queue_mu_);
    for (const auto& p : batch) {
      p->result = result;
      p->done = true;
    }
    return result;
  }

  // Replaces the document whole.
  Status save(const Doc& doc) {
    return change([&](Doc& d) {
      d = doc;
      return true;
    });
  }

 private:
  struct Pending {
    const std::function<bool(Doc&)>* fn;  // lives on the waiting caller's stack
    Status result;
    bool done;
  };
  struct Cached {
    std::string bytes;
    Doc doc;
  };

  // The document and the bytes it was read from (none: no file).
  std::pair<Doc, std::optional<std::string>> read_from(const fs::path& path) {
    auto bytes = util::files::read_all(path);
    if (!bytes) return {Doc{}, std::nullopt};
    {
      std::lock_guard c(cache_mu_);
      if (cached_ && cached_->bytes == *bytes) return {cached_->doc, std::move(bytes)};
    }
    Doc doc = decode(*bytes);
    remember(*bytes, doc);
    return {std::move(doc), std::move(bytes)};
  }

  // As read_from, but the parsed copy is moved out of the cache (the change
  // puts back what it saves): no copy of a long document per change.
  std::pair<Doc, std::optional<std::string>> take_from(const fs::path& path) {
    auto bytes = util::files::read_all(path);
    if (!bytes) return {Doc{}, std::nullopt};
    {
      std::lock_guard c(cache_mu_);
      if (cached_ && cached_->bytes == *bytes) {
        Doc doc = std::move(cached_->doc);
        cached_.reset();
        return {std::move(doc), std::move(bytes)};
      }
    }
    return {decode(*bytes), std::move(bytes)};
  }

  Status save_locked(const fs::path& path, Doc doc, const std::optional<std::string>& on_disk) {
    auto bytes = encode_(doc);
    if (!bytes.ok()) return err(bytes.error());
    if (on_disk && *on_disk == bytes.value()) {  // the file holds this already
      remember(std::move(bytes.value()), std::move(doc));
      return Status{};
    }
    Status st = write_bytes(path, bytes.value());
    if (st.ok()) remember(std::move(bytes.value()), std::move(doc));
    return st;
  }

  void remember(std::string bytes, Doc doc) {
    std::lock_guard c(cache_mu_);
    cached_ = Cached{std::move(bytes), std::move(doc)};
  }

  Doc decode(std::string_view bytes) const {
    auto v = parse_json_strict(bytes);
    if (!v) return Doc{};
    return from_json_(*v).value_or(Doc{});
  }

  std::optional<fs::path> path_;  // none: no data folder
  FromJson from_json_;
  Encode encode_;
  std::mutex queue_mu_;
  std::vector<std::shared_ptr<Pending>> pending_;
  std::mutex cache_mu_;
  std::optional<Cached> cached_;
};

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

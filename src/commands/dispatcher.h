#pragma once
// The command dispatcher: the page's named commands, their argument
// conversion and the injected values, main-thread rows and task rows.
#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/features.h"
#include "host/app.h"
#include "host/command.h"
#include "host/runtime.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoa::commands {

// A conversion failure; its text is the whole rejection.
struct ArgError {
  std::string text;
};

// The longest text argument, in bytes of UTF-8 (ids, names and time stamps
// of a few dozen bytes in real use), and the longest value of an optional
// JSON argument as compact JSON text. The logs store both as given.
inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr std::size_t kMaxJsonValueBytes = 16384;

// What the rows touch beyond their own memory: the program's files, and the
// shared values that must keep their order with them.
enum Resource : std::uint32_t {
  kSessionsLog = 1u << 0,  // sessions.jsonl
  kEventsLog = 1u << 1,    // events.jsonl
  kSettings = 1u << 2,     // the settings file (consent, onboarding, days)
  kReadings = 1u << 3,     // the companion's reading history
  kSnooze = 1u << 4,       // SnoozedUntil
};

// The arguments of one call, converted on demand in the order the row asks.
// Each accessor throws ArgError with the rejection text.
class Args {
 public:
  Args(host::App app, std::string command, Json args, bool bytes_payload);

  std::string text(const std::string& key) const;
  bool flag(const std::string& key) const;
  std::uint64_t count(const std::string& key) const;
  double real(const std::string& key) const;
  std::vector<std::uint8_t> small_int_list(const std::string& key) const;
  std::optional<Json> optional_json(const std::string& key) const;

  // An injected shared value; `param` names it in the not-registered text.
  template <class T>
  std::shared_ptr<T> state(const std::string& param) const {
    auto v = app_.try_state<T>();
    if (!v) throw ArgError{host::state_not_registered_text(param, command_)};
    return v;
  }
  const host::App& app() const { return app_; }
  const std::string& command() const { return command_; }

 private:
  const Json& required(const std::string& key) const;
  [[noreturn]] void wrong(const std::string& key, const Json& found, const char* expected, bool type) const;

  host::App app_;
  std::string command_;
  Json args_;
  bool bytes_;
};

using MainBody = std::function<host::Answer(Args&)>;
using TaskBody = std::function<asio::awaitable<host::Answer>(Args)>;

// Answers from body results.
host::Answer answer(const Status& s);
template <class T, class ToJson>
host::Answer answer(const Result<T>& r, ToJson&& to_json) {
  if (!r.ok()) return host::Answer::failure(r.error());
  return host::Answer::success(to_json(r.value()));
}

// An optional value answers null for none.
template <class T>
host::Answer answer(const std::optional<T>& v) {
  return host::Answer::success(v ? Json(*v) : Json(nullptr));
}

// Main: on the main thread, at once. Files: on the runtime's file workers,
// after the earlier calls that share a resource with it (host::Runtime::
// run_ordered), so that nothing on the main thread waits for a file. Task: a
// coroutine on the runtime.
enum class Runs { Main, Files, Task };

class CommandTable {
 public:
  void add_main(const std::string& name, MainBody body);
  void add_files(const std::string& name, host::Uses uses, MainBody body);
  void add_task(const std::string& name, TaskBody body);

  bool has(const std::string& name) const { return rows_.count(name) != 0; }
  std::optional<Runs> runs(const std::string& name) const;
  std::vector<std::string> names() const;

  // Handles one request: false when the name is not in the table.
  bool dispatch(host::App& app, host::CommandRequest& request) const;

 private:
  struct Row {
    Runs runs;
    MainBody main;  // Main and Files
    TaskBody task;
    host::Uses uses;
  };
  std::map<std::string, Row> rows_;
};

// The full table of the application's commands, over the features it is
// handed.
std::shared_ptr<CommandTable> build_command_table(const Features& features);

// The host's command handler over a table.
host::CommandHandler handler(std::shared_ptr<const CommandTable> table);

}  // namespace velmoa::commands

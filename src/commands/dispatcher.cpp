/*
 * Turns a named command request into exactly one answer. CommandTable maps names to rows of three
 * kinds: Main bodies run inside dispatch, Files bodies run through the runtime's run_ordered with
 * the uses they declare, and Task bodies run as coroutines spawned on the runtime. Args wraps the
 * request's JSON and throws ArgError with the host's wording when a key is missing, has the wrong
 * type or is too large. dispatch turns that error into a failure answer. The responder is wrapped
 * so that any answer after the first is dropped.
 */
#include "commands/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "host/runtime.h"

namespace velmoa::commands {
namespace {

// Guarantees exactly one answer per request.
host::Responder once(host::Responder r) {
  // The flag is shared by every copy of the responder and swapped atomically, so of two answers,
  // even from different threads, only the first is passed on.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  return [r = std::move(r), fired](host::Answer a) {
    if (!fired->exchange(true)) r(std::move(a));
  };
}

bool is_integer(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

Args::Args(host::App app, std::string command, Json args, bool bytes_payload)
    : app_(std::move(app)), command_(std::move(command)), args_(std::move(args)), bytes_(bytes_payload) {}

const Json& Args::required(const std::string& key) const {
  // A bytes payload has no JSON keys, so asking it for any key fails with the host's bytes-payload
  // text.
  if (bytes_) throw ArgError{host::bytes_payload_text(command_, key)};
  if (!args_.is_object() || !args_.contains(key)) throw ArgError{host::missing_key_text(command_, key)};
  return args_.at(key);
}

void Args::wrong(const std::string& key, const Json& found, const char* expected, bool type) const {
  throw ArgError{host::arg_error_text(command_, key,
                                      std::string(type ? "invalid type: " : "invalid value: ") +
                                          describe_json(found) + ", expected " + expected)};
}

std::string Args::text(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_string()) wrong(key, v, "a string", true);
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() > kMaxTextBytes)
    throw ArgError{host::arg_error_text(command_, key,
                                        "invalid length: a string of " + std::to_string(s.size()) +
                                            " bytes, expected at most " + std::to_string(kMaxTextBytes))};
  return s;
}

bool Args::flag(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) wrong(key, v, "a boolean", true);
  return v.get<bool>();
}

std::uint64_t Args::count(const std::string& key) const {
  const Json& v = required(key);
  // Unsigned and non-negative signed integers are both accepted. -1 is an invalid value, while 1.5
  // or "1" is an invalid type.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() < 0) wrong(key, v, "u64", false);
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  // wrong throws in every case, so control never reaches the end of the function.
  wrong(key, v, "u64", true);
}

double Args::real(const std::string& key) const {
  const Json& v = required(key);
  // Any JSON number is taken, integers included, and read as a double.
  if (!v.is_number()) wrong(key, v, "f64", true);
  return v.get<double>();
}

std::vector<std::uint8_t> Args::small_int_list(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_array()) wrong(key, v, "a sequence", true);
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!is_integer(e)) wrong(key, e, "u8", true);
    // -1 and 300 are reported as invalid values, while a string or 2.5 in the list is an invalid
    // type.
    bool neg = e.is_number_integer() && e.get<std::int64_t>() < 0;
    if (neg || e.get<std::uint64_t>() > 255) wrong(key, e, "u8", false);
    out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
  }
  return out;
}

std::optional<Json> Args::optional_json(const std::string& key) const {
  if (bytes_) throw ArgError{host::bytes_payload_text(command_, key)};
  if (!args_.is_object() || !args_.contains(key)) return std::nullopt;
  const Json& v = args_.at(key);
  // JSON null counts as absent. The size limit is measured on the compact dump, so whitespace in
  // the request does not count against it.
  if (v.is_null()) return std::nullopt;
  if (std::size_t n = dump_compact(v).size(); n > kMaxJsonValueBytes)
    throw ArgError{host::arg_error_text(command_, key,
                                        "invalid length: " + std::to_string(n) + " bytes of JSON, expected at most " +
                                            std::to_string(kMaxJsonValueBytes))};
  return v;
}

host::Answer answer(const Status& s) {
  if (!s.ok()) return host::Answer::failure(s.error());
  return host::Answer::success(nullptr);
}

void CommandTable::add_main(const std::string& name, MainBody body) {
  // Adding a name twice replaces the earlier row.
  rows_[name] = Row{Runs::Main, std::move(body), nullptr};
}

void CommandTable::add_files(const std::string& name, host::Uses uses, MainBody body) {
  rows_[name] = Row{Runs::Files, std::move(body), nullptr, uses};
}

void CommandTable::add_task(const std::string& name, TaskBody body) {
  rows_[name] = Row{Runs::Task, nullptr, std::move(body)};
}

std::optional<Runs> CommandTable::runs(const std::string& name) const {
  auto it = rows_.find(name);
  if (it == rows_.end()) return std::nullopt;
  return it->second.runs;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : rows_) out.push_back(k);
  return out;
}

bool CommandTable::dispatch(host::App& app, host::CommandRequest& request) const {
  auto it = rows_.find(request.name);
  // For an unknown name, false is returned and the request, responder included, is left untouched.
  if (it == rows_.end()) return false;
  host::Responder respond = once(std::move(request.respond));
  const Row& row = it->second;
  // request.args is moved out here, so once a row is found the request no longer holds its
  // arguments.
  Args args(app, request.name, std::move(request.args), request.bytes_payload);
  if (row.runs == Runs::Main) {
    try {
      // Only ArgError becomes a failure answer here. Other exceptions pass out of dispatch.
      respond(row.main(args));
    } catch (const ArgError& e) {
      respond(host::Answer::failure(e.text));
    }
    return true;
  }
  if (row.runs == Runs::Files) {
    // Args is boxed in a shared optional so the closure can be copied yet still reset the one Args
    // after the body, releasing its App before the answer.
    auto args_box = std::make_shared<std::optional<Args>>(std::move(args));
    app.runtime().run_ordered(row.uses, [body = row.main, args_box, respond] {
      host::Answer a;
      try {
        a = body(**args_box);
      } catch (const ArgError& e) {
        a = host::Answer::failure(e.text);
      } catch (...) {
        // Any other exception answers "command task failed" first and is then rethrown to the
        // runtime, so the caller is not left waiting.
        respond(host::Answer::failure("command task failed"));
        throw;
      }
      // The call's share of the application goes before the answer: the
      // caller may drop the last handle as soon as it has its answer.
      args_box->reset();
      respond(std::move(a));
    });
    return true;
  }
  TaskBody body = row.task;
  app.runtime().spawn([body, args = std::move(args), respond]() -> asio::awaitable<void> {
    host::Answer a;
    bool converted = true;
    std::string failure;
    try {
      asio::awaitable<host::Answer> task = body(args);  // named: see Runtime::spawn
      a = co_await std::move(task);
    } catch (const ArgError& e) {
      // The ArgError text is kept and answered after the try block, as a failure carrying that
      // text.
      converted = false;
      failure = e.text;
    } catch (...) {
      respond(host::Answer::failure("command task failed"));
      throw;
    }
    respond(converted ? std::move(a) : host::Answer::failure(failure));
  });
  return true;
}

host::CommandHandler handler(std::shared_ptr<const CommandTable> table) {
  // The handler holds the table by shared pointer, so the table lives as long as any copy of the
  // handler.
  return [table](host::App& app, host::CommandRequest& request) { return table->dispatch(app, request); };
}

}  // namespace velmoa::commands

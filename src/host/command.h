#pragma once
// A command call from the page as the host hands it to the application.
#include <functional>
#include <string>

#include "util/json.h"

namespace velmoa::host {

class App;

// The one answer of a call: a JSON value, or an error text that becomes the
// rejection value of the page's promise.
struct Answer {
  bool ok = true;
  Json value;  // the result, or the error text as a JSON string
  // The compact text sent to the page when the value's key order matters
  // (Json itself keeps keys sorted); empty: value.dump().
  std::string ordered_text;

  static Answer success(Json v = nullptr) { return Answer{true, std::move(v), {}}; }
  // A value whose keys reach the page in declaration order.
  static Answer success_ordered(const OrderedJson& v) { return Answer{true, Json(v), dump_compact(v)}; }
  static Answer failure(std::string text) { return Answer{false, Json(std::move(text)), {}}; }
  // The compact JSON text the page receives.
  std::string wire_text() const { return ordered_text.empty() ? dump_compact(value) : ordered_text; }
  const std::string error_text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

using Responder = std::function<void(Answer)>;

struct CommandRequest {
  std::string name;
  Json args = Json::object();  // the arguments object
  bool bytes_payload = false;  // the call carried raw bytes instead of an object
  Responder respond;           // call exactly once
  // Who calls: the window's label, and whether the page is one of the
  // application's own (served from its asset table). The access rules of the
  // host's built-in commands look at both.
  std::string window = "main";
  bool local_page = true;
};

// The application's command handler. Answers true when it recognised the
// name (and then answers through the responder, now or later); false lets the
// host reject the call as not found.
using CommandHandler = std::function<bool(App& app, CommandRequest& request)>;

// The host's text for a missing shared value.
std::string state_not_registered_text(const std::string& param, const std::string& command);

// The rejection texts of argument conversion, for the built-in commands and
// the application's alike: "invalid args `KEY` for command `COMMAND`: DETAIL".
std::string arg_error_text(const std::string& command, const std::string& key, const std::string& detail);
// ... with the detail for a key that is not there,
std::string missing_key_text(const std::string& command, const std::string& key);
// ... and for a call that carried raw bytes instead of an arguments object.
std::string bytes_payload_text(const std::string& command, const std::string& key);

}  // namespace velmoa::host

/*
 * Implements the shared application handle and its builder. Builder gathers state, facilities,
 * handlers, a setup step and a URL opener. build copies them into one AppCore, creates the runtime
 * and attaches the App to the backend, and every App copy then works on that core. An event
 * reaches native listeners first and then the page through the backend. A page call tries the
 * built-ins, then the app handler, and otherwise gets a failure. run drives the backend loop and
 * calls setup on Ready, before the caller's callback.
 */
#include "host/app.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "host/page_listeners.h"
#include "host/runtime.h"
#include "util/fatal.h"
#include "util/utf8.h"

namespace velmoa::host {

// The single state behind every App copy. The builder's state and facility maps are shared with it
// by pointer, not copied.
struct AppCore {
  std::shared_ptr<TypeMap> state;
  std::shared_ptr<TypeMap> facilities;
  std::shared_ptr<Backend> backend;
  AppContext context;
  CommandHandler handler;
  std::function<Status(App&)> setup;
  App::BuiltinHandler builtins;
  std::unique_ptr<Runtime> runtime;
  PageListeners page_listeners;
  std::shared_ptr<platform::UrlOpener> opener;

  std::mutex listeners_mu;
  // Ids start at 1 and only grow, so a removed listener's id is not handed out again.
  ListenerId next_listener = 1;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners;
};

std::string state_not_registered_text(const std::string& param, const std::string& command) {
  return "state not registered for parameter `" + param + "` of command `" + command +
         "`: register the value with the application before it is used";
}

std::string arg_error_text(const std::string& command, const std::string& key, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

std::string missing_key_text(const std::string& command, const std::string& key) {
  // For command "save" and key "day" this gives: invalid args `day` for command `save`: command
  // save missing required key day.
  return arg_error_text(command, key, "command " + command + " missing required key " + key);
}

std::string bytes_payload_text(const std::string& command, const std::string& key) {
  return arg_error_text(command, key,
                        "command " + command + " expected a value for key " + key +
                            " but the IPC call used a bytes payload");
}

TypeMap& App::state() const { return *core_->state; }
TypeMap& App::facilities() const { return *core_->facilities; }
Runtime& App::runtime() const { return *core_->runtime; }
PageListeners& App::page_listeners() const { return core_->page_listeners; }
const std::shared_ptr<platform::UrlOpener>& App::url_opener() const { return core_->opener; }
const AppContext& App::context() const { return core_->context; }
Backend& App::backend() const { return *core_->backend; }

namespace {
template <class J>
std::string page_text(const J& v) {
  return v.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void App::emit(const std::string& event, const Json& payload) const { emit_to(event, payload, page_text(payload)); }

void App::emit_ordered(const std::string& event, const OrderedJson& payload) const {
  // The page text is built from the ordered payload so its key order survives, while native
  // listeners get a plain Json conversion.
  emit_to(event, Json(payload), page_text(payload));
}

void App::emit_to(const std::string& event, const Json& payload, const std::string& page_json) const {
  // Matching listeners are copied under the lock and called after it is released. A listener can
  // then call listen or unlisten without deadlocking on the mutex, and one removed meanwhile may
  // still hear this event.
  std::vector<EventListener> hits;
  {
    std::lock_guard lock(core_->listeners_mu);
    for (const auto& [id, entry] : core_->listeners)
      if (entry.first == event) hits.push_back(entry.second);
  }
  // All native listeners run on the emitting thread before the page delivery is handed to the
  // backend.
  for (auto& l : hits) l(payload);
  core_->backend->deliver_to_page(event, page_json);
}

ListenerId App::listen(const std::string& event, EventListener listener) const {
  std::lock_guard lock(core_->listeners_mu);
  ListenerId id = core_->next_listener++;
  core_->listeners.emplace(id, std::make_pair(event, std::move(listener)));
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard lock(core_->listeners_mu);
  core_->listeners.erase(id);
}

bool App::run_on_main_thread(std::function<void()> task) const { return core_->backend->post_main(std::move(task)); }

void App::handle_page_call(CommandRequest request) const {
  // The handlers take a non-const App&, so a copy of this handle is passed; it shares the same
  // core.
  App self = *this;
  // A handler that returns false passes the call on. If neither handler claims it, the request is
  // answered with a failure naming the command through quoted_prefix.
  if (core_->builtins && core_->builtins(self, request)) return;
  if (core_->handler && core_->handler(self, request)) return;
  request.respond(Answer::failure("Command " + util::utf8::quoted_prefix(request.name) + " not found"));
}

void App::exit(int status) const { core_->backend->exit(status); }

Builder::Builder() : state_(std::make_shared<TypeMap>()), facilities_(std::make_shared<TypeMap>()) {}

Builder& Builder::url_opener(std::shared_ptr<platform::UrlOpener> opener) {
  opener_ = std::move(opener);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::builtin_handler(App::BuiltinHandler handler) {
  builtins_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> step) {
  setup_ = std::move(step);
  return *this;
}

Result<App> Builder::build(AppContext context, std::shared_ptr<Backend> backend, unsigned runtime_workers) {
  // Without a backend nothing is built and no core is created.
  if (!backend) return err("no windowing backend");
  auto core = std::make_shared<AppCore>();
  core->state = state_;
  core->facilities = facilities_;
  core->backend = std::move(backend);
  core->context = std::move(context);
  core->handler = handler_;
  core->setup = setup_;
  core->runtime = std::make_unique<Runtime>(runtime_workers);
  core->builtins = builtins_;
  core->opener = opener_;
  App app(core);
  // Attaching comes last, so the backend sees a core whose runtime, handlers and context are
  // already set.
  core->backend->attach(app);
  return app;
}

int Builder::run(App& app, std::function<void(App&, RunEvent)> on_event) {
  auto core = app.core();
  // The lambda holds copies of app and core, keeping the core alive for the whole loop. On Ready,
  // setup runs before on_event sees that event. A failing setup ends the program through fatal
  // with the setup's error text.
  return core->backend->run([app, core, on_event](RunEvent ev) mutable {
    if (ev == RunEvent::Ready && core->setup) {
      Status st = core->setup(app);
      if (!st.ok()) fatal("error while running the setup step: " + st.error());
    }
    if (on_event) on_event(app, ev);
  });
}

}  // namespace velmoa::host

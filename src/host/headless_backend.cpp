#include "host/headless_backend.h"

#include <chrono>

#include "host/bridge_message.h"
#include "util/fatal.h"
#include "util/json.h"

namespace velmoa::host {

HeadlessBackend::HeadlessBackend()
    : tasks_([this] {
        {
          std::lock_guard lock(mu_);
          woken_ = true;
        }
        cv_.notify_all();
      }) {}

bool HeadlessBackend::post_main(std::function<void()> task) { return tasks_.post(std::move(task)); }

void HeadlessBackend::deliver_to_page(const std::string& event, const std::string& payload_json) {
  // Without a page nobody hears it: nothing is queued or kept.
  std::shared_ptr<HeadlessPage> page;
  {
    std::lock_guard lock(mu_);
    page = page_;
  }
  if (!page) return;
  // The page hears events asynchronously: after the current main-thread work.
  post_main([page, event, payload_json] {
    // The payload is the program's own JSON text; should it ever not read,
    // the page still hears the event, with a null payload beside the text.
    Result<Json> parsed = parse_json(payload_json);
    page->receive(HeadlessPage::Event{event, parsed.ok() ? std::move(parsed).value() : Json(), payload_json});
  });
}

void HeadlessBackend::attach_page(std::shared_ptr<HeadlessPage> page) {
  std::lock_guard lock(mu_);
  page_ = std::move(page);
}

int HeadlessBackend::run(std::function<void(RunEvent)> on_event) {
  mark_main_thread();
  {
    std::lock_guard lock(mu_);
    on_event_ = on_event;
    running_ = true;
  }
  if (on_event) on_event(RunEvent::Ready);
  auto exiting = [this] {
    std::lock_guard lock(mu_);
    return exit_status_.has_value();
  };
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return woken_ || exit_status_.has_value(); });
      if (!woken_ && exit_status_) break;
      woken_ = false;
      busy_ = true;
    }
    tasks_.run(exiting);
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_all();
    if (exiting()) break;
  }
  if (on_event) on_event(RunEvent::Exit);
  tasks_.close();
  std::lock_guard lock(mu_);
  running_ = false;
  ended_ = true;
  cv_.notify_all();
  return *exit_status_;
}

void HeadlessBackend::exit(int status) {
  {
    std::lock_guard lock(mu_);
    if (!exit_status_) exit_status_ = status;
  }
  cv_.notify_all();
}

std::size_t HeadlessBackend::drain() {
  std::size_t n = 0;
  while (std::size_t ran = tasks_.run()) n += ran;
  return n;
}

void HeadlessBackend::wait_idle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return (tasks_.empty() && !busy_) || ended_; });
}

void HeadlessBackend::send_run_event(RunEvent ev) {
  post_main([this, ev] {
    std::function<void(RunEvent)> h;
    {
      std::lock_guard lock(mu_);
      h = on_event_;
    }
    if (h) h(ev);
  });
}

bool HeadlessBackend::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::future<Answer> page_invoke(const App& app, std::string name, Json args, bool bytes_payload) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto fut = promise->get_future();
  CommandRequest req;
  req.name = std::move(name);
  req.args = std::move(args);
  req.bytes_payload = bytes_payload;
  req.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  app.run_on_main_thread([app, req = std::move(req)]() mutable { app.handle_page_call(std::move(req)); });
  return fut;
}

void page_send(const App& app, std::string text, std::function<void(std::uint64_t id, Answer)> answered) {
  app.run_on_main_thread([app, text = std::move(text), answered = std::move(answered)] {
    PageMessage m = read_page_message(text);
    if (!m.refusal.empty()) {
      if (m.id) answered(*m.id, Answer::failure(m.refusal));
      return;
    }
    m.request.respond = [answered, id = *m.id](Answer a) { answered(id, std::move(a)); };
    app.handle_page_call(std::move(m.request));
  });
}

Answer page_invoke_sync(const App& app, HeadlessBackend& backend, std::string name, Json args, bool bytes_payload) {
  auto fut = page_invoke(app, std::move(name), std::move(args), bytes_payload);
  for (;;) {
    backend.drain();
    if (fut.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return fut.get();
  }
}

}  // namespace velmoa::host

/*
 * Wraps page calls for tests: each builds a request whose respond callback reports the answer and
 * posts the handling to the main thread, so nothing is answered until the test drives the loop.
 */
#include "support/page_calls.h"

#include <chrono>
#include <memory>

#include "host/page/bridge_message.h"

namespace velmoa::testing {

std::future<host::Answer> page_invoke(const host::App& app, std::string name, Json args, bool bytes_payload) {
  // Shared so the copyable respond callback can hold the promise.
  auto promise = std::make_shared<std::promise<host::Answer>>();
  auto fut = promise->get_future();
  host::CommandRequest req;
  req.name = std::move(name);
  req.args = std::move(args);
  req.bytes_payload = bytes_payload;
  req.respond = [promise](host::Answer a) { promise->set_value(std::move(a)); };
  app.run_on_main_thread([app, req = std::move(req)]() mutable { app.handle_page_call(std::move(req)); });
  return fut;
}

void page_send(const host::App& app, std::string text, std::function<void(std::uint64_t id, host::Answer)> answered) {
  app.run_on_main_thread([app, text = std::move(text), answered = std::move(answered)] {
    host::PageMessage m = host::read_page_message(text);
    if (!m.refusal.empty()) {
      // A refusal is answered as a failure only when an id was read; otherwise answered is never
      // called.
      if (m.id) answered(*m.id, host::Answer::failure(m.refusal));
      return;
    }
    m.request.respond = [answered, id = *m.id](host::Answer a) { answered(id, std::move(a)); };
    app.handle_page_call(std::move(m.request));
  });
}

host::Answer page_invoke_sync(const host::App& app, TestBackend& backend, std::string name, Json args,
                              bool bytes_payload) {
  auto fut = page_invoke(app, std::move(name), std::move(args), bytes_payload);
  // No deadline: it drains and waits 1 ms per round until the answer arrives.
  for (;;) {
    backend.drain();
    if (fut.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return fut.get();
  }
}

}  // namespace velmoa::testing

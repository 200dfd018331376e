#include "support/test_backend.h"

namespace velmoa::testing {

void TestBackend::deliver_to_page(const std::string& event, const std::string& payload_json) {
  std::shared_ptr<TestPage> page;
  {
    std::lock_guard lock(mu_);
    page = page_;
  }
  if (!page) return;
  post_main([page, event, payload_json] {
    // The payload is the program's own JSON text; should it ever not read,
    // the page still hears the event, with a null payload beside the text.
    Result<Json> parsed = parse_json(payload_json);
    page->receive(TestPage::Event{event, parsed.ok() ? std::move(parsed).value() : Json(), payload_json});
  });
}

void TestBackend::attach_page(std::shared_ptr<TestPage> page) {
  std::lock_guard lock(mu_);
  page_ = std::move(page);
}

}  // namespace velmoa::testing

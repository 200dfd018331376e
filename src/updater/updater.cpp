/*
 * Turns an update check into a user prompt and an install. check() asks the client on a thread of
 * its own through off_runtime, then reports a failure or "up to date" only for manual checks, and
 * hands a found offer to prompt_user(). prompt_user() shows the prompt from a detached task, and
 * an accepted prompt spawns install() on the runtime. install() downloads and installs off the
 * runtime, then restarts; every failure ends in one stderr line and a notification.
 */
#include "updater/updater.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <type_traits>

#include "build_settings.h"
#include "host/runtime.h"
#include "platform/notifications.h"
#include "util/fatal.h"
#include "util/utf8.h"
#include "util/threads.h"

namespace velmoa::updater {
namespace {

// Builds prefix, error and newline into one string, written with a single fwrite and flushed at
// once.
void error_line(std::string_view prefix, std::string_view error) {
  std::string line;
  line.reserve(prefix.size() + error.size() + 1);
  line.append(prefix).append(error).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

platform::NotificationAnswer notify(const Facilities& with, const platform::Notification& n) {
  return with.notifier->show(n);
}

// Runs blocking work (network, disk) on a thread of its own so that it never
// holds one of the runtime's few workers; the task resumes on the runtime
// when it is done.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> off_runtime(host::App app, Fn fn) {
  using T = std::invoke_result_t<Fn>;
  // Shared with the thread, which may outlive this frame's wait; it stays empty when the thread
  // never ran.
  auto out = std::make_shared<std::optional<T>>();
  auto executor = co_await asio::this_coro::executor;
  auto start = [&](auto handler) {
    // The work guard keeps the executor's context running while the thread works, and gives the
    // executor the thread posts its result to.
    auto work = asio::make_work_guard(executor);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    try {
      std::thread([app, fn = std::move(fn), out, shared, work = std::move(work)]() mutable {
        out->emplace(fn());
        auto ex = work.get_executor();
        asio::post(ex, [shared] { std::move (*shared)(true); });
      }).detach();
    } catch (const std::system_error&) {
      asio::post(executor, [shared] { std::move (*shared)(false); });
    }
  };
  bool started =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(std::move(start), asio::use_awaitable);
  if (!started || !out->has_value()) fatal("failed to spawn thread");
  co_return std::move(**out);
}

// True when the text holds a character that is not white space. Bytes that
// do not decode count as content.
bool has_content(std::string_view s) {
  // next_code_point advances i past each code point, so the loop stops at the first one that is
  // not white space.
  for (std::size_t i = 0; i < s.size();) {
    if (!util::utf8::is_white_space(util::utf8::next_code_point(s, i))) return true;
  }
  return false;
}

}  // namespace

void show_simple(const Facilities& with, const std::string& title, const std::string& message) {
  platform::Notification n;
  n.title = title;
  n.message = message;
  (void)notify(with, n);
}

std::string prompt_message(const std::optional<std::string>& notes) {
  // Notes that are missing, empty or only white space give the fixed message.
  if (notes && has_content(*notes)) return *notes;
  return "A new version of Velmoa is available.";
}

asio::awaitable<void> check(host::App app, Facilities with, bool manual) {
  auto client = Client::for_app(app, with.http, with.installation);
  if (!client) {
    error_line("updater init failed: ", client.error());
    co_return;
  }
  // g++ 12 mis-destroys temporaries inside a co_await expression: the
  // awaited task is built from named values first.
  auto job = [c = *client] { return c.check(); };
  auto pending = off_runtime(app, std::move(job));
  auto found = co_await std::move(pending);
  if (!found) {
    error_line("update check failed: ", found.error());
    if (manual) show_simple(with, "Could not check for updates.", "Check your internet connection and try again.");
    co_return;
  }
  // A successful check whose optional is empty found no newer release.
  if (!found->has_value()) {
    if (manual) show_simple(with, "Velmoa is up to date.", "");
    co_return;
  }
  prompt_user(app, std::move(with), **found);
}

void prompt_user(host::App app, Facilities with, UpdateOffer offer) {
  // Taken before the lambda's captures move offer away.
  std::string version = offer.version;
  std::string message = prompt_message(offer.notes);
  spawn_detached([app, with, version = std::move(version), message = std::move(message), offer = std::move(offer)] {
    platform::Notification n;
    n.title = "Velmoa " + version + " is available";
    n.message = message;
    n.action_button = "Update now";
    n.later_button = "Later";
    // show blocks until the user answers, which is why this runs in a detached task instead of on
    // the runtime.
    auto answer = notify(with, n);
    if (answer == platform::NotificationAnswer::Action || answer == platform::NotificationAnswer::Click)
      app.runtime().spawn([app, with, offer] { return install(app, with, offer); });
    // "Later", no answer or a notification that could not be sent: the offer is dropped.
  });
}

asio::awaitable<void> install(host::App app, Facilities with, UpdateOffer offer) {
  auto job = [offer] { return offer.client.download_and_install(offer); };
  auto pending = off_runtime(app, std::move(job));
  Status st = co_await std::move(pending);
  if (st) {
    show_simple(with, "Velmoa updated. Relaunching…", "");
    // restart() returns an error only when the relaunch failed; success ends the task here.
    st = offer.client.restart();
    if (st) co_return;
    // A restart error "x" is reported as "the new version did not start: x".
    st = err("the new version did not start: " + st.error());
  }
  error_line("update install failed: ", st.error());
  show_simple(with, "Update failed.",
              "Please download the latest version from " + std::string(build::kWebsiteDomain) + ".");
}

void start_auto_check(host::App app, Facilities with, std::chrono::milliseconds delay) {
  // The timer only spawns the check, so the check itself runs as its own task on the runtime.
  app.runtime().after(delay, [app, with = std::move(with)] {
    app.runtime().spawn([app, with] { return check(app, with, false); });
  });
}

}  // namespace velmoa::updater

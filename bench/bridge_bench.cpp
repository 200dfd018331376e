// The bridge's round trip in the real web view: a page calls a trivial
// command of the application and a built-in command 3,000 times each, one
// after the other, from invoke() to the settled promise. Prints p50 and p99
// (of ten-call batches) and the mean. Needs a display:
//   scripts/with-virtual-desktop.sh build/bench/bridge_bench
#include <brotli/encode.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "config/app_config.h"
#include "host/gtk/gtk_backend.h"
#include "host/page/assets.h"
#include "host/page/builtins.h"
#include "commands/dispatcher.h"
#include "main/startup.h"
#include "support/page_script.h"
#include "host/gtk/gtk_panel_window.h"
#include "util/threads.h"

namespace {

using namespace velmoa;

// The bench's one page, stored as the asset table stores it.
const host::AssetTable& bench_table() {
  static std::vector<std::uint8_t> stored = [] {
    std::string page = "<!doctype html><title>bench</title>";
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(page.size()) + 64);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, page.size(), reinterpret_cast<const std::uint8_t*>(page.data()),
                          &size, out.data());
    out.resize(size);
    return out;
  }();
  static const host::AssetEntry entries[] = {{"/index.html", stored.data(), stored.size()}};
  static const host::AssetTable table(entries, "");
  return table;
}

// WebKit's clock has a 1 ms grain, so each sample times a batch of ten
// calls made one after the other and counts their mean.
constexpr const char* kLoop = R"(
  const batch = 10, samples = 300, times = [];
  const t_all = performance.now();
  for (let s = 0; s < samples; s++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await __VELMOA__.invoke(CMD, ARGS);
    times.push((performance.now() - t0) / batch);
  }
  const mean = (performance.now() - t_all) / (batch * samples);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return {p50: at(0.5), p99: at(0.99), mean};)";

std::string loop_for(const std::string& cmd, const std::string& args) {
  std::string s = kLoop;
  s.replace(s.find("CMD"), 3, cmd);
  s.replace(s.find("ARGS"), 4, args);
  return s;
}

}  // namespace

int main() {
  velmoa::mark_main_thread();  // the GTK loop runs on this thread
  if (!host::gtk::open_display()) {
    std::printf("bridge_bench needs a display: scripts/with-virtual-desktop.sh build/bench/bridge_bench\n");
    return 0;
  }
  auto backend = std::make_shared<host::gtk::GtkBackend>();
  auto table = std::make_shared<commands::CommandTable>();
  table->add_main("noop", [](commands::Args&) { return host::Answer::success(nullptr); });
  host::Builder b;
  main::startup::register_shared_values(b);
  b.builtin_handler(host::builtins::handler());
  b.invoke_handler(commands::handler(table));
  b.provide<platform::Windows>(backend->windows());
  host::AppContext context = config::app_config::build_context();
  context.assets = &bench_table();
  host::App app = std::move(b.build(std::move(context), backend).value());

  auto in_page = [&](const std::string& body) {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    app.run_on_main_thread(
        [&, p, body] { velmoa::testing::evaluate_in_page(app, "main", body, [p](Result<std::string> r) { p->set_value(r); }); });
    return f.get();
  };
  std::thread driver;
  host::Builder::run(app, [&](host::App& a, host::RunEvent ev) {
    if (ev != host::RunEvent::Ready) return;
    driver = std::thread([&, a] {
      for (int i = 0; i < 300; ++i) {
        auto r = in_page("return !!window.__VELMOA__ && document.readyState === 'complete'");
        if (r.ok() && r.value() == "true") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      (void)in_page(loop_for("'noop'", "{}"));  // warm-up
      for (auto [name, cmd] : {std::pair{"application command noop", "'noop'"}, {"built-in app:version", "'app:version'"}}) {
        auto r = in_page(loop_for(cmd, "{}"));
        if (!r.ok()) {
          std::printf("%s: failed: %s\n", name, r.error().c_str());
          continue;
        }
        Json j = Json::parse(r.value());
        std::printf("bridge round trip, %s (3000 calls, p of 10-call batches): p50 %.3f ms, p99 %.3f ms, mean %.3f ms\n", name,
                    j["p50"].get<double>(), j["p99"].get<double>(), j["mean"].get<double>());
      }
      a.exit(0);
    });
  });
  driver.join();
  return 0;
}

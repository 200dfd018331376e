// Figures for the companion link on loopback, each beside a plain TCP echo
// that exchanges the same messages (the physical floor):
//  - handshake: connect until "authed", p50 and p99;
//  - the same while one sender (127.0.0.2) keeps 64 hostile connections
//    open against the listener, the phone on 127.0.0.3, the echo measured
//    under the same load;
//  - "hrv_result" lines handled per second with 1 and 16 phones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../tests/unit/companion_attacker.h"
#include "../tests/unit/companion_phone.h"
#include "companion_sync/history.h"
#include "config/config.h"

namespace {

using namespace velmoa;
using testing::CompanionApp;
using testing::Phone;
using testing::authed;
using Clock = std::chrono::steady_clock;

// A home of its own for the whole run.
struct BenchHome {
  std::filesystem::path root;
  BenchHome() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets tmpl's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmoa-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    // Both variables are set before CompanionApp is built, because World declares home ahead of
    // app and so constructs it first.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~BenchHome() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// A line echo server on 127.0.0.1, on a runtime like the application's.
class EchoServer {
 public:
  // Binding to port 0 lets the kernel pick a free port, which port() reads back; rt_ is declared
  // before acceptor_ so the context exists when the acceptor is built.
  EchoServer() : rt_(4), acceptor_(rt_.context(), {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(rt_.context(), accept_loop(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each accepted socket gets its own strand, so its echo coroutine runs serialized while
      // connections proceed in parallel.
      auto strand = asio::make_strand(rt_.context());
      asio::ip::tcp::socket s(strand);
      asio::error_code ec;
      co_await acceptor_.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
      // A failed accept is skipped and the loop waits for the next connection.
      if (ec) continue;
      asio::co_spawn(strand, echo(std::move(s)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(asio::ip::tcp::socket s) {
    std::string buf;
    for (;;) {
      asio::error_code ec;
      // n counts up to and including the '\n'; buf may already hold bytes past it, so only those n
      // are erased and the rest wait for the next read.
      std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), '\n',
                                                      asio::redirect_error(asio::use_awaitable, ec));
      // Any read or write error, such as the peer closing, ends the coroutine and with it the
      // socket.
      if (ec) co_return;
      std::string line = buf.substr(0, n);
      buf.erase(0, n);
      co_await asio::async_write(s, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
  host::Runtime rt_;
  asio::ip::tcp::acceptor acceptor_;
};

struct World {
  BenchHome home;
  CompanionApp app;
  EchoServer echo;
  std::vector<std::vector<std::uint8_t>> keys;
  World() {
    unsetenv("HOSTNAME");
    // Sixteen keys are provisioned for phone-0 to phone-15, enough for the 16-phone run; keys[i]
    // belongs to "phone-" + i.
    for (int i = 0; i < 16; ++i) keys.push_back(app.provision("phone-" + std::to_string(i)));
    app.start();
    app.wait_running(10000);
  }
};

World& world() {
  // All benchmarks share this one World, built on first use before any timing starts, since each
  // benchmark calls world() ahead of its loop and times by hand.
  static World* w = new World();  // lives to the end of the process
  return *w;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Nearest rank at floor(p·(n−1)): with 300 samples, p 0.99 picks index 296 and p 0.5 index 149;
  // v is a copy, so the caller's order is kept.
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Our handshake times beside the echo's, in microseconds.
void report_handshakes(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& floor) {
  double total = 0;
  for (double v : ours) total += v;
  // Manual time is the sum of our handshakes in seconds; the ratio counters read above 1 when ours
  // are slower than the echo.
  state.SetIterationTime(total / 1e6);
  state.counters["p50_us"] = percentile(ours, 0.5);
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["echo_p50_us"] = percentile(floor, 0.5);
  state.counters["echo_p99_us"] = percentile(floor, 0.99);
  state.counters["ratio_p50"] = percentile(ours, 0.5) / percentile(floor, 0.5);
  state.counters["ratio_p99"] = percentile(ours, 0.99) / percentile(floor, 0.99);
}

const std::string kIdentify = R"({"type":"identify","protocol":2,"client_id":"phone-0","client_name":"Phone"})";
// The echo server checks nothing, so a fixed hmac of 64 'a' characters is enough to give the floor
// lines of the same length.
const std::string kAuth = R"({"type":"auth","hmac_hex":")" + std::string(64, 'a') + "\"}";

// The same exchange through the echo server, in microseconds each.
std::vector<double> echo_handshakes(World& w, int rounds, const std::string& source) {
  std::vector<double> floor;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    // Each round connects, then makes two send-and-read exchanges, as the handshake does, and the
    // Phone's close falls outside the measured span.
    Phone p(w.echo.port(), "127.0.0.1", source);
    p.send(kIdentify);
    p.read_line();
    p.send(kAuth);
    p.read_line();
    floor.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return floor;
}

void BM_Handshake(benchmark::State& state) {
  World& w = world();
  const std::uint16_t port = w.app.port();
  constexpr int kRounds = 300;
  for (auto _ : state) {
    std::vector<double> ours;
    for (int i = 0; i < kRounds; ++i) {
      auto t0 = Clock::now();
      Phone p(port);
      // A failed handshake marks an error but the rounds go on, and its time is still recorded.
      if (!authed(p.authenticate("phone-0", "Phone", w.keys[0]))) state.SkipWithError("not authed");
      ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::vector<double> floor = echo_handshakes(w, kRounds, "");
    report_handshakes(state, ours, floor);
  }
}
BENCHMARK(BM_Handshake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HandshakeUnderAttack(benchmark::State& state) {
  using testing::Attacker;
  World& w = world();
  const std::uint16_t port = w.app.port();
  constexpr int kRounds = 300;
  Attacker attack({"127.0.0.2", "127.0.0.1", port,
                   {Attacker::Slowloris, Attacker::Idle, Attacker::Garbage, Attacker::UnknownPhone,
                    Attacker::HalfClosed, Attacker::Slowloris, Attacker::Oversized},
                   64, 0, std::chrono::milliseconds(100)});
  // Timing starts only once all 64 hostile connections are open, so every round meets the full
  // load.
  testing::wait_until([&] { return attack.opened() >= 64; }, 10000);
  for (auto _ : state) {
    std::vector<double> ours;
    int ok = 0;
    const std::size_t opened_before = attack.opened();
    for (int i = 0; i < kRounds; ++i) {
      auto t0 = Clock::now();
      Phone p(port, "127.0.0.1", "127.0.0.3");
      // Under load a failed handshake is counted, not reported as an error, and its time still
      // goes into ours.
      if (authed(p.authenticate("phone-1", "Phone", w.keys[1]))) ++ok;
      ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // The hostile connections opened while our rounds ran.
    const std::size_t hostile = attack.opened() - opened_before;
    std::vector<double> floor = echo_handshakes(w, kRounds, "127.0.0.3");
    report_handshakes(state, ours, floor);
    state.counters["authed"] = ok;
    state.counters["rounds"] = kRounds;
    state.counters["hostile_opened"] = static_cast<double>(hostile);
  }
  attack.stop();
}
BENCHMARK(BM_HandshakeUnderAttack)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string hrv_line(int phone, int k) {
  return R"({"type":"hrv_result","session_id":"b)" + std::to_string(phone) + "-" + std::to_string(k) +
         R"(","phase":"post","rmssd_ms":48.5,"sdnn_ms":52.1,"sample_count":60,"snr_db":11.5,"status":"ok"})";
}

void BM_HrvResults(benchmark::State& state) {
  World& w = world();
  const int phones = static_cast<int>(state.range(0));
  // 480 splits evenly: 480 lines from one phone or 30 from each of 16.
  constexpr int kTotal = 480;  // the same count of lines for 1 and 16 phones
  const int each = kTotal / phones;
  for (auto _ : state) {
    // Each iteration starts with no history file, so every run merges into the same empty state.
    std::filesystem::remove(*config::app_data_dir() / companion_sync::history::kFileName);
    std::vector<std::unique_ptr<Phone>> ps;
    for (int i = 0; i < phones; ++i) {
      ps.push_back(std::make_unique<Phone>(w.app.port()));
      ps.back()->authenticate("phone-" + std::to_string(i), "Phone", w.keys[i]);
    }
    // Timing starts only after every phone is registered as a receiver.
    testing::wait_until([&] { return w.app.sync->tx.receiver_count() == static_cast<std::size_t>(phones); }, 10000);
    const std::size_t start_events = w.app.events();
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int i = 0; i < phones; ++i)
      ts.emplace_back([&, i] {
        for (int k = 0; k < each; ++k) ps[i]->send(hrv_line(i, k));
      });
    for (auto& t : ts) t.join();
    // The clock stops once the app has counted all 480 new events, not when the sends return.
    testing::wait_until([&] { return w.app.events() >= start_events + kTotal; }, 120000);
    double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    // Our phones are closed before the floor is measured, so the two do not overlap.
    ps.clear();

    // The floor: the same lines through an echo server, every echo read back.
    std::vector<std::unique_ptr<Phone>> es;
    for (int i = 0; i < phones; ++i) es.push_back(std::make_unique<Phone>(w.echo.port()));
    t0 = Clock::now();
    ts.clear();
    for (int i = 0; i < phones; ++i)
      ts.emplace_back([&, i] {
        for (int k = 0; k < each; ++k) es[i]->send(hrv_line(i, k));
        // Every line is read back, so the floor includes each line's full round trip.
        for (int k = 0; k < each; ++k) es[i]->read_line();
      });
    for (auto& t : ts) t.join();
    double floor = std::chrono::duration<double>(Clock::now() - t0).count();

    state.SetIterationTime(ours);
    state.counters["lines_per_s"] = kTotal / ours;
    state.counters["echo_lines_per_s"] = kTotal / floor;
    // Time ratio: ours 0.48 s (1000 lines/s) beside an echo of 0.048 s (10000 lines/s) gives 10.
    state.counters["ratio"] = (kTotal / floor) / (kTotal / ours);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_HrvResults)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The readings' file grows with every merge; this is the cost at the cap.
void BM_MergeIntoFullHistory(benchmark::State& state) {
  World& w = world();
  companion_sync::history::HrvHistory h;
  // The 1000 readings are written before timing; merges use ids "new-0", "new-1" and so on, which
  // never match "s0" to "s999".
  for (int i = 0; i < 1000; ++i)
    h.readings.push_back({"s" + std::to_string(i), "2026-01-01T00:00:00Z",
                          companion_sync::history::PhaseCapture{48.5, 52.1, 60, 11.5, "ok", "2026-01-01T00:00:00Z"},
                          std::nullopt});
  std::ofstream(*config::app_data_dir() / companion_sync::history::kFileName) << companion_sync::history::serialize(h);
  int k = 0;
  for (auto _ : state) {
    (void)w.app.stores().history->merge("new-" + std::to_string(k++), true,
                                        {48.5, 52.1, 60, 11.5, "ok", "2026-01-01T00:00:00Z"});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeIntoFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main; World is built lazily by the first benchmark that runs.
BENCHMARK_MAIN();

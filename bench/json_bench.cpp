// Settings round trip: what every preference read and write costs.
#include <benchmark/benchmark.h>

#include "config/config.h"

static void BM_SettingsParse(benchmark::State& state) {
  velmoa::config::VelmoaConfig c;
  c.onboarded = true;
  c.analytics_id = "3f8e1c2a-9b7d-4e6f-a1b2-c3d4e5f60718";
  std::string text = velmoa::config::serialize(c);
  for (auto _ : state) benchmark::DoNotOptimize(velmoa::config::parse(text));
}
BENCHMARK(BM_SettingsParse);

BENCHMARK_MAIN();

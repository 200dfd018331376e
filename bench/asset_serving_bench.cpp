// Serving the largest entry of an asset table of realistic size (about 18 MB
// stored, most of it one 26.7 MB PCM track): the time per request beside
// `brotli -d` of the same stream, as a ratio. Figures only.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/page/asset_serving.h"

namespace {

using namespace velmoa;

// Compresses at quality 5 with a 22-bit window in generic mode, and aborts the whole run on
// failure rather than timing an empty entry.
std::vector<std::uint8_t> compress(const std::string& bytes) {
  // The buffer is the encoder's worst-case bound plus 64 spare bytes; `size` goes in as that
  // capacity and comes back as the real compressed length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

// A WAVE file of 16-bit stereo 44.1 kHz: a soft chord under noise, which
// compresses about as badly as recorded ambience does.
std::string pcm_track(std::size_t data_bytes) {
  std::string s = "RIFF____WAVEfmt ";
  s.append("\x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0", 20);
  s += "data____";
  std::uint32_t seed = 12345;
  // Each pass writes one 2-byte sample, so an odd data_bytes is rounded down to even.
  for (std::size_t i = 0; i < data_bytes / 2; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // i / 2 gives both channels of a frame the same time t: samples 0 and 1 fall at t = 0, samples
    // 2 and 3 at 1/44100 s.
    double t = static_cast<double>(i / 2) / 44100.0;
    // The noise term is (seed >> 20) in 0..4095, shifted to -2048..2047 and scaled by 0.08, about
    // ±164; with the two tones (at most 240) |v| stays near 404, far inside int16.
    double v = 150 * std::sin(2 * M_PI * 220 * t) + 90 * std::sin(2 * M_PI * 330 * t) +
               static_cast<double>(static_cast<int>(seed >> 20) - 2048) * 0.08;
    auto sample = static_cast<std::int16_t>(v);
    // Low byte first, so each sample is stored little-endian.
    s.push_back(static_cast<char>(sample & 0xff));
    s.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  return s;
}

// stored owns the compressed bytes; entries and table only point into keys and stored, so both
// must outlive them.
struct Table {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> stored;
  std::vector<host::AssetEntry> entries;
  std::unique_ptr<host::AssetTable> table;
  std::filesystem::path largest_file;
  std::size_t stored_total = 0;
};

// Built once on the first call; main calls it before any benchmark so the 26.7 MB compression and
// the printout stay outside the timed loops.
Table& table() {
  static Table t = [] {
    Table t;
    auto add = [&](std::string key, const std::string& bytes) {
      t.keys.push_back(std::move(key));
      t.stored.push_back(compress(bytes));
      t.stored_total += t.stored.back().size();
    };
    // Added first on purpose: stored[0] is the entry written to disk and reported as the largest.
    add("/audio/forest.wav", pcm_track(26734712));
    add("/index.html", "<!doctype html><html><head></head><body><div id=root></div></body></html>");
    add("/assets/index.js", std::string(213668, 'x'));
    // entries is filled only after every add, once keys and stored have stopped growing, since
    // each entry takes keys[i] and a pointer into stored[i].
    for (std::size_t i = 0; i < t.keys.size(); ++i)
      t.entries.push_back({t.keys[i], t.stored[i].data(), t.stored[i].size()});
    t.table = std::make_unique<host::AssetTable>(std::span<const host::AssetEntry>(t.entries), "");
    // The stored stream itself goes to disk so `brotli -d` decompresses exactly the bytes that
    // serve() handles.
    t.largest_file = std::filesystem::temp_directory_path() / "velmoa-bench-forest.wav.br";
    std::ofstream(t.largest_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(t.stored[0].data()), static_cast<std::streamsize>(t.stored[0].size()));
    std::printf("table: %zu entries, %.1f MB stored; largest %.1f MB stored, served %.1f MB\n", t.keys.size(),
                static_cast<double>(t.stored_total) / 1e6, static_cast<double>(t.stored[0].size()) / 1e6, 26734756 / 1e6);
    return t;
  }();
  return t;
}

// Set only when the matching benchmark runs; a 0 left by a filtered-out benchmark suppresses
// main's ratio line.
double g_serve_ns = 0, g_cli_ns = 0;

void BM_ServeLargest(benchmark::State& state) {
  auto& t = table();
  // The whole loop is timed with steady_clock so the figure can be set beside the command line's;
  // per request it is elapsed time over iterations.
  auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = host::assets::serve(*t.table, "/audio/forest.wav");
    if (!served) state.SkipWithError("not served");
    // Only the last body size is kept; with every iteration serving the same entry, size times
    // iterations gives the throughput.
    bytes = served->body.size();
    benchmark::DoNotOptimize(served->body.data());
  }
  g_serve_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ServeLargest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_BrotliCommandLine(benchmark::State& state) {
  auto& t = table();
  // Output goes to /dev/null and the call goes through the shell, so each timing includes starting
  // the shell and the brotli process as well as decompressing.
  std::string cmd = "brotli -d -c '" + t.largest_file.string() + "' > /dev/null";
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Any nonzero exit, including a missing brotli tool, marks the benchmark as failed.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("brotli -d failed (is the brotli tool installed?)");
  }
  g_cli_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
             static_cast<double>(state.iterations());
}
BENCHMARK(BM_BrotliCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  table();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_serve_ns > 0 && g_cli_ns > 0)
    std::printf("serving the largest entry: %.1f ms per request; brotli -d: %.1f ms; ratio %.2f\n", g_serve_ns / 1e6,
                g_cli_ns / 1e6, g_serve_ns / g_cli_ns);
  // table() returns the already built static here, so nothing is compressed again; set
  // VELMOA_KEEP_BENCH_FILE to keep the file for inspection.
  if (!std::getenv("VELMOA_KEEP_BENCH_FILE")) std::filesystem::remove(table().largest_file);
  return 0;
}

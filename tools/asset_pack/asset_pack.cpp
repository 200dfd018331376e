// Turns the pages' build output into the program's compiled-in asset table.
//
//   velmoa_asset_pack --dist DIR --cache DIR --cpp FILE --asm FILE
//                     [--report FILE] [--quality Q] [--jobs N]
//
// Every file below DIR becomes one entry, keyed by its path with a leading
// "/", stored as one Brotli stream with a 4 MiB window. The compressed bytes
// go into the cache directory under a name derived from the file's content
// and the compression settings, so an unchanged file is never compressed
// again; the assembler file pulls them into the program with .incbin, and the
// C++ file holds the entry table and the page script's hash. Outputs are
// rewritten only when their text changes, so an unchanged table compiles
// nothing.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/hex.h"
#include "util/sodium.h"

namespace fs = std::filesystem;

namespace {

// 1 << 22 = 4,194,304 bytes. The value is part of each cache name, so changing it makes every file
// compress again.
constexpr int kWindowBits = 22;

// Filled by parse. jobs 0 means the hardware thread count is used.
struct Options {
  fs::path dist, cache, cpp, asm_file, report;
  int quality = BROTLI_MAX_QUALITY;
  unsigned jobs = 0;
};

// One file of the pages. size is its raw length; stored is the length of its cached Brotli stream.
struct Entry {
  std::string key;
  fs::path source;
  std::string digest;  // of content and settings: names the cached stream
  std::uintmax_t size = 0;
  std::uintmax_t stored = 0;
  bool compressed_now = false;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "velmoa_asset_pack: " << message << std::endl;
  // _Exit ends the process without unwinding, so a failure inside a worker thread stops at once
  // instead of needing the others joined. std::endl has already flushed the message.
  std::_Exit(1);  // also from a compressing thread: end at once
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` to `p` unless it already holds exactly that.
void write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  // The size is compared before reading, so most changed files are noticed without a read. The
  // error_code keeps a missing file from throwing.
  if (fs::exists(p, ec) && fs::file_size(p, ec) == text.size() && read_file(p) == text) return;
  fs::create_directories(p.parent_path());
  // Writing beside the target and then renaming over it means the build never sees a half-written
  // output, since a POSIX rename replaces the old file in one step.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, p, ec);
  if (ec) fail("cannot replace " + p.string() + ": " + ec.message());
}

std::string hex(const unsigned char* data, std::size_t n) { return velmoa::util::hex::encode({data, n}); }

// BLAKE2b (libsodium's generichash) over a settings line and then the content, giving 32 bytes as
// 64 hex digits. At quality 11 the line reads "brotli <encoder version> q11 w22\n", so a new
// encoder version or quality yields new names and forces recompression.
std::string digest_of(const std::string& content, int quality) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  const std::string settings = "brotli " + std::to_string(BrotliEncoderVersion()) + " q" + std::to_string(quality) +
                               " w" + std::to_string(kWindowBits) + "\n";
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(settings.data()), settings.size());
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  unsigned char out[32];
  crypto_generichash_final(&st, out, sizeof out);
  return hex(out, sizeof out);
}

// The SHA-256 of the script is base64-encoded with the original alphabet and padding, then wrapped
// as 'sha256-...' including the single quotes, the form of a Content-Security-Policy hash source.
// 32 bytes give 44 characters; the buffer size also counts the terminating NUL.
std::string sha256_source_expression(const std::string& content) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, h, sizeof h, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// A C++ string literal for any bytes.
std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// A quoted file name for the assembler.
std::string asm_string(const std::string& s) {
  std::string out = "\"";
  // Only quote and backslash are escaped. A line break would end the directive, so a path
  // containing one stops the build.
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') fail("a path with a line break cannot be embedded: " + s);
    out += c;
  }
  return out + "\"";
}

std::string key_for(const fs::path& dist, const fs::path& file) {
  // The relative path uses '/' separators, so dist/assets/app.js gives "/assets/app.js". An empty
  // result or one starting with ".." would give a key outside the pages and stops the build.
  std::string rel = fs::relative(file, dist).generic_string();
  if (rel.empty() || rel.rfind("..", 0) == 0) fail("file outside the pages: " + file.string());
  return "/" + rel;
}

void compress_into_cache(Entry& e, int quality, const fs::path& cache) {
  const std::string input = read_file(e.source);
  // The buffer has room beyond the encoder's bound. out_size goes in as the buffer size and comes
  // back as the compressed length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 1024);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &out_size, out.data())) {
    fail("brotli could not compress " + e.source.string());
  }
  const fs::path target = cache / (e.digest + ".br");
  fs::path tmp = target;
  // The thread-id suffix keeps temporary names apart when two entries with identical content share
  // a digest and two workers compress them at once. Both renames then put the same bytes under the
  // same name.
  tmp += ".tmp" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out_size));
    if (!f) fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) fail("cannot store " + target.string() + ": " + ec.message());
  e.compressed_now = true;
}

// The page's one module script, as index.html names it.
std::optional<std::string> page_script_key(const fs::path& dist) {
  // Without index.html there is no script; main already requires /index.html among the entries.
  const fs::path index = dist / "index.html";
  if (!fs::exists(index)) return std::nullopt;
  const std::string html = read_file(index);
  std::size_t at = 0;
  // Each "<script" tag is read up to its first '>', and the first tag with both type="module" and
  // src="..." wins. Its src value is returned as written, so <script type="module"
  // src="/assets/index.js"> gives "/assets/index.js". Such a value matches a key only when it
  // starts with "/".
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = html.substr(at, end - at);
    const std::size_t src = tag.find("src=\"");
    if (tag.find("type=\"module\"") != std::string::npos && src != std::string::npos) {
      // src + 5 skips the five characters of src=" to reach the value.
      const std::size_t q = tag.find('"', src + 5);
      if (q != std::string::npos) return tag.substr(src + 5, q - src - 5);
    }
    at = end;
  }
  return std::nullopt;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // value() consumes the next argument and advances i, so a flag's value is never read as a flag
    // itself.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--dist") o.dist = value();
    else if (a == "--cache") o.cache = value();
    else if (a == "--cpp") o.cpp = value();
    else if (a == "--asm") o.asm_file = value();
    else if (a == "--report") o.report = value();
    else if (a == "--quality") o.quality = std::atoi(value().c_str());
    else if (a == "--jobs") o.jobs = static_cast<unsigned>(std::atoi(value().c_str()));
    else fail("unknown argument " + a);
  }
  if (o.dist.empty() || o.cache.empty() || o.cpp.empty() || o.asm_file.empty()) {
    fail("usage: velmoa_asset_pack --dist DIR --cache DIR --cpp FILE --asm FILE [--report FILE] [--quality Q] [--jobs N]");
  }
  if (o.quality < BROTLI_MIN_QUALITY || o.quality > BROTLI_MAX_QUALITY) fail("quality must be 0 to 11");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (!velmoa::util::sodium::start()) fail("libsodium failed to start");
  const Options opt = parse(argc, argv);
  std::error_code ec;
  // weakly_canonical gives an absolute, normalized path, so key_for compares paths of the same
  // form that the iterator produces.
  const fs::path dist = fs::weakly_canonical(opt.dist, ec);
  if (ec || !fs::is_directory(dist)) fail("no pages at " + opt.dist.string());
  // The cache folder is created first because canonical fails on a path that does not exist.
  fs::create_directories(opt.cache);
  const fs::path cache = fs::canonical(opt.cache);

  std::vector<Entry> entries;
  for (const auto& it : fs::recursive_directory_iterator(dist)) {
    if (!it.is_regular_file()) continue;
    Entry e;
    e.source = it.path();
    e.key = key_for(dist, it.path());
    entries.push_back(std::move(e));
  }
  // Sorting by key fixes the order, and with it the symbol numbers and both outputs, whatever
  // order the directory iteration gives. Unchanged pages therefore give identical text.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  if (entries.empty()) fail("the pages at " + dist.string() + " hold no files");
  if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.key == "/index.html"; })) {
    fail("the pages have no /index.html");
  }

  // Which entries need compressing: those whose stream is not cached yet.
  std::vector<Entry*> todo;
  // Each file is read here to be hashed, and read again if it is compressed.
  for (auto& e : entries) {
    const std::string content = read_file(e.source);
    e.size = content.size();
    e.digest = digest_of(content, opt.quality);
    // A stream is reused whenever a file with its name already exists in the cache.
    if (!fs::exists(cache / (e.digest + ".br"))) todo.push_back(&e);
  }
  // Largest first, so that the longest job starts at once.
  std::sort(todo.begin(), todo.end(), [](const Entry* a, const Entry* b) { return a->size > b->size; });
  // The worker count is the requested or hardware count, capped by the number of files to
  // compress: 8 threads and 3 files give 3 workers. hardware_concurrency may return 0, and an
  // empty list gives 0, so max raises the count to 1. The loop below still starts no worker for an
  // empty list.
  const unsigned jobs = std::max(1u, std::min<unsigned>(opt.jobs ? opt.jobs : std::thread::hardware_concurrency(),
                                                        static_cast<unsigned>(todo.size())));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs && !todo.empty(); ++j) {
    workers.emplace_back([&] {
      // fetch_add hands each index to exactly one worker, and a worker stops once the counter
      // passes the end.
      for (std::size_t i; (i = next.fetch_add(1)) < todo.size();) compress_into_cache(*todo[i], opt.quality, cache);
    });
  }
  for (auto& w : workers) w.join();

  std::set<std::string> used;
  for (auto& e : entries) {
    // stored is the cached stream's size, the length used by both the table and the .size
    // directive.
    e.stored = fs::file_size(cache / (e.digest + ".br"));
    used.insert(e.digest + ".br");
  }
  // Streams of files that no longer exist are dropped.
  for (const auto& it : fs::directory_iterator(cache)) {
    // Every other regular file in the cache is removed, including leftover temporary files.
    // Removal errors are absorbed by ec.
    if (it.is_regular_file() && !used.count(it.path().filename().string())) fs::remove(it.path(), ec);
  }

  const std::optional<std::string> script = page_script_key(dist);
  if (!script) fail("index.html names no module script");
  const auto script_entry =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == *script; });
  // The script must be one of the packed files, because its hash is taken from that file's source.
  if (script_entry == entries.end()) fail("index.html names " + *script + ", which is not among the pages");
  const std::string script_hash = sha256_source_expression(read_file(script_entry->source));

  std::ostringstream s;
  s << "/* Generated by velmoa_asset_pack from the pages' build output. */\n";
  // The "a" flag makes the section allocatable, with no write or execute flag.
  s << "\t.section .rodata.velmoa_assets,\"a\"\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each stream is aligned to 16 bytes and marked hidden, so the symbol links across objects but
    // is not exported from the final binary. Names use the sorted index i, matching the C++ table
    // below.
    s << "\t.balign 16\n\t.globl velmoa_asset_" << i << "\n\t.hidden velmoa_asset_" << i << "\n";
    s << "\t.type velmoa_asset_" << i << ", @object\n";
    // .incbin copies the cached stream's bytes verbatim at assembly time, using its absolute path.
    s << "velmoa_asset_" << i << ":\n\t.incbin " << asm_string((cache / (entries[i].digest + ".br")).string()) << "\n";
    s << "\t.size velmoa_asset_" << i << ", " << entries[i].stored << "\n";
  }
  // Marks the stack as non-executable for the linker, which may otherwise assume an assembler
  // object needs an executable stack.
  s << "\t.section .note.GNU-stack,\"\",@progbits\n";

  std::ostringstream c;
  c << "// Generated by velmoa_asset_pack from the pages' build output.\n";
  c << "#include <cstdint>\n\n#include \"host/page/assets.h\"\n\n";
  c << "extern \"C\" {\n";
  // extern "C" keeps the declared names unmangled, so they match the assembler's labels.
  for (std::size_t i = 0; i < entries.size(); ++i) c << "extern const std::uint8_t velmoa_asset_" << i << "[];\n";
  c << "}\n\nnamespace velmoa::host {\nnamespace {\n\n";
  c << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each row holds the key, the stream's start and the stream's length. The trailing comment
    // notes the raw size and the first 16 hex digits of the digest.
    c << "    {" << cpp_literal(entries[i].key) << ", velmoa_asset_" << i << ", " << entries[i].stored << "u},"
      << "  // " << entries[i].size << " bytes, content " << entries[i].digest.substr(0, 16) << "\n";
  }
  c << "};\n\n}  // namespace\n\n";
  c << "const AssetTable& embedded_assets() {\n";
  c << "  static const AssetTable table(kEntries, " << cpp_literal(script_hash) << ");\n";
  c << "  return table;\n}\n\n}  // namespace velmoa::host\n";

  write_if_changed(opt.asm_file, s.str());
  write_if_changed(opt.cpp, c.str());

  if (!opt.report.empty()) {
    std::ostringstream r;
    r << "key\tsize\tstored\n";
    // Tab-separated, one line per entry after the header.
    for (const auto& e : entries) r << e.key << "\t" << e.size << "\t" << e.stored << "\n";
    write_if_changed(opt.report, r.str());
  }

  std::uintmax_t stored_total = 0;
  for (const auto& e : entries) stored_total += e.stored;
  // "compressed" counts the files that had no cached stream at the start; "reused" counts the
  // rest.
  std::cout << "asset table: " << entries.size() << " entries, " << stored_total << " bytes stored, " << todo.size()
            << " compressed, " << entries.size() - todo.size() << " reused\n";
  return 0;
}

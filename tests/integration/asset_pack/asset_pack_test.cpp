/*
 * Runs the asset packer executable named by VELMOA_ASSET_PACK on a temporary dist folder holding a
 * page, its script and a binary file. It reads the generated C++ and assembly back to find each
 * stored stream, then Brotli-decompresses that stream and compares it with its source file. The
 * fixture makes the folder for each test and removes it afterwards. pack captures stdout and
 * stderr together along with the exit status. The tests check that reruns reuse cached streams,
 * that only a changed file is compressed again, and that a page without its document or referenced
 * script is refused.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct PackRun {
  int status;
  std::string output;
};

class AssetPack : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the Xs in place, so each test gets its own folder, and root_ takes the
    // resulting name.
    char tmpl[] = "/tmp/velmoa-asset-pack-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The page names its script by path; the second test relies on the packer checking that the
    // script exists.
    write("dist/index.html", R"(<!doctype html><script type="module" crossorigin src="/assets/app-AbCd1234.js"></script>)");
    write("dist/assets/app-AbCd1234.js", std::string(5000, 'x') + "console.log('hi')");
    std::string bin;
    // These 70000 bytes come from a fixed formula, so every run writes the same file.
    for (int i = 0; i < 70000; ++i) bin += static_cast<char>((i * 7919) % 251);
    write("dist/audio/track.wav", bin);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  PackRun pack() {
    const std::string cmd = std::string(VELMOA_ASSET_PACK) + " --quality 5 --dist " + (root_ / "dist").string() +
                            " --cache " + (root_ / "cache").string() + " --cpp " + (root_ / "out/assets.cpp").string() +
                            " --asm " + (root_ / "out/assets.S").string() + " --report " +
                            (root_ / "out/report.tsv").string() + " 2>&1";
    PackRun r{0, ""};
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p)) r.output += buf.data();
    // pclose gives the wait status, which is zero only for a normal exit with code 0.
    r.status = pclose(p);
    return r;
  }

  // key -> stored stream, read back through the generated files.
  std::map<std::string, std::string> table() {
    const std::string cpp = read(root_ / "out/assets.cpp");
    const std::string s = read(root_ / "out/assets.S");
    std::map<std::string, std::string> out;
    // Each C++ table entry reads {"key", velmoa_asset_N, SIZEu}. N links the entry to its assembly
    // label, and SIZE must equal the stored file's length.
    const std::regex entry(R"re(\{"([^"]+)", velmoa_asset_(\d+), (\d+)u\})re");
    for (std::sregex_iterator it(cpp.begin(), cpp.end(), entry), end; it != end; ++it) {
      // In the assembly, label N is followed by an .incbin naming the file whose bytes are the
      // stored stream.
      const std::regex inc("velmoa_asset_" + (*it)[2].str() + ":\\n\\t\\.incbin \"([^\"]+)\"");
      std::smatch m;
      EXPECT_TRUE(std::regex_search(s, m, inc));
      const std::string stored = read(m[1].str());
      EXPECT_EQ(stored.size(), std::stoul((*it)[3].str()));
      out[(*it)[1].str()] = stored;
    }
    return out;
  }

  static std::string inflate(const std::string& stored, std::size_t size) {
    // The buffer has 16 bytes of room beyond the expected size. n goes in as that capacity and
    // comes back as the decoded length, so a mismatch shows in the comparison.
    std::string out(size + 16, '\0');
    std::size_t n = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()), &n,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(n);
    return out;
  }

  std::size_t cached_streams() {
    std::size_t n = 0;
    // Counts only .br files, so a stale stream left in the cache would push the count above the
    // number of entries.
    for (const auto& it : fs::directory_iterator(root_ / "cache")) n += it.path().extension() == ".br";
    return n;
  }

  fs::path root_;
};

TEST_F(AssetPack, StoresEveryFileAndCompressesOnlyWhatChanged) {
  PackRun first = pack();
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("3 entries"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("3 compressed, 0 reused"), std::string::npos) << first.output;
  auto t = table();
  ASSERT_EQ(t.size(), 3u);
  // Keys are dist paths with a leading slash; substr(1) drops the slash to find the source file.
  for (const char* k : {"/index.html", "/assets/app-AbCd1234.js", "/audio/track.wav"}) {
    ASSERT_TRUE(t.count(k)) << k;
    const std::string original = read(root_ / "dist" / std::string(k).substr(1));
    EXPECT_TRUE(inflate(t[k], original.size()) == original) << k;
  }
  const std::string cpp_before = read(root_ / "out/assets.cpp");
  // The write time is kept so the second run can be checked for leaving assets.cpp untouched.
  const auto cpp_time = fs::last_write_time(root_ / "out/assets.cpp");

  PackRun again = pack();
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("0 compressed, 3 reused"), std::string::npos) << again.output;
  EXPECT_EQ(fs::last_write_time(root_ / "out/assets.cpp"), cpp_time);  // nothing to recompile

  // Changing one file's content should recompress only that entry and drop its old cached stream.
  write("dist/audio/track.wav", "a different track");
  PackRun changed = pack();
  ASSERT_EQ(changed.status, 0) << changed.output;
  EXPECT_NE(changed.output.find("1 compressed, 2 reused"), std::string::npos) << changed.output;
  t = table();
  // 64 bytes of expected size leave room for the new 17-byte content.
  EXPECT_EQ(inflate(t["/audio/track.wav"], 64), "a different track");
  EXPECT_NE(read(root_ / "out/assets.cpp"), cpp_before);
  EXPECT_EQ(cached_streams(), 3u);  // the old track's stream is gone

  // The page script's hash travels with the table.
  EXPECT_TRUE(std::regex_search(read(root_ / "out/assets.cpp"), std::regex(R"re(AssetTable table\(kEntries, "'sha256-[A-Za-z0-9+/]{43}='"\))re")));
}

TEST_F(AssetPack, RefusesPagesWithoutTheirDocumentOrScript) {
  // A missing document alone makes the packer fail, even though the script is still there.
  fs::remove(root_ / "dist/index.html");
  PackRun r = pack();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("no /index.html"), std::string::npos) << r.output;

  write("dist/index.html", R"(<script type="module" src="/assets/missing.js"></script>)");
  r = pack();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("/assets/missing.js, which is not among the pages"), std::string::npos) << r.output;
  // The refused runs leave no generated C++, because SetUp gave this test a fresh folder and no
  // pack here succeeded.
  EXPECT_FALSE(fs::exists(root_ / "out/assets.cpp"));
}

}  // namespace

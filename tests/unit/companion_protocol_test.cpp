/*
 * Checks the companion link's wire format in both directions. Desktop messages must encode to
 * exact compact JSON lines, and phone lines must decode by strict rules. Decoded messages are
 * compared through their debug() text, so the debug rendering of strings, doubles and optionals is
 * pinned down alongside them. Unicode-aware trimming is checked separately. The LineReader runs
 * over a real loopback socket pair on its own io_context, checking how it frames lines and
 * enforces the length bound and UTF-8 validity.
 */
#include <gtest/gtest.h>

#include <thread>

#include "companion_sync/protocol.h"
#include "companion_sync/text.h"
#include "util/utf8.h"

namespace velmoa::companion_sync {
namespace {

using namespace protocol;

// Unwraps encode_line's result with value(), so every expected string below must include the
// newline that ends each line.
std::string line_of(const ServerMessage& m) { return encode_line(m).value(); }

TEST(CompanionWire, DesktopMessagesAreCompactLinesWithTypeFirst) {
  EXPECT_EQ(line_of(Authed{}), "{\"type\":\"authed\"}\n");
  // 18 bytes are the 17 characters of {"type":"authed"} plus the newline, so no spaces or padding
  // are added.
  EXPECT_EQ(line_of(Authed{}).size(), 18u);
  std::string challenge = line_of(Challenge{std::string(32, 'a')});
  // 68 bytes break down as 20 for {"type":"challenge", plus 12 for "nonce_hex": plus 34 for the
  // quoted 32-character nonce, plus the closing brace and the newline.
  EXPECT_EQ(challenge.size(), 68u);
  EXPECT_EQ(line_of(Hello{"id-1", "Desk \"A\" é"}),
            "{\"type\":\"hello\",\"protocol\":2,\"server_id\":\"id-1\",\"server_name\":\"Desk \\\"A\\\" é\"}\n");
  EXPECT_EQ(line_of(AuthFailed{"bad hmac"}), "{\"type\":\"auth_failed\",\"reason\":\"bad hmac\"}\n");
  EXPECT_EQ(line_of(RequestMeasurement{"s1", "pre", "Box"}),
            "{\"type\":\"request_measurement\",\"session_id\":\"s1\",\"phase\":\"pre\",\"technique_name\":\"Box\"}\n");
}

// A case whose debug text starts with "ERR" only needs the error to begin with that text, so a
// bare "ERR" accepts any failure.
struct DecodeCase {
  const char* line;
  const char* debug;  // the decoded message, or "ERR" and a piece of the error
};

TEST(CompanionWire, PhoneLinesDecodeByTheirRules) {
  // The rules, case by case. Unknown keys are ignored and key order is free. A missing optional
  // number and a null one both give None. Integers fill double fields and print as 42.0. Arrays
  // are positional and must have every field, including the optional pairing_id. protocol is an
  // unsigned 32-bit value, so 4294967295 passes while -1 and 4294967296 fail. Integer fields
  // refuse strings and floats, even 2.0. The type tag is case-sensitive. Duplicate keys, a null
  // for a required string, and trailing text after the object all fail.
  const DecodeCase cases[] = {
      {R"({"type":"auth","hmac_hex":"ab","extra":1})", R"(Auth { hmac_hex: "ab" })"},
      {R"({"hmac_hex":"ab","type":"auth"})", R"(Auth { hmac_hex: "ab" })"},
      {R"({"type":"hrv_result","session_id":"s","phase":"pre","sample_count":60,"status":"ok"})",
       R"(HrvResult { session_id: "s", phase: "pre", rmssd_ms: None, sdnn_ms: None, sample_count: 60, snr_db: None, status: "ok" })"},
      {R"({"type":"hrv_result","session_id":"s","phase":"pre","rmssd_ms":null,"sample_count":60,"status":"ok"})",
       R"(HrvResult { session_id: "s", phase: "pre", rmssd_ms: None, sdnn_ms: None, sample_count: 60, snr_db: None, status: "ok" })"},
      {R"({"type":"hrv_result","session_id":"s","phase":"during","rmssd_ms":42,"sdnn_ms":0.00001,"sample_count":0,"snr_db":-3.5,"status":"x"})",
       R"(HrvResult { session_id: "s", phase: "during", rmssd_ms: Some(42.0), sdnn_ms: Some(1e-5), sample_count: 0, snr_db: Some(-3.5), status: "x" })"},
      {R"({"type":"identify","protocol":2,"client_id":"a","client_name":"b"})",
       R"(Identify { protocol: 2, client_id: "a", client_name: "b", pairing_id: None })"},
      {R"({"type":"identify","protocol":4294967295,"client_id":"a","client_name":"b","pairing_id":""})",
       R"(Identify { protocol: 4294967295, client_id: "a", client_name: "b", pairing_id: Some("") })"},
      {R"(["auth","ab"])", R"(Auth { hmac_hex: "ab" })"},
      {R"(["identify",2,"a","b",null])", R"(Identify { protocol: 2, client_id: "a", client_name: "b", pairing_id: None })"},
      {R"(["identify",2,"a","b"])", "ERR invalid length"},
      {R"(["auth","ab","cd"])", "ERR invalid length"},
      {R"({"type":"identify","protocol":"2","client_id":"a","client_name":"b"})", "ERR invalid type: string"},
      {R"({"type":"identify","protocol":2.0,"client_id":"a","client_name":"b"})", "ERR invalid type: floating point"},
      {R"({"type":"identify","protocol":-1,"client_id":"a","client_name":"b"})", "ERR invalid value"},
      {R"({"type":"identify","protocol":4294967296,"client_id":"a","client_name":"b"})", "ERR invalid value"},
      {R"({"type":"identify","protocol":2,"client_id":"a"})", "ERR missing field `client_name`"},
      {R"({"type":"Identify","protocol":2,"client_id":"a","client_name":"b"})", "ERR unknown variant"},
      {R"({"type":"auth","hmac_hex":"ab","hmac_hex":"cd"})", "ERR duplicate field `hmac_hex`"},
      {R"({"type":"auth","hmac_hex":null})", "ERR invalid type: null"},
      {R"({"type":"hrv_result","session_id":"s","phase":"pre","sample_count":1.5,"status":"ok"})",
       "ERR invalid type: floating point"},
      {R"({"hmac_hex":"ab"})", "ERR missing field `type`"},
      {R"("auth")", "ERR invalid type"},
      {R"({"type":"auth","hmac_hex":"ab"} {})", "ERR"},
      {"", "ERR"},
      {"not json", "ERR"},
  };
  for (const auto& c : cases) {
    auto m = decode(c.line);
    // A success is rendered through debug() and compared whole. A failure becomes "ERR " plus the
    // decoder's own message.
    std::string got = m.ok() ? debug(m.value()) : "ERR " + m.error();
    // rfind with position 0 can only match at index 0, which makes this a starts-with test.
    if (std::string(c.debug).rfind("ERR", 0) == 0)
      EXPECT_EQ(got.rfind(c.debug, 0), 0u) << c.line << " gave " << got;
    else
      EXPECT_EQ(got, c.debug) << c.line;
  }
  // A CR LF line decodes like one without the carriage return, once trimmed.
  EXPECT_TRUE(decode(util::utf8::trim_unicode_space("{\"type\":\"auth\",\"hmac_hex\":\"ab\"}\r\n")).ok());
}

TEST(CompanionWire, DebugRenderingOfTextsAndNumbers) {
  struct F {
    double v;
    const char* text;
  };
  // debug_f64 always shows a fraction or an exponent, so 42 prints as 42.0. 1e16 switches to
  // exponent form, while 9999999999999998, just below it, stays positional with ".0". Small values
  // behave alike: 1e-5 takes an exponent but 0.0001 does not. The sign of negative zero is kept.
  const F floats[] = {{42, "42.0"},        {42.5, "42.5"},    {0.1, "0.1"},     {1e-5, "1e-5"},
                      {0.0001, "0.0001"},  {1e16, "1e16"},    {1.5e16, "1.5e16"}, {9999999999999998, "9999999999999998.0"},
                      {-0.0, "-0.0"},      {0, "0.0"},        {123456.789, "123456.789"}, {-2.25e-7, "-2.25e-7"}};
  for (const auto& f : floats) EXPECT_EQ(text::debug_f64(f.v), f.text) << f.text;
  EXPECT_EQ(text::debug_str("a\"b\\c\nd\te\r\x01 é"), "\"a\\\"b\\\\c\\nd\\te\\r\\u{1} é\"");
  EXPECT_EQ(text::debug_opt(std::optional<double>()), "None");
  EXPECT_EQ(text::debug_opt(std::optional<double>(54.5)), "Some(54.5)");
}

TEST(CompanionWire, TrimTakesUnicodeWhiteSpace) {
  // Whitespace is removed from both ends only, so the inner space of "x y" survives. The CR LF
  // pair counts as whitespace.
  EXPECT_EQ(util::utf8::trim_unicode_space(" \t x y\r\n"), "x y");
  EXPECT_EQ(util::utf8::trim_unicode_space("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // no-break space, ideographic space, line separator
  // A string of nothing but spaces trims to empty rather than failing.
  EXPECT_EQ(util::utf8::trim_unicode_space("   "), "");
  // A multi-byte letter with no space in it must come back byte for byte, so trimming works on
  // whole characters, not single bytes.
  EXPECT_EQ(util::utf8::trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
}

// A connected pair of loopback sockets on an io_context of the test's own.
struct SocketPair {
  // io is declared first, so it is built before the sockets that use it and destroyed after them.
  asio::io_context io;
  asio::ip::tcp::socket desktop{io}, phone{io};
  SocketPair() {
    // Port 0 lets the system pick a free loopback port. The synchronous connect completes against
    // the listen backlog, so the following accept needs no second thread.
    asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    phone.connect(acc.local_endpoint());
    acc.accept(desktop);
  }
  // Spawns one reading coroutine and runs io until it finishes. That coroutine is the only work on
  // this io_context, so run() returns exactly when reading stops, at a clean end of stream or at
  // the first error.
  std::vector<std::string> read_all(std::size_t max_line = kMaxLineBytes) {
    std::vector<std::string> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          LineReader r(desktop, max_line);
          for (;;) {
            auto l = co_await r.read_line();
            // An error is recorded with an "ERR " prefix and ends the reading, so nothing after a
            // refused line is ever seen.
            if (!l.ok()) {
              out.push_back("ERR " + l.error());
              co_return;
            }
            // A successful result holding no line marks the end of the stream after the peer's
            // shutdown.
            if (!l.value()) co_return;
            out.push_back(*l.value());
          }
        },
        asio::detached);
    io.run();
    return out;
  }
};

TEST(CompanionWire, LineReaderFramesBoundsAndChecksLines) {
  {
    SocketPair p;
    asio::write(p.phone, asio::buffer(std::string("a\r\nb\n\nlast")));
    p.phone.shutdown(asio::ip::tcp::socket::shutdown_send);
    // Lines come back with their terminators, including the CR of "a\r\n". An empty line is
    // returned as "\n", and trailing bytes without a newline are returned once the stream ends.
    EXPECT_EQ(p.read_all(), (std::vector<std::string>{"a\r\n", "b\n", "\n", "last"}));
  }
  {
    SocketPair p;
    std::string big(100, 'x');
    asio::write(p.phone, asio::buffer("ok\n" + big + "\n"));
    p.phone.shutdown(asio::ip::tcp::socket::shutdown_send);
    // With a 64-byte bound, the 100-byte line fails after "ok\n" has been delivered. The error
    // names the bound in use.
    EXPECT_EQ(p.read_all(64), (std::vector<std::string>{"ok\n", "ERR line longer than 64 bytes"}));
  }
  {
    // A line that never ends is refused once it passes the bound.
    SocketPair p;
    // The 74536 bytes (65536 + 9000) can outrun the socket buffers, so a blocking write on the
    // test thread could stall before the reader runs. The error_code overload lets the write end
    // quietly once the desktop side closes.
    std::thread writer([&] {
      asio::error_code ec;
      asio::write(p.phone, asio::buffer(std::string(kMaxLineBytes + 9000, 'y')), ec);
    });
    EXPECT_EQ(p.read_all(), (std::vector<std::string>{"ERR line longer than 65536 bytes"}));
    // Closing the reading side makes the writer's pending write fail, so the join below can
    // return.
    p.desktop.close();
    writer.join();
  }
  {
    SocketPair p;
    asio::write(p.phone, asio::buffer(std::string("\xff\xfe\n")));
    p.phone.shutdown(asio::ip::tcp::socket::shutdown_send);
    // The line ends normally, yet its bytes are not valid UTF-8, and the whole line is refused.
    EXPECT_EQ(p.read_all(), (std::vector<std::string>{"ERR stream did not contain valid UTF-8"}));
  }
}

}  // namespace
}  // namespace velmoa::companion_sync

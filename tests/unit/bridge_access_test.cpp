// The host's built-in commands as the page calls them, and their access rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/page/access.h"
#include "host/page/bridge_message.h"
#include "host/page/builtins.h"
#include "host/page_listeners.h"
#include "main/startup.h"
#include "platform/linux/xdg_open.h"
#include "support/page_calls.h"
#include "support/recording_notifier.h"
#include "support/recording_url_opener.h"
#include "support/temp_home.h"
#include "util/utf8.h"

namespace velmoa {
namespace {

// `?` matches one character and `*` any run, including an empty one. Matching is case-sensitive
// and anchored at both ends, so "main2" and " tel:1" fail.
TEST(AccessRules, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},       {"main", "main2", false},      {"main", "Main", false},
      {"ma?n", "main", true},       {"*", "", true},               {"https://*", "https://a/b?c#d", true},
      {"https://*", "http://a", false}, {"https://*", "HTTPS://a", false}, {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},   {"mailto:*", "mailto:", true}, {"tel:*", " tel:1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::access::glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

// The four granted keys pass only for window "main" with a local page. Other built-ins the host
// knows stay denied even there. The opener allows mailto, tel, http and https, and refuses other
// schemes, an empty string, a leading space and a capitalised scheme.
TEST(AccessRules, TheApplicationTableGrantsFourCommandsToLocalPagesOfMain) {
  const auto& t = host::access::application_table();
  for (const char* key : {"app:version", "event:listen", "event:unlisten", "opener:open_url"}) {
    EXPECT_TRUE(host::access::allows(t, key, "main", "main", true)) << key;
    EXPECT_FALSE(host::access::allows(t, key, "other", "other", true)) << key;
    EXPECT_FALSE(host::access::allows(t, key, "main", "main", false)) << key;
  }
  for (const char* key : {"window:set_size", "window:hide", "notification:notify", "global_shortcut:register",
                          "panel:show", "opener:open_path"}) {
    EXPECT_TRUE(host::builtins::is_known(key)) << key;
    EXPECT_FALSE(host::access::allows(t, key, "main", "main", true)) << key;
  }
  for (const char* url : {"mailto:a@b.c", "tel:+123", "http://x.invalid/", "https://x.invalid/talk"})
    EXPECT_TRUE(host::access::url_allowed(t.opener, url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "", " https://x", "Https://x"})
    EXPECT_FALSE(host::access::url_allowed(t.opener, url)) << url;
}

// Assembles the full program with a recording URL opener and notifier. `app_` is an optional
// because it is only built in `SetUp`.
struct PageCalls : ::testing::Test {
  testing::TempHome home;
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<testing::RecordingUrlOpener> opener =
      std::make_shared<testing::RecordingUrlOpener>();
  std::optional<host::App> app_;

  void SetUp() override {
    main::startup::Platform p;
    p.backend = backend;
    p.provide_facilities = [this](host::Builder& b) {
      b.url_opener(opener);
      b.provide<platform::Notifier>(std::make_shared<testing::RecordingNotifier>());
    };
    app_ = main::startup::assemble(p);
  }
  // Calls as a page of `window`, local or not, and waits for the answer.
  host::Answer call(const std::string& name, Json args = Json::object(), std::string window = "main",
                    bool local = true) {
    // Shared so that the respond callback owns the promise wherever it runs. A second answer for
    // the same call would make `set_value` throw `future_error`.
    auto promise = std::make_shared<std::promise<host::Answer>>();
    auto fut = promise->get_future();
    host::CommandRequest r;
    r.name = name;
    r.args = std::move(args);
    r.window = std::move(window);
    r.local_page = local;
    r.respond = [promise](host::Answer a) { promise->set_value(std::move(a)); };
    app_->handle_page_call(std::move(r));
    // Blocks until the host answers, so each call waits for its own answer before the next is
    // sent.
    return fut.get();
  }
};

// A known built-in outside the table is "not allowed by ACL", while an unknown name, including a
// wrongly capitalised one, is "not found". The application's own commands skip the table, so they
// answer from any window, local or not.
TEST_F(PageCalls, AnswersAndRejectionTexts) {
  struct Case {
    const char* name;
    Json args;
    const char* window;
    bool local;
    bool ok;
    Json value;
  } cases[] = {
      {"app:version", Json::object(), "main", true, true, "0.4.0"},
      {"app:version", Json::object(), "other", true, false, "Command app:version not allowed by ACL"},
      {"app:version", Json::object(), "main", false, false, "Command app:version not allowed by ACL"},
      {"window:set_size", {{"width", 10}, {"height", 10}}, "main", true, false,
       "Command window:set_size not allowed by ACL"},
      {"notification:notify", Json::object(), "main", true, false, "Command notification:notify not allowed by ACL"},
      {"opener:open_path", {{"path", "/etc"}}, "main", true, false, "Command opener:open_path not allowed by ACL"},
      {"window:fly_away", Json::object(), "main", true, false, "Command window:fly_away not found"},
      {"Is_onboarded", Json::object(), "main", true, false, "Command Is_onboarded not found"},
      // The application's own commands answer from any window.
      {"is_onboarded", Json::object(), "other", false, true, false},
      {"opener:open_url", {{"url", "file:///etc/passwd"}}, "main", true, false,
       "Not allowed to open url file:///etc/passwd"},
      {"opener:open_url", {{"url", "https://velmoa.invalid/talk"}}, "main", true, true, nullptr},
      {"opener:open_url", {{"url", "mailto:hi@velmoa.invalid"}}, "main", true, true, nullptr},
      {"opener:open_url", Json::object(), "main", true, false,
       "invalid args `url` for command `opener:open_url`: command opener:open_url missing required key url"},
  };
  // The arguments are streamed into each failure message, since several cases share a command
  // name.
  for (const auto& c : cases) {
    auto a = call(c.name, c.args, c.window, c.local);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args.dump();
    EXPECT_EQ(a.value, c.value) << c.name << " " << c.args.dump();
  }
  // Only the two permitted addresses reached the opener, in order; refused and ACL-denied calls
  // never called it.
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://velmoa.invalid/talk", "mailto:hi@velmoa.invalid"}));
}

// `event:listen` returns a distinct unsigned id for each registration. `targets` lists (id,
// handler) pairs in registration order, and `event:unlisten` removes one by its `eventId`. The
// event must be a string and the handler non-negative.
TEST_F(PageCalls, ListenAndUnlistenKeepThePagesListeners) {
  auto* listeners = &app_->page_listeners();
  ASSERT_TRUE(listeners);
  auto a = call("event:listen", {{"event", "panel_did_show"}, {"handler", 7}});
  auto b = call("event:listen", {{"event", "panel_did_show"}, {"handler", 8}});
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_TRUE(a.value.is_number_unsigned());
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(listeners->targets("main", "panel_did_show"),
            (std::vector<host::PageListeners::Target>{{a.value.get<std::uint64_t>(), 7},
                                                       {b.value.get<std::uint64_t>(), 8}}));
  EXPECT_TRUE(call("event:unlisten", {{"event", "panel_did_show"}, {"eventId", a.value}}).ok);
  EXPECT_EQ(listeners->targets("main", "panel_did_show").size(), 1u);
  EXPECT_FALSE(call("event:listen", {{"event", 5}, {"handler", 1}}).ok);
  EXPECT_FALSE(call("event:listen", {{"event", "x"}, {"handler", -1}}).ok);
}

// What a page can send through the bridge is bounded, and every call whose id
// can be read gets its one answer.
TEST_F(PageCalls, HostileCallsAreAnsweredBoundedAndStoreNothing) {
  // 65 levels, one past the 64-level nesting limit.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  // `2 << 20` is 2,097,152 bytes, too large for one call.
  const std::string big(2 << 20, 'A');
  const std::string too_large = R"({"id":6,"cmd":"log_event","args":{"eventType":")" + big + "\"}}";
  // A 64 KiB technique name (65,536 bytes) exceeds the 4096-byte string limit.
  Json session = {{"sessionId", "s-1"},          {"startedAt", "2026-12-16T09:59:00.000Z"},
                  {"techniqueKind", "breathing"}, {"techniqueName", std::string(64 << 10, 'T')},
                  {"intendedDurationSec", 60},    {"actualDurationSec", 58},
                  {"completed", true}};
  // Serialises to 20,012 bytes of JSON: `{"notes":"` (10) plus 20,000 plus `"}` (2), above the
  // 16,384 limit.
  Json meta = Json::object({{"notes", std::string(20000, 'n')}});
  // `starts_with` covers parse errors whose detail after the fixed prefix varies; `answer` is then
  // only a prefix.
  struct Hostile {
    std::string text;
    std::optional<std::uint64_t> id;  // none: nothing can be answered
    std::string answer = {};          // the value's JSON text, or the error text
    bool ok = false;
    bool starts_with = false;
  };
  const std::vector<Hostile> cases = {
      {R"({"id":1,"cmd":"is_onboarded"})", 1, "false", true},
      {R"({"id":2,"cmd":"log_event","args":{"eventType":"x","meta":)" + deep + "}}", 2,
       "the call is not valid JSON: nesting deeper than 64 levels"},
      {" { \"id\" : 3 ,\n\"cmd\":\"is_onboarded\",\"args\":" + deep + "}", 3,
       "the call is not valid JSON: nesting deeper than 64 levels"},
      {R"({"id":4,"cmd":"is_onboarded",)" + std::string(100000, '#'), 4, "the call is not valid JSON: ", false, true},
      {std::string(R"({"id":5,"cmd":"is_onboarded"})") + '\0', 5, "the call is not valid JSON: ", false, true},
      {too_large, 6, host::too_large_text(too_large.size())},
      {R"({"id":7,"cmd":")" + std::string(100000, 'x') + "\"}", 7,
       "Command " + std::string(64, 'x') + "\u2026 not found"},
      {Json{{"id", 8}, {"cmd", "record_session"}, {"args", session}}.dump(), 8,
       "invalid args `techniqueName` for command `record_session`: invalid length: a string of 65536 bytes, expected "
       "at most 4096"},
      {Json{{"id", 9}, {"cmd", "log_event"}, {"args", {{"eventType", "x"}, {"meta", meta}}}}.dump(), 9,
       "invalid args `meta` for command `log_event`: invalid length: 20012 bytes of JSON, expected at most 16384"},
      {Json{{"id", 10}, {"cmd", "log_event"}, {"args", {{"eventType", std::string(5000, 'e')}}}}.dump(), 10,
       "invalid args `eventType` for command `log_event`: invalid length: a string of 5000 bytes, expected at most "
       "4096"},
      {Json{{"id", 11}, {"cmd", "set_session_active"}, {"args", {{"active", std::string(1000, 'y')}}}}.dump(), 11,
       "invalid args `active` for command `set_session_active`: invalid type: string \"" + std::string(64, 'y') +
           "\u2026\", expected a boolean"},
      {Json{{"id", 12}, {"cmd", "opener:open_url"}, {"args", {{"url", "file:///" + std::string(1000, 'a')}}}}.dump(),
       12, "Not allowed to open url file:///" + std::string(56, 'a') + "\u2026"},
      {R"({"id":13})", 13, "the call names no command"},
      {R"({"id":14,"cmd":5})", 14, "the call names no command"},
      {"[1,2]", std::nullopt},
      {R"({"cmd":"is_onboarded"})", std::nullopt},
      {R"({"id":-1,"cmd":"is_onboarded"})", std::nullopt},
      {R"({"id":"16","cmd":"is_onboarded"})", std::nullopt},
      {R"({"id":015,"cmd":"is_onboarded")", std::nullopt},
      {R"({"id":17x)", std::nullopt},
      {"not json at all", std::nullopt},
      {R"({"cmd":"log_event","id":18,"args":{"eventType":")" + big + "\"}}", std::nullopt},
  };
  // Shared by callbacks that run on the main thread during `drain` and on file workers.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, host::Answer>> got;
  for (const auto& c : cases) {
    testing::page_send(*app_, c.text, [&](std::uint64_t id, host::Answer a) {
      std::lock_guard lock(mu);
      got.emplace_back(id, std::move(a));
      cv.notify_all();
    });
  }
  // Only cases with a readable id expect an answer.
  const std::size_t answerable = std::count_if(cases.begin(), cases.end(), [](const Hostile& c) { return c.id; });
  {
    backend->drain();  // refusals answer here, on the main thread; the rest from the file workers
    std::unique_lock lock(mu);
    // Waits up to 20 s for the worker answers.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= answerable; }));
  }
  // A second drain lets any extra answer arrive before the count is checked.
  backend->drain();
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), answerable);  // one answer each, none for a call without an id
  for (const auto& c : cases) {
    if (!c.id) continue;
    // Answers are matched by id, not by order, because workers finish in any order.
    auto it = std::find_if(got.begin(), got.end(), [&](const auto& g) { return g.first == *c.id; });
    ASSERT_NE(it, got.end()) << *c.id;
    const host::Answer& a = it->second;
    EXPECT_EQ(a.ok, c.ok) << *c.id;
    std::string text = a.ok ? a.value.dump() : a.error_text();
    if (c.starts_with)
      EXPECT_EQ(text.substr(0, c.answer.size()), c.answer) << *c.id << ": " << text;
    else
      EXPECT_EQ(text, c.answer) << *c.id;
    // Every answer text, value or error, stays within 200 bytes.
    EXPECT_LE(text.size(), 200u) << *c.id;
  }
  // No file exists, so every record and log call was refused before writing.
  EXPECT_FALSE(home.read("sessions.jsonl"));
  EXPECT_FALSE(home.read("events.jsonl"));
}

// Keeps at most `most` bytes, cutting before a UTF-8 character that would not fit whole, and adds
// an ellipsis only when something was cut. Example: "€€" is 6 bytes; with `most` 5 the first € (3
// bytes) fits and the second would end at 6, so the result is one € plus the ellipsis.
TEST(QuotedPrefix, CutsBeforeACharacterThatDoesNotFitWhole) {
  struct Case {
    std::string text;
    std::size_t most;
    std::string expected;
  } cases[] = {
      {"", 64, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"ab\xc3\xa9z", 3, "ab\u2026"},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac\u2026"},
      {"a\xff\xff" "b", 2, "a\xff\u2026"},  // a damaged byte counts alone
  };
  for (const auto& c : cases) EXPECT_EQ(util::utf8::quoted_prefix(c.text, c.most), c.expected) << c.text;
}

// The fake program writes its argument count and first argument to a temporary file, then renames
// it, so the test never reads a half-written file.
TEST(XdgOpener, TheAddressReachesTheProgramAsOneArgumentWithoutAShell) {
  testing::TempHome home;
  namespace fs = std::filesystem;
  fs::path script = home.root() / "fake-xdg-open";
  fs::path out = home.root() / "argv.txt";
  fs::path canary = home.root() / "canary";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '" << out.string()
      << ".tmp' '" << out.string() << "'\n";
  }
  // `owner_all` includes the execute bit, so the script can be started.
  fs::permissions(script, fs::perms::owner_all);
  platform::linux_impl::XdgOpener opener(script.string());
  // The address carries `;`, `$(...)` and backticks; if a shell interpreted it, the canary file
  // would be created.
  std::string address = "https://x.invalid/?q=a b;touch " + canary.string() + "&r=$(touch " + canary.string() +
                        ")`touch " + canary.string() + "`";
  ASSERT_TRUE(opener.open(address).ok());
  // Polls for up to 500 × 10 ms = 5 s, since the script may finish after `open` returns.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  // Exactly one argument, identical to the address.
  EXPECT_EQ(got.str(), "1\n" + address + "\n");
  EXPECT_FALSE(fs::exists(canary));

  // A program path that does not exist makes `open` fail, with "could not start" in its error.
  platform::linux_impl::XdgOpener missing((home.root() / "no-such-program").string());
  auto st = missing.open("https://x.invalid/");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("could not start"), std::string::npos);
}

}  // namespace
}  // namespace velmoa

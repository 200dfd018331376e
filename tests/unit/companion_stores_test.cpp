/*
 * Tests the three file-backed stores opened together by Stores (paired devices, the delivery queue
 * and the reading history) and the secret_store functions over a keychain. Each file test builds a
 * TempHome, opens Stores on its app directory, calls store methods and then checks two things:
 * what load() returns and the exact bytes on disk, through home.read and home.write. The
 * ReadingRules tests feed parse() a table of texts and check which ones it accepts. Other tests
 * cover the size caps, writers on several threads, the error returned when no app data directory
 * exists, and the prefixes added to keychain errors.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "companion_sync/history.h"
#include "companion_sync/paired_devices.h"
#include "companion_sync/queue.h"
#include "companion_sync/secret_store.h"
#include "companion_sync/stores.h"
#include "platform/null/keychain.h"
#include "config/config.h"
#include "support/memory_keychain.h"
#include "support/temp_home.h"

namespace velmoa::companion_sync {
namespace {

using testing::TempHome;

// File names inside the app directory that the stores use, so tests can read or overwrite the
// files directly and bypass the stores.
const char* kDevices = paired_devices::kFileName;
const char* kQueue = queue::kFileName;
const char* kHistory = history::kFileName;

// --- paired devices ---

TEST(CompanionDevices, FileFormAndPairingRules) {
  TempHome home;
  Stores files(home.app_dir());
  // A missing file loads as a default, empty document.
  EXPECT_EQ(files.devices->load(), paired_devices::PairedDevices{});
  // touch_last_seen on an unknown id still succeeds and writes a file that did not exist, which is
  // the empty pretty form with version 1 checked on the next line.
  ASSERT_TRUE(files.devices->touch_last_seen("x", "2026-01-01T00:00:00Z").ok());
  EXPECT_EQ(*home.read(kDevices), "{\n  \"version\": 1,\n  \"devices\": []\n}");

  // New ids are appended in call order, and a new device gets last_seen equal to paired_at and a
  // null last_window_sent_at. The expected text shows the layout: two-space indent and one key per
  // line.
  ASSERT_TRUE(files.devices->upsert("A1", "Ann's iPhone", "2026-01-01T10:00:00Z").ok());
  ASSERT_TRUE(files.devices->upsert("B2", "Bob", "2026-01-01T11:00:00Z").ok());
  EXPECT_EQ(*home.read(kDevices),
            "{\n  \"version\": 1,\n  \"devices\": [\n    {\n      \"client_id\": \"A1\",\n      \"client_name\": \"Ann's "
            "iPhone\",\n      \"paired_at\": \"2026-01-01T10:00:00Z\",\n      \"last_seen\": \"2026-01-01T10:00:00Z\",\n "
            "     \"last_window_sent_at\": null\n    },\n    {\n      \"client_id\": \"B2\",\n      \"client_name\": "
            "\"Bob\",\n      \"paired_at\": \"2026-01-01T11:00:00Z\",\n      \"last_seen\": \"2026-01-01T11:00:00Z\",\n   "
            "   \"last_window_sent_at\": null\n    }\n  ]\n}");

  // Upserting an existing id replaces the name, paired_at and last_seen with the new values and
  // time, but keeps the device's position and the window time set here.
  ASSERT_TRUE(files.devices->touch_window_sent("A1", "2026-01-02T08:00:00Z").ok());
  ASSERT_TRUE(files.devices->upsert("A1", "Ann", "2026-01-03T09:00:00Z").ok());
  auto d = files.devices->load().devices;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], (paired_devices::PairedDevice{"A1", "Ann", "2026-01-03T09:00:00Z", "2026-01-03T09:00:00Z",
                                       "2026-01-02T08:00:00Z"}));  // same place, window time kept
  // Ids are compared case-sensitively.
  ASSERT_TRUE(files.devices->upsert("a1", "other", "t").ok());  // letter case makes another device
  EXPECT_EQ(files.devices->load().devices.size(), 3u);

  // touch_window_sent for an id that is not paired succeeds and leaves the file byte-for-byte the
  // same.
  std::string before = *home.read(kDevices);
  ASSERT_TRUE(files.devices->touch_window_sent("nobody", "t").ok());
  EXPECT_EQ(*home.read(kDevices), before);
  ASSERT_TRUE(files.devices->remove("B2").ok());
  EXPECT_EQ(files.devices->load().devices.size(), 2u);
}

// One parse input and whether parse is expected to accept it.
struct ReadCase {
  const char* text;
  bool readable;
};

TEST(CompanionDevices, ReadingRules) {
  // Accepted: any version number, missing or null last_seen, unknown keys, and a fully positional
  // document of version and device arrays. Rejected: a four-element device array in an object
  // document, a missing paired_at, a null name, duplicate keys at either level, a negative,
  // fractional or 2^32 version, no version at all, and text after the document.
  const ReadCase cases[] = {
      {R"({"version":7,"devices":[]})", true},
      {R"({"version":1,"devices":[{"client_id":"a","client_name":"n","paired_at":"t"}]})", true},
      {R"({"version":1,"devices":[{"client_id":"a","client_name":"n","paired_at":"t","last_seen":null,"x":1}]})", true},
      {R"([1,[["a","n","t",null,"w"]]])", true},
      {R"({"version":1,"devices":[["a","n","t",null]]})", false},
      {R"({"version":1,"devices":[{"client_id":"a","client_name":"n"}]})", false},
      {R"({"version":1,"devices":[{"client_id":"a","client_name":null,"paired_at":"t"}]})", false},
      {R"({"version":1,"version":1,"devices":[]})", false},
      {R"({"version":1,"devices":[{"client_id":"a","client_id":"b","client_name":"n","paired_at":"t"}]})", false},
      {R"({"version":-1,"devices":[]})", false},
      {R"({"version":1.0,"devices":[]})", false},
      {R"({"version":4294967296,"devices":[]})", false},
      {R"({"devices":[]})", false},
      {R"({"version":1,"devices":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(paired_devices::parse(c.text).has_value(), c.readable) << c.text;

  TempHome home;
  Stores files(home.app_dir());
  // A file can hold two devices with the same client_id. touch_last_seen changes only the first
  // one, remove drops both, and the version 7 read from the file survives the rewrites instead of
  // being reset to 1.
  home.write(kDevices, R"({"version":7,"devices":[{"client_id":"a","client_name":"n","paired_at":"t"},
    {"client_id":"a","client_name":"second","paired_at":"t"}]})");
  ASSERT_TRUE(files.devices->touch_last_seen("a", "now").ok());
  auto d = files.devices->load();
  EXPECT_EQ(d.version, 7u);
  EXPECT_EQ(d.devices[0].last_seen, "now");
  EXPECT_EQ(d.devices[1].last_seen, std::nullopt);
  ASSERT_TRUE(files.devices->remove("a").ok());
  EXPECT_TRUE(files.devices->load().devices.empty());
  EXPECT_NE(home.read(kDevices)->find("\"version\": 7"), std::string::npos);

  // An unreadable file is the empty list, and the next write starts from it.
  home.write(kDevices, R"({"version":1,"devices":[{"client_id":"a"}]})");
  // A device without paired_at makes the whole file unreadable, so it loads as an empty list.
  EXPECT_TRUE(files.devices->load().devices.empty());
}

TEST(CompanionStores, NoAppDataDirFailsEveryWrite) {
  TempHome home;
  home.write("blocker", "x");
  // XDG_DATA_HOME is pointed at a path beneath a plain file, so no directory can exist there. Each
  // write below must then return "no app_data_dir", and each load must return an empty document.
  setenv("XDG_DATA_HOME", (home.app_dir() / "blocker" / "share").c_str(), 1);
  Stores files(config::app_data_dir());
  EXPECT_EQ(files.devices->upsert("a", "n", "t").error(), "no app_data_dir");
  EXPECT_EQ(files.queue->enqueue({"s", "pre", "t", "q", {}}).error(), "no app_data_dir");
  EXPECT_EQ(files.queue->mark_sent_to("s", "pre", "a", {}).error(), "no app_data_dir");
  EXPECT_EQ(files.history->merge("s", false, {}).error(), "no app_data_dir");
  EXPECT_TRUE(files.devices->load().devices.empty());
  EXPECT_TRUE(files.queue->load().entries.empty());
  EXPECT_TRUE(files.history->load().readings.empty());
}

// --- queue ---

queue::QueuedRequest req(const std::string& s, const std::string& phase, const std::string& at = "2026-01-01T00:00:00Z") {
  // Fields in order: session, phase, technique name, queued_at, and an empty sent_to set.
  return {s, phase, "Box Breathing", at, {}};
}

TEST(CompanionQueue, EnqueueKeepsOnePerSessionAndPhaseAndTheNewest50) {
  TempHome home;
  Stores files(home.app_dir());
  // The queue is keyed by session and phase. The second s1/pre enqueue is ignored, so the entry
  // keeps its first queued_at, while s1/post is a separate entry.
  ASSERT_TRUE(files.queue->enqueue(req("s1", "pre", "first")).ok());
  ASSERT_TRUE(files.queue->enqueue(req("s1", "pre", "second")).ok());
  ASSERT_TRUE(files.queue->enqueue(req("s1", "post")).ok());
  auto q = files.queue->load();
  ASSERT_EQ(q.entries.size(), 2u);
  EXPECT_EQ(q.entries[0].queued_at, "first");
  EXPECT_EQ(*home.read(kQueue).value().data(), '{');
  // The queue serializes as version 2, with sent_to written as an array.
  EXPECT_EQ(queue::serialize(queue::Queue{2, {{"s", "pre", "T", "q", {"b", "c"}}}}),
            "{\n  \"version\": 2,\n  \"entries\": [\n    {\n      \"session_id\": \"s\",\n      \"phase\": \"pre\",\n      "
            "\"technique_name\": \"T\",\n      \"queued_at\": \"q\",\n      \"sent_to\": [\n        \"b\",\n        "
            "\"c\"\n      ]\n    }\n  ]\n}");

  // 2 entries plus 48 more gives exactly the cap of 50. Enqueueing n3/pre again with a new time
  // leaves the bytes unchanged. A 51st distinct pair drops the oldest entry, s1/pre, so s1/post
  // moves to the front and the new entry goes last.
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(files.queue->enqueue(req("n" + std::to_string(i), "pre")).ok());
  ASSERT_EQ(files.queue->load().entries.size(), 50u);
  std::string full = *home.read(kQueue);
  ASSERT_TRUE(files.queue->enqueue(req("n3", "pre", "again")).ok());  // a duplicate changes nothing
  EXPECT_EQ(*home.read(kQueue), full);
  ASSERT_TRUE(files.queue->enqueue(req("latest", "post")).ok());
  q = files.queue->load();
  ASSERT_EQ(q.entries.size(), 50u);
  EXPECT_EQ(q.entries.front().session_id, "s1");
  EXPECT_EQ(q.entries.front().phase, "post");
  EXPECT_EQ(q.entries.back().session_id, "latest");
}

TEST(CompanionQueue, DeliveriesDropAnEntryOnceEveryPairedPhoneHasIt) {
  TempHome home;
  Stores files(home.app_dir());
  ASSERT_TRUE(files.queue->enqueue(req("s1", "pre")).ok());
  // mark_sent_to adds the device to the entry's sent_to and removes the entry once sent_to covers
  // every id in the paired list given.
  ASSERT_TRUE(files.queue->mark_sent_to("s1", "pre", "A", {"A", "B"}).ok());
  EXPECT_EQ(files.queue->load().entries.at(0).sent_to, (std::set<std::string>{"A"}));
  ASSERT_TRUE(files.queue->mark_sent_to("s1", "pre", "B", {"A", "B"}).ok());
  EXPECT_TRUE(files.queue->load().entries.empty());

  ASSERT_TRUE(files.queue->enqueue(req("s2", "post")).ok());
  ASSERT_TRUE(files.queue->mark_sent_to("s2", "post", "A", {}).ok());  // nobody paired: never finished
  ASSERT_TRUE(files.queue->mark_sent_to("s2", "post", "Z", {"A", "B"}).ok());  // Z is paired no more
  // sent_to holds A and Z. Z is not in the paired list, so it neither counts nor blocks removal:
  // when B arrives, A and B are covered and the entry goes.
  EXPECT_EQ(files.queue->load().entries.at(0).sent_to, (std::set<std::string>{"A", "Z"}));
  ASSERT_TRUE(files.queue->mark_sent_to("s2", "post", "B", {"A", "B"}).ok());
  EXPECT_TRUE(files.queue->load().entries.empty());

  // A positional entry with a repeated id in sent_to. Loading turns it into a set, and the rewrite
  // caused by the unrelated mark stores the ids once each, in sorted order.
  home.write(kQueue, R"({"version":2,"entries":[["s","pre","T","q",["b","a","a"]]]})");
  ASSERT_TRUE(files.queue->mark_sent_to("other", "pre", "A", {"A"}).ok());  // not queued: rewritten unchanged
  EXPECT_EQ(files.queue->load().entries.at(0).sent_to, (std::set<std::string>{"a", "b"}));
  EXPECT_NE(home.read(kQueue)->find("\"a\",\n        \"b\""), std::string::npos);
}

TEST(CompanionQueue, ReadingRules) {
  // Only the integer version 2 is accepted, with entries given as objects or positional arrays.
  // Phase can be any string and unknown keys are allowed. Rejected: other or non-integer versions,
  // a bare top-level array, a missing sent_to, a non-string in sent_to, a null phase, and a
  // duplicate entries key.
  const ReadCase cases[] = {
      {R"({"version":2,"entries":[]})", true},
      {R"({"version":2,"entries":[{"session_id":"s","phase":"weird","technique_name":"t","queued_at":"q","sent_to":[],"x":1}]})", true},
      {R"({"version":2,"entries":[["s","pre","t","q",[]]]})", true},
      {R"({"version":1,"entries":[]})", false},
      {R"({"version":2.0,"entries":[]})", false},
      {R"({"version":"2","entries":[]})", false},
      {R"([2,[]])", false},
      {R"({"version":2,"entries":[{"session_id":"s","phase":"pre","technique_name":"t","queued_at":"q"}]})", false},
      {R"({"version":2,"entries":[{"session_id":"s","phase":"pre","technique_name":"t","queued_at":"q","sent_to":[1]}]})", false},
      {R"({"version":2,"entries":[{"session_id":"s","phase":null,"technique_name":"t","queued_at":"q","sent_to":[]}]})", false},
      {R"({"version":2,"entries":[],"entries":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(queue::parse(c.text).has_value(), c.readable) << c.text;
}

// --- reading history ---

history::PhaseCapture cap(const std::string& at, std::optional<double> rmssd = 50.0) {
  // Capture fields in order: rmssd (50 by default, or null), sdnn, sample_count, snr, status and
  // received_at.
  return {rmssd, 40.0, 60, 12.5, "ok", at};
}

TEST(CompanionHistory, MergeKeepsOneReadingPerSession) {
  TempHome home;
  Stores files(home.app_dir());
  // merge with is_post true fills the post slot. first_seen_at comes from the first capture's
  // received_at.
  ASSERT_TRUE(files.history->merge("s1", true, cap("t1")).ok());
  auto r = files.history->load().readings.at(0);
  EXPECT_EQ(r.first_seen_at, "t1");
  EXPECT_FALSE(r.pre.has_value());
  // A later merge fills pre without changing first_seen_at, and a repeated post merge replaces the
  // earlier post entirely, including the null rmssd.
  ASSERT_TRUE(files.history->merge("s1", false, cap("t2")).ok());
  ASSERT_TRUE(files.history->merge("s1", true, cap("t3", std::nullopt)).ok());
  r = files.history->load().readings.at(0);
  EXPECT_EQ(r.first_seen_at, "t1");
  EXPECT_EQ(r.pre->received_at, "t2");
  EXPECT_EQ(*r.post, cap("t3", std::nullopt));

  // An empty session id is rejected, but a whitespace-only id is stored as given. Unset numbers
  // and an absent post are written as null.
  EXPECT_EQ(files.history->merge("", false, cap("t")).error(), "empty session_id");
  ASSERT_TRUE(files.history->merge("  ", false, {std::nullopt, std::nullopt, 0, std::nullopt, "noisy", "t4"}).ok());
  EXPECT_EQ(history::serialize(history::HrvHistory{2, {files.history->load().readings.at(1)}}),
            "{\n  \"version\": 2,\n  \"readings\": [\n    {\n      \"session_id\": \"  \",\n      \"first_seen_at\": "
            "\"t4\",\n      \"pre\": {\n        \"rmssd_ms\": null,\n        \"sdnn_ms\": null,\n        "
            "\"sample_count\": 0,\n        \"snr_db\": null,\n        \"status\": \"noisy\",\n        \"received_at\": "
            "\"t4\"\n      },\n      \"post\": null\n    }\n  ]\n}");
}

TEST(CompanionHistory, CapOf1000AppliesAfterEveryMerge) {
  TempHome home;
  Stores files(home.app_dir());
  history::HrvHistory h;
  // 1003 readings are written straight to the file, over the 1000 cap.
  for (int i = 0; i < 1003; ++i) h.readings.push_back({"s" + std::to_string(i), "t", cap("t"), std::nullopt});
  home.write(kHistory, history::serialize(h));
  // Updating the existing s1002 still trims from the front, dropping s0 to s2. Updating s500 keeps
  // the order, so the reading stays in place. The new reading is appended and pushes out s3, so s4
  // comes first.
  ASSERT_TRUE(files.history->merge("s1002", true, cap("u")).ok());  // an update still cuts a longer list
  auto r = files.history->load().readings;
  ASSERT_EQ(r.size(), 1000u);
  EXPECT_EQ(r.front().session_id, "s3");
  ASSERT_TRUE(files.history->merge("s500", true, cap("u")).ok());
  EXPECT_EQ(files.history->load().readings.front().session_id, "s3");
  ASSERT_TRUE(files.history->merge("new", false, cap("u")).ok());
  r = files.history->load().readings;
  EXPECT_EQ(r.size(), 1000u);
  EXPECT_EQ(r.front().session_id, "s4");
  EXPECT_EQ(r.back().session_id, "new");
}

TEST(CompanionHistory, ReadingRules) {
  // ok_cap has no snr_db key, which shows that field is optional, and its integer 42 must read
  // back as 42.0.
  const std::string ok_cap = R"({"rmssd_ms":42,"sdnn_ms":null,"sample_count":0,"status":"ok","received_at":"t"})";
  const std::string with_pre = R"({"version":2,"readings":[{"session_id":"s","first_seen_at":"t","pre":)" + ok_cap + "}]}";
  // Only the integer version 2 is accepted. A positional reading of id, first_seen, pre and post
  // parses, but one with three elements does not. Any bad reading rejects the whole document, as
  // do a non-integer or negative sample_count and a missing received_at.
  const ReadCase cases[] = {
      {R"({"version":2,"readings":[]})", true},
      {with_pre.c_str(), true},
      {R"({"version":2,"readings":[["s","t",[1.5,null,3,null,"ok","t"],null]]})", true},
      {R"({"version":1,"readings":[]})", false},
      {R"({"version":2.0,"readings":[]})", false},
      {R"({"readings":[]})", false},
      {R"({"version":2,"readings":[{"session_id":"a","first_seen_at":"t"},{"session_id":"b"}]})", false},
      {R"({"version":2,"readings":[{"session_id":"s","first_seen_at":"t","pre":{"sample_count":1.0,"status":"ok","received_at":"t"}}]})", false},
      {R"({"version":2,"readings":[{"session_id":"s","first_seen_at":"t","pre":{"sample_count":-1,"status":"ok","received_at":"t"}}]})", false},
      {R"({"version":2,"readings":[{"session_id":"s","first_seen_at":"t","post":{"sample_count":1,"status":"ok"}}]})", false},
      {R"({"version":2,"readings":[["s","t",null]]})", false},
  };
  for (const auto& c : cases) {
    auto parsed = history::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.text;
  }
  auto h = history::parse(with_pre);
  EXPECT_EQ(h->readings[0].pre->rmssd_ms, 42.0);
  EXPECT_NE(history::serialize(*h).find("\"rmssd_ms\": 42.0"), std::string::npos);
}

// Several readings stored together leave the file as the same merges one
// after the other would, also where the cap drops a reading that a later
// merge of the same batch names.
TEST(CompanionHistory, MergesStoredTogetherEndAsOneAfterTheOther) {
  history::HrvHistory full;
  // 1000 readings, s0 to s999, so the history is at the cap before the batch.
  for (int i = 0; i < 1000; ++i) full.readings.push_back({"s" + std::to_string(i), "t", cap("t"), std::nullopt});
  const std::vector<history::Merge> batch = {
      {"new", true, cap("u1")}, {"s0", false, cap("u2")}, {"", true, cap("u3")}, {"s5", true, cap("u4")},
      {"new", false, cap("u5")}};
  std::string one_by_one;
  {
    TempHome home;
    Stores files(home.app_dir());
    home.write(kHistory, history::serialize(full));
    // Reference run: each merge applied alone in a separate home, with errors ignored.
    for (const auto& m : batch) (void)files.history->merge(m.session_id, m.is_post, m.capture);
    one_by_one = *home.read(kHistory);
  }
  TempHome home;
  Stores files(home.app_dir());
  home.write(kHistory, history::serialize(full));
  // merge_all returns one Status per merge, in batch order. The failing empty id at index 2 does
  // not stop later merges. Trace: new is appended and s0 is trimmed. s0 then comes back as a new
  // last reading and s1 is trimmed. s5 and the second new update in place, leaving s2 first.
  auto results = files.history->merge_all(batch);
  ASSERT_EQ(results.size(), batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i)
    EXPECT_EQ(results[i].ok(), i != 2) << i;
  EXPECT_EQ(results[2].error(), "empty session_id");
  EXPECT_EQ(*home.read(kHistory), one_by_one);
  auto r = files.history->load().readings;
  ASSERT_EQ(r.size(), 1000u);
  EXPECT_EQ(r.back().session_id, "s0");  // dropped by "new", then a reading of its own again
  EXPECT_EQ(r.front().session_id, "s2");

  // What is written is the document's pretty form, for readings written
  // before and those written now alike.
  const std::vector<history::Merge> odd = {
      {"s7", true, {1e-5, 123456789.125, 4294967295u, -0.5, "ok", "t"}},
      {"caf\xc3\xa9 \xe2\x98\x83 \"q\" \\ \x01", false, {42.0, std::nullopt, 0, 1e300, "s\tt", "t"}},
      {"s9", false, {0.1, 0.2, 1, 3.0, "", ""}}};
  // Extreme numbers, escapes, control and multi-byte bytes, and empty strings must all come back
  // from the file exactly as serialize would write the loaded document.
  for (const Status& st : files.history->merge_all(odd)) EXPECT_TRUE(st.ok());
  EXPECT_EQ(*home.read(kHistory), history::serialize(files.history->load()));
  home.write(kHistory, history::serialize(history::HrvHistory{}));
  // After the file is reset to an empty history, a single merge must also write that same form.
  ASSERT_TRUE(files.history->merge("s9", false, cap("t")).ok());
  EXPECT_EQ(*home.read(kHistory), history::serialize(files.history->load()));
}

// The stores keep the parsed document while the file holds the bytes it was
// read from or written as; whatever else is in the file is what a load gives.
TEST(CompanionStores, LoadsGiveWhatTheFileHoldsWhoeverWroteIt) {
  TempHome home;
  Stores files(home.app_dir());
  ASSERT_TRUE(files.devices->upsert("A1", "Ann", "2026-01-01T10:00:00Z").ok());
  EXPECT_EQ(files.devices->load().devices.at(0).client_name, "Ann");
  // Edited in place by someone else: same size, same file.
  std::string text = *home.read(kDevices);
  // The replacement has the same length, so the file's size is unchanged. The load must still see
  // the edit rather than a cached document.
  text.replace(text.find("Ann"), 3, "Bob");
  { std::ofstream(home.app_dir() / kDevices, std::ios::binary | std::ios::trunc) << text; }
  EXPECT_EQ(files.devices->load().devices.at(0).client_name, "Bob");
  // The touch starts from the edited file, so the edited name is kept and only last_seen changes.
  ASSERT_TRUE(files.devices->touch_last_seen("A1", "2026-01-01T12:00:00Z").ok());
  EXPECT_EQ(files.devices->load().devices.at(0), (paired_devices::PairedDevice{"A1", "Bob", "2026-01-01T10:00:00Z",
                                                              "2026-01-01T12:00:00Z", std::nullopt}));
  // Another folder is another file.
  {
    TempHome other;
    // A File opened on a fresh directory sees nothing of the first store.
    EXPECT_TRUE(paired_devices::File(other.app_dir()).load().devices.empty());
  }
  // Removed: empty again, and a touch writes the empty document as before.
  std::filesystem::remove(home.app_dir() / kDevices);
  // After the file is deleted, load is empty, and the next touch writes the empty document again.
  EXPECT_TRUE(files.devices->load().devices.empty());
  ASSERT_TRUE(files.devices->touch_last_seen("A1", "t").ok());
  EXPECT_EQ(*home.read(kDevices), "{\n  \"version\": 1,\n  \"devices\": []\n}");
}

// Phones and commands write the same files from several threads at once.
TEST(CompanionStores, ConcurrentWritersLoseNothing) {
  TempHome home;
  Stores files(home.app_dir());
  // 8 threads times 25 iterations gives 200 distinct session ids.
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([t, &files] {
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        (void)files.history->merge(id, i % 2 == 0, cap("t"));
        (void)files.queue->enqueue(req(id, "pre"));
        (void)files.devices->upsert("phone-" + std::to_string(t), "n", "t" + std::to_string(i));
        (void)files.devices->touch_window_sent("phone-" + std::to_string(t), "w");
      }
    });
  }
  for (auto& th : ts) th.join();
  // 200 readings is under the 1000 cap, so all must be present. The queue gets 200 distinct
  // entries but is capped at 50. There is one device per thread, and because upsert keeps the
  // window time and each iteration ends with a touch, every device ends with "w".
  EXPECT_EQ(files.history->load().readings.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(files.queue->load().entries.size(), 50u);
  auto d = files.devices->load().devices;
  ASSERT_EQ(d.size(), static_cast<std::size_t>(kThreads));
  for (const auto& dev : d) EXPECT_EQ(dev.last_window_sent_at, "w");
}

// --- keychain ---

TEST(CompanionKeychain, StoreLoadDeleteAndTheirErrors) {
  // An in-memory keychain whose operations can each be made to fail with a given message.
  testing::MemoryKeychain kc;
  const std::vector<std::uint8_t> one(32, 1), two{2, 3};
  // A missing secret loads successfully as an empty optional.
  EXPECT_FALSE(secret_store::load_secret(&kc, "A1").value().has_value());
  ASSERT_TRUE(secret_store::store_secret(&kc, "A1", one).ok());
  // Storing to an existing account replaces the secret, so only one item remains.
  ASSERT_TRUE(secret_store::store_secret(&kc, "A1", two).ok());
  EXPECT_EQ(kc.size(), 1u);
  EXPECT_EQ(*secret_store::load_secret(&kc, "A1").value(), two);
  ASSERT_TRUE(secret_store::store_secret(&kc, "my.phone 2", one).ok());
  // The account is "client." followed by the id unchanged, stored under kService.
  EXPECT_TRUE(kc.item(secret_store::kService, "client.my.phone 2").has_value());
  ASSERT_TRUE(secret_store::delete_secret(&kc, "A1").ok());
  ASSERT_TRUE(secret_store::delete_secret(&kc, "A1").ok());  // nothing there: still fine
  EXPECT_FALSE(secret_store::load_secret(&kc, "A1").value().has_value());

  using Op = testing::MemoryKeychain::Op;
  // Each keychain failure is returned with a prefix naming the operation: load, store or delete.
  kc.fail(Op::Copy, "keychain is locked");
  kc.fail(Op::Add, "access denied");
  kc.fail(Op::Remove, "access denied");
  EXPECT_EQ(secret_store::load_secret(&kc, "x").error(), "keychain load: keychain is locked");
  EXPECT_EQ(secret_store::store_secret(&kc, "x", one).error(), "keychain store: access denied");
  EXPECT_EQ(secret_store::delete_secret(&kc, "x").error(), "keychain delete: access denied");
  // A keychain that fails with a fixed message gets the same load prefix.
  platform::null::NullKeychain none("no keychain available");
  EXPECT_EQ(secret_store::load_secret(&none, "x").error(), "keychain load: no keychain available");
}

}  // namespace
}  // namespace velmoa::companion_sync

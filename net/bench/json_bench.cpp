// Reading and writing the two largest answers the launcher handles: the lobby's friend list
// (200 friends) and the release service's list (20 releases). Compared with nlohmann/json and
// RapidJSON on the same texts.
#include "net/json.h"

#include <benchmark/benchmark.h>

#if QVN_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#if QVN_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#include <cstdio>
#include <random>
#include <cstdlib>
#include <string>

namespace {

using qvn::net::Json;

// Returns one of `words` chosen by rng() % size; the list must not be empty, or the modulo divides
// by zero.
std::string pick(std::mt19937& rng, std::initializer_list<const char*> words) {
  return *(words.begin() + rng() % words.size());
}

// Builds a made-up player name from a first part, a separator that may be empty, a second part and
// a number from 0 to 9999, for example Ash_Storm42 or CatoVale7.
std::string name_of(std::mt19937& rng) {
  std::string n = pick(rng, {"Ash", "Bryn", "Cato", "Dara", "Elio", "Fen", "Gale", "Hiro", "Ines", "Juno"});
  n += pick(rng, {"_", "-", "", "Of"}) + pick(rng, {"Storm", "Vale", "Quill", "Rook", "Ember", "Moss"});
  return n + std::to_string(rng() % 10000);
}

std::string account_of(std::mt19937& rng) {
  // Two draws fill the high and low 32 bits of a 64-bit id; the final | 1 makes it odd and so
  // never zero.
  return qvn::net::u64_str(((std::uint64_t{rng()} << 32) | rng()) | 1);
}

std::string code_of(std::mt19937& rng) {
  // The alphabet has exactly 32 characters, so rng() % 32 reaches every one and never the
  // terminating NUL; it leaves out I, O, 0 and 1.
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string c;
  for (int i = 0; i < 8; ++i) c += kAlphabet[rng() % 32];
  return c;
}

// Adds 0 to 99,999,999 to a fixed base, so every value is a large 64-bit integer.
std::int64_t ms_of(std::mt19937& rng) { return 1760000000000LL + static_cast<std::int64_t>(rng() % 100000000); }

// The lobby's "friend_list" answer: the fields the launcher reads, and the presence details a
// lobby sends beside them.
std::string friend_list_answer() {
  // A fixed seed makes the text the same on every run, so each library is timed on identical
  // input.
  std::mt19937 rng(1);
  Json answer;
  answer["rid"] = 4;
  answer["err"] = 0;
  answer["op"] = "friend_list";
  // Made an array before the loop so that push appends to it.
  answer["friends"].kind = Json::kArray;
  for (int i = 0; i < 200; ++i) {
    Json f;
    // About one friend in three is online; the && below draws rng() only for online friends, and
    // only they fill a room, so every later draw shifts with this choice.
    bool online = rng() % 3 == 0;
    f["account_id"] = account_of(rng);
    f["name"] = name_of(rng);
    f["friend_code"] = code_of(rng);
    f["online"] = online;
    f["join_code"] = online && rng() % 2 ? code_of(rng) : "";
    f["since_ms"] = ms_of(rng);
    f["last_seen_ms"] = ms_of(rng);
    f["title"] = "CUSA58192";
    f["version"] = 34;
    // The strings here and in quest, note and rank include a non-ASCII dash or letter, a quote, a
    // tab and a newline, so both reading and writing must deal with escapes and multi-byte UTF-8.
    f["status"] = online ? pick(rng, {"In a room", "In the menus", "Looking for a hunt \u2014 join me!"})
                         : "Offline";
    Json room;
    if (online) {
      room["players"] = static_cast<int>(rng() % 4 + 1);
      room["max_players"] = 4;
      room["quest"] = pick(rng, {"The Ashen Gate", "Crown of Thorns", "A Hunt in the \"Old\" Marsh"});
      room["region"] = pick(rng, {"eu-west", "us-east", "ap-south"});
      // Gives a fractional number from 23.5 to 223.4 in steps of 0.1, so formatting and parsing
      // fractions are measured too.
      room["ping_ms"] = 23.5 + static_cast<double>(rng() % 2000) / 10.0;
      room["host"] = rng() % 2 == 0;
    }
    f["room"] = std::move(room);
    f["udp"] = "203.0." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + ":3658";
    f["nat_type"] = static_cast<int>(rng() % 4);
    f["mutual"] = static_cast<int>(rng() % 40);
    f["note"] = pick(rng, {"", "met in the weekly event", "clan\tmate", "line one\nline two"});
    f["platform"] = pick(rng, {"linux", "steamdeck", "macos"});
    // Reads back the account_id set above, so this line must stay after it.
    f["avatar_url"] = "https://lobby.vantorell.net/avatars/" + std::string(f.get("account_id").as_string()) + ".png";
    f["rank"] = pick(rng, {"Novice", "Hunter", "Veteran", "Warden \u00c9lite"});
    f["hunts_together"] = static_cast<int>(rng() % 300);
    answer["friends"].push(std::move(f));
  }
  return answer.dump();
}

// Builds one user object of the shape the GitHub API returns; each release calls it once for its
// author and once per asset uploader, three users per release.
Json github_user(std::mt19937& rng) {
  Json u;
  std::string login = name_of(rng);
  std::string base = "https://api.github.com/users/" + login;
  u["login"] = login;
  u["id"] = static_cast<std::int64_t>(rng() % 90000000);
  u["node_id"] = "MDQ6VXNlcj" + code_of(rng);
  u["avatar_url"] = "https://avatars.githubusercontent.com/u/" + std::to_string(rng() % 90000000) + "?v=4";
  u["gravatar_id"] = "";
  u["url"] = base;
  u["html_url"] = "https://github.com/" + login;
  u["followers_url"] = base + "/followers";
  u["following_url"] = base + "/following{/other_user}";
  u["gists_url"] = base + "/gists{/gist_id}";
  u["starred_url"] = base + "/starred{/owner}{/repo}";
  u["subscriptions_url"] = base + "/subscriptions";
  u["organizations_url"] = base + "/orgs";
  u["repos_url"] = base + "/repos";
  u["events_url"] = base + "/events{/privacy}";
  u["received_events_url"] = base + "/received_events";
  u["type"] = "User";
  u["user_view_type"] = "public";
  u["site_admin"] = false;
  return u;
}

std::string notes_of(std::mt19937& rng, int minor) {
  // Produces Markdown release notes with CRLF line ends; the six bullets are drawn from five
  // lines, so repeats are expected.
  std::string b = "## What's new in 1." + std::to_string(minor) + "\r\n\r\n";
  for (int i = 0; i < 6; ++i) {
    b += "- " + pick(rng, {"**Fixed** a crash when the dump folder holds `QUORVA.CPK` twice",
                           "Controller setup wizard: ask for the *right* stick again after a timeout",
                           "Friends list sorts online players first ([#412](https://github.com/x/y/pull/412))",
                           "Display: FSR sharpening slider now goes to 100%",
                           "Update check honours \"QVN_UPDATE_API\" on loopback only"}) +
         "\r\n";
  }
  b += "\r\n### Known issues\r\n\r\n> Saves from 1.0 betas are moved aside \u2014 see the wiki.\r\n";
  return b;
}

// The release service's list of 20 releases, each with its Linux build and a checksum file.
std::string release_list_answer() {
  // Its own fixed seed keeps this list independent of the friend list's draws.
  std::mt19937 rng(2);
  const std::string repo = "https://api.github.com/repos/vantorell/Vantorell-PC";
  Json list;
  list.kind = Json::kArray;
  for (int i = 0; i < 20; ++i) {
    // Versions count down from 1.40 to 1.21, newest first.
    int minor = 40 - i;
    std::string tag = "v1." + std::to_string(minor);
    std::int64_t id = 180000000 + static_cast<std::int64_t>(rng() % 1000000);
    Json r;
    r["url"] = repo + "/releases/" + std::to_string(id);
    r["assets_url"] = repo + "/releases/" + std::to_string(id) + "/assets";
    r["upload_url"] = "https://uploads.github.com/repos/vantorell/Vantorell-PC/releases/" + std::to_string(id) +
                      "/assets{?name,label}";
    r["html_url"] = "https://github.com/vantorell/Vantorell-PC/releases/tag/" + tag;
    r["id"] = id;
    r["author"] = github_user(rng);
    r["node_id"] = "RE_kwDOL" + code_of(rng) + code_of(rng);
    r["tag_name"] = tag;
    r["target_commitish"] = "main";
    r["name"] = "Vantorell PC " + tag;
    r["draft"] = false;
    // True for i = 3, 10 and 17, three of the twenty.
    r["prerelease"] = i % 7 == 3;
    r["immutable"] = false;
    // 1 + i % 9 stays between 1 and 9, so after the literal 0 the field is always two digits.
    r["created_at"] = "2026-0" + std::to_string(1 + i % 9) + "-12T10:21:07Z";
    r["updated_at"] = "2026-0" + std::to_string(1 + i % 9) + "-12T10:40:55Z";
    r["published_at"] = "2026-0" + std::to_string(1 + i % 9) + "-12T10:40:55Z";
    Json assets;
    assets.kind = Json::kArray;
    // Two assets per release, the build and its checksum file, so forty asset objects in all.
    const std::string files[] = {"Vantorell-1." + std::to_string(minor) + "-x86_64.AppImage",
                                 "SHA256SUMS"};
    for (const std::string& file : files) {
      Json a;
      std::int64_t aid = 250000000 + static_cast<std::int64_t>(rng() % 1000000);
      a["url"] = repo + "/releases/assets/" + std::to_string(aid);
      a["id"] = aid;
      a["node_id"] = "RA_kwDOL" + code_of(rng) + code_of(rng);
      a["name"] = file;
      a["label"] = Json();
      a["uploader"] = github_user(rng);
      a["content_type"] = "application/octet-stream";
      a["state"] = "uploaded";
      a["size"] = static_cast<std::int64_t>(90000000 + rng() % 10000000);
      // 32 random bytes, the length of a SHA-256 digest, hex-encoded after the sha256: prefix.
      unsigned char digest[32];
      for (unsigned char& d : digest) d = static_cast<unsigned char>(rng());
      a["digest"] = "sha256:" + qvn::net::hex_encode(digest, 32);
      a["download_count"] = static_cast<int>(rng() % 5000);
      a["created_at"] = "2026-01-12T10:30:00Z";
      a["updated_at"] = "2026-01-12T10:31:00Z";
      a["browser_download_url"] = "https://github.com/vantorell/Vantorell-PC/releases/download/" + tag + "/" + file;
      assets.push(std::move(a));
    }
    r["assets"] = std::move(assets);
    r["tarball_url"] = repo + "/tarball/" + tag;
    r["zipball_url"] = repo + "/zipball/" + tag;
    r["body"] = notes_of(rng, minor);
    Json reactions;
    reactions["url"] = repo + "/releases/" + std::to_string(id) + "/reactions";
    reactions["total_count"] = static_cast<int>(rng() % 50);
    for (const char* k : {"+1", "-1", "laugh", "hooray", "confused", "heart", "rocket", "eyes"})
      reactions[k] = static_cast<int>(rng() % 10);
    r["reactions"] = std::move(reactions);
    list.push(std::move(r));
  }
  return list.dump();
}

// Both texts are function-local statics, so the first call builds both once and later calls return
// the same strings; each benchmark calls this before its timed loop, so building them is never
// timed.
const std::string& doc(int which) {
  static const std::string kFriends = friend_list_answer();
  static const std::string kReleases = release_list_answer();
  return which == 0 ? kFriends : kReleases;
}

// Reports throughput as iterations times document size, e.g. 5,000 iterations over a 100,000-byte
// text give 500,000,000 bytes, and labels the run with the document and its size.
void label(benchmark::State& state, int which) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc(which).size()));
  state.SetLabel((which == 0 ? "friends " : "releases ") + std::to_string(doc(which).size()) + " B");
}

void BM_qvn_parse(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  const std::string& text = doc(which);
  for (auto _ : state) {
    // A fresh value each iteration, so every parse starts empty and its destruction is part of the
    // time.
    Json v;
    if (!Json::parse(text, &v)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  label(state, which);
}

void BM_qvn_write(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  Json v;
  // Parsed once outside the loop, so only dump is timed; without a parsed value the write would
  // measure nothing, hence the abort.
  if (!Json::parse(doc(which), &v)) std::abort();
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  label(state, which);
}

// Arg 0 is the friend list and Arg 1 the release list, so each benchmark runs once per text.
BENCHMARK(BM_qvn_parse)->Arg(0)->Arg(1);
BENCHMARK(BM_qvn_write)->Arg(0)->Arg(1);

#if QVN_BENCH_NLOHMANN
void BM_nlohmann_parse(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  const std::string& text = doc(which);
  for (auto _ : state) {
    // nlohmann's parse reports errors by throwing, so there is no failure check here.
    nlohmann::json v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  label(state, which);
}

void BM_nlohmann_write(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  nlohmann::json v = nlohmann::json::parse(doc(which));
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  label(state, which);
}

BENCHMARK(BM_nlohmann_parse)->Arg(0)->Arg(1);
BENCHMARK(BM_nlohmann_write)->Arg(0)->Arg(1);
#endif

#if QVN_BENCH_RAPIDJSON
void BM_rapidjson_parse(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  const std::string& text = doc(which);
  for (auto _ : state) {
    // A new Document per iteration, so each parse starts from an empty value.
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  label(state, which);
}

void BM_rapidjson_write(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  rapidjson::Document d;
  d.Parse(doc(which).data(), doc(which).size());
  for (auto _ : state) {
    // A new buffer and writer each iteration, so each serialisation starts from an empty buffer.
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    d.Accept(writer);
    benchmark::DoNotOptimize(buf.GetString());
  }
  label(state, which);
}

BENCHMARK(BM_rapidjson_parse)->Arg(0)->Arg(1);
BENCHMARK(BM_rapidjson_write)->Arg(0)->Arg(1);
#endif

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();

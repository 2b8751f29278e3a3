// The HTTP client against its own rules and against a real local server (test_server.py).
#include "update/http.h"
#include "update/http_read.h"
#include "update/tests/test_server.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn::update::http {
namespace {

using test::TestServer;

TEST(HttpUrl, ParsesWhatTheClientAccepts) {
  struct Case {
    const char* text;
    bool https;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"https://Api.GitHub.COM", true, "api.github.com", 443, "/"},
      {"http://example.org:8080?x=1#frag", false, "example.org", 8080, "/?x=1"},
      {"http://h/a/b?c=d#e", false, "h", 80, "/a/b?c=d"},
      {"https://h:443/x", true, "h", 443, "/x"},
      {"http://h#only", false, "h", 80, "/"},
      {"http://127.0.0.1:65535/", false, "127.0.0.1", 65535, "/"},
  };
  // ASSERT stops at the first text that fails to parse, so the field checks never run on a Url the
  // parser refused.
  for (const Case& c : cases) {
    Url u;
    ASSERT_TRUE(parse_url(c.text, u)) << c.text;
    EXPECT_EQ(u.https, c.https) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
  }
}

// Each of these texts is refused. They are: a user part, a bracketed IPv6 host, any scheme but
// lower-case http and https, a port that is 0, above 65535, empty or not all digits, a space or
// tab in the path, an empty host, and an underscore in the host.
TEST(HttpUrl, RefusesEverythingElse) {
  for (const char* text : {"https://user@host/", "https://[::1]/", "ftp://host/", "HTTPS://host/",
                           "http://host:0/", "http://host:123456/", "http://host:/", "http://host:8x/",
                           "http://host/a b", "http://host/a\tb", "http:///path", "http://", "http://ho_st/",
                           "http://:80/"}) {
    Url u;
    // A refused text must leave the Url as it was, so the host set here is checked again after
    // each failed parse.
    u.host = "untouched";
    EXPECT_FALSE(parse_url(text, u)) << text;
    EXPECT_EQ(u.host, "untouched") << text;
  }
}

// A bare name replaces the last segment of the base path, and the base's query plays no part: "c"
// against "/a/b?q=1/2" gives "/a/c". A leading "/" replaces the whole path, "//" keeps only the
// scheme, and a full URL stands as it is. The default port is left out of the result. Port 8080 is
// kept while the host stays the same and dropped when "//o/p" names another host.
TEST(HttpUrl, ResolvesRedirectTargets) {
  Url https, http8080;
  ASSERT_TRUE(parse_url("https://h.example/a/b?q=1/2", https));
  ASSERT_TRUE(parse_url("http://h.example:8080/dir/file", http8080));
  struct Case {
    const Url* from;
    const char* target;
    const char* want;
  } cases[] = {
      {&https, "c", "https://h.example/a/c"},
      {&https, "c?d=1", "https://h.example/a/c?d=1"},
      {&https, "/root", "https://h.example/root"},
      {&https, "//other.example/p", "https://other.example/p"},
      {&https, "http://plain.example/x", "http://plain.example/x"},
      {&http8080, "/x", "http://h.example:8080/x"},
      {&http8080, "y", "http://h.example:8080/dir/y"},
      {&http8080, "//o/p", "http://o/p"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(*c.from, c.target), c.want) << c.target;
}

TEST(HttpUrl, HostFilter) {
  struct Case {
    const char* url;
    bool loopback;
    bool want;
  } cases[] = {
      {"https://github.com/x", false, true},
      {"https://api.github.com/x", false, true},
      {"https://objects.githubusercontent.com/x", false, true},
      {"https://release-assets.githubusercontent.com/x", false, true},
      {"https://githubusercontent.com/x", false, false},
      {"https://evilgithub.com/x", false, false},
      {"https://github.com.evil.example/x", false, false},
      {"http://github.com/x", false, false},
      {"http://api.github.com/x", true, false},
      {"http://127.0.0.1:9/x", true, true},
      {"https://localhost/x", true, true},
      {"http://127.0.0.1/x", false, false},
      {"https://localhost/x", false, false},
      {"http://127.0.0.2/x", true, false},
  };
  // Each URL must parse first, so a false from the filter is about the host and not the text.
  for (const Case& c : cases) {
    Url u;
    ASSERT_TRUE(parse_url(c.url, u));
    EXPECT_EQ(update_host_allowed(u, c.loopback), c.want) << c.url << " loopback " << c.loopback;
  }
}

// The bytes change with their position, and the i / 251 term shifts the sequence so it does not
// come round again every 256 bytes. A piece of a transfer that is lost, doubled or out of order
// therefore changes the body, and the comparison with kAsset sees it.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xff);
  return s;
}

// One server per test, plain or TLS.
class Served : public ::testing::TestWithParam<bool> {
 protected:
  // Each test gets its own folder and server, plain or TLS by the parameter. For TLS,
  // SSL_CERT_FILE points at the test CA so the client accepts the server's certificate. A server
  // that did not start ends the test here, before any request is made.
  void SetUp() override {
    root = test::fresh_dir("http");
    std::ofstream(root + "/asset.bin", std::ios::binary) << kAsset;
    std::ofstream(root + "/twenty.txt") << "01234567890123456789";
    server = std::make_unique<TestServer>(root, GetParam());
    ASSERT_TRUE(server->running()) << "the test server did not start";
    if (GetParam()) setenv("SSL_CERT_FILE", (test::test_ca_dir() + "/ca.pem").c_str(), 1);
  }

  // The filter admits only 127.0.0.1. A Request without a filter refuses every host (see
  // HostFilterAndSinkDecide). The same filter makes a redirect to localhost fail in
  // RedirectFailures.
  Request request(const std::string& path) {
    Request r;
    r.url = server->url(path);
    r.allow = [](const Url& u) { return u.host == "127.0.0.1"; };
    r.timeout_ms = 10000;
    return r;
  }

  // With a custom request the path is not used, and callers pass "". The body may be up to 16 MiB,
  // far above any file served here.
  Response fetch(const std::string& path, std::string* body, Request* custom = nullptr) {
    Request r = custom ? *custom : request(path);
    return get_string(r, body, 1 << 24);
  }

  // 300000 bytes is enough for several reads, so progress is reported more than once. As a member
  // initialiser it is set before SetUp writes it out.
  const std::string kAsset = pattern(300000);
  std::string root;
  std::unique_ptr<TestServer> server;
};

// Progress must rise with every call, end at the file's size, and report the Content-Length as the
// total.
TEST_P(Served, FileWithLengthArrivesWholeWithProgress) {
  Request r = request("/files/asset.bin");
  r.headers = {"User-Agent: Vantorell-Launcher/1.2", "Accept: application/octet-stream"};
  std::uint64_t last = 0;
  std::int64_t total = 0;
  int calls = 0;
  r.on_progress = [&](std::uint64_t got, std::int64_t t) {
    EXPECT_GT(got, last);
    last = got;
    total = t;
    ++calls;
  };
  std::string body;
  Response res = fetch("", &body, &r);
  ASSERT_TRUE(res.ok) << res.error.english();
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.error.empty());
  // res.url is the URL of the last hop. With no redirect, that is the URL asked for.
  EXPECT_EQ(res.url, r.url);
  EXPECT_EQ(res.content_length, std::int64_t(kAsset.size()));
  EXPECT_EQ(body, kAsset);
  EXPECT_EQ(last, kAsset.size());
  EXPECT_EQ(total, std::int64_t(kAsset.size()));
  EXPECT_GT(calls, 1);

  // The server's log of what it received. It must hold the request line, a Host header with the
  // port, the client's own Accept-Encoding and Connection headers, and the caller's two headers,
  // each followed by a newline.
  std::string seen = server->requests();
  EXPECT_NE(seen.find("GET /files/asset.bin HTTP/1.1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Host: 127.0.0.1:" + std::to_string(server->port()) + "\n"), std::string::npos) << seen;
  for (const char* h : {"Accept-Encoding: identity\n", "Connection: close\n", "User-Agent: Vantorell-Launcher/1.2\n",
                        "Accept: application/octet-stream\n"})
    EXPECT_NE(seen.find(h), std::string::npos) << h << seen;
}

// Covers every redirect status the client follows, with absolute, scheme-relative, root-relative
// and plain relative targets. /hops/5 takes five redirects to reach /hops/0, one fewer than
// RedirectFailures shows to be refused.
TEST_P(Served, EveryKindOfRedirectIsFollowed) {
  const std::string origin = server->url("");
  // This is host:port without the scheme, used for the "//host:port/..." target.
  const std::string hostport = origin.substr(origin.find("//") + 2);
  struct Case {
    std::string path;
    std::string want_url;  // the last hop
  } cases[] = {
      {"/redirect/301?to=/files/twenty.txt", origin + "/files/twenty.txt"},
      {"/redirect/302?to=" + origin + "/files/twenty.txt", origin + "/files/twenty.txt"},
      {"/redirect/303?to=//" + hostport + "/files/twenty.txt", origin + "/files/twenty.txt"},
      {"/redirect/307?to=twenty.txt", origin + "/redirect/twenty.txt"},
      {"/redirect/308?to=/files/twenty.txt", origin + "/files/twenty.txt"},
      {"/hops/5/twenty.txt", origin + "/hops/0/twenty.txt"},
      {"/rel/a/b?x=1/2", origin + "/rel/a/c"},
  };
  for (const Case& c : cases) {
    std::string body;
    Response res = fetch(c.path, &body);
    EXPECT_EQ(res.url, c.want_url) << c.path;
    // "twenty.txt" against "/redirect/307" resolves to "/redirect/twenty.txt", which the server
    // does not have. The 404 shows the target was resolved against the redirecting path.
    if (c.want_url.ends_with("/redirect/twenty.txt")) {
      EXPECT_EQ(res.error.english(), "HTTP 404 from 127.0.0.1") << c.path;  // a relative target, resolved
      continue;
    }
    ASSERT_TRUE(res.ok) << c.path << ": " << res.error.english();
    // The /rel redirect resolves against a base whose query holds a slash. Only the path counts,
    // so it lands on /rel/a/c, which answers "relative ok".
    EXPECT_EQ(body, c.path.starts_with("/rel") ? "relative ok" : "01234567890123456789") << c.path;
  }
}

TEST_P(Served, RedirectFailures) {
  const std::string other = GetParam() ? "https://localhost:" : "http://localhost:";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/hops/6/twenty.txt", "too many redirects"},
      {"/redirect/302?to=" + other + std::to_string(server->port()) + "/files/twenty.txt",
       "refusing to connect to " + other.substr(0, other.size() - 1) + " (redirect)"},
      {"/noloc", "redirect without a location"},
      {"/redirect/302?to=http://bad%20host/", "bad URL: http://bad host/"},
  };
  for (const Case& c : cases) {
    std::string body;
    Response res = fetch(c.path, &body);
    EXPECT_FALSE(res.ok) << c.path;
    EXPECT_EQ(res.error.english(), c.error) << c.path;
  }
  // max_redirects counts hops: two hops pass with a limit of 2 and fail with a limit of 1.
  Request r = request("/hops/2/twenty.txt");
  r.max_redirects = 2;
  std::string body;
  EXPECT_TRUE(fetch("", &body, &r).ok);
  r.max_redirects = 1;
  EXPECT_EQ(fetch("", &body, &r).error.english(), "too many redirects");
}

// /continue sends an interim answer before the real one, which has a Content-Length. The chunked
// paths use chunks of 1, 1000 and 70000 bytes. /toend has no length and ends when the connection
// closes. Only the /continue answer reports a length; the others report -1.
TEST_P(Served, InterimAnswersAreSkippedAndChunkedBodiesJoined) {
  for (const char* path : {"/continue/asset.bin", "/chunked/asset.bin?size=1000", "/chunked/asset.bin?size=1",
                           "/chunked/asset.bin?size=70000", "/toend/asset.bin"}) {
    std::string body;
    Response res = fetch(path, &body);
    ASSERT_TRUE(res.ok) << path << ": " << res.error.english();
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(body, kAsset) << path;
    EXPECT_EQ(res.content_length, std::string_view(path).starts_with("/continue") ? std::int64_t(kAsset.size()) : -1)
        << path;
  }
}

// The status is kept both for an error answer and for a body that breaks after a 200. It is 0 when
// no status line could be read. 403 and 429 add the rate-limit hint. Some messages name the host
// and some do not, and each is pinned exactly as it is.
TEST_P(Served, ErrorAnswersAndBrokenBodies) {
  const std::string from = " from 127.0.0.1";
  struct Case {
    std::string path;
    std::string error;
    int status;
  } cases[] = {
      {"/status/403?message=API+rate+limit+exceeded", "HTTP 403" + from + " (rate limited? try again later)", 403},
      {"/status/429?message=slow+down", "HTTP 429" + from + " (rate limited? try again later)", 429},
      {"/status/500?message=oops", "HTTP 500" + from, 500},
      {"/nothing", "HTTP 404" + from, 404},
      {"/cut/asset.bin", "truncated body" + from, 200},
      {"/cutchunk", "truncated chunked body" + from, 200},
      {"/badchunk", "bad chunk header", 200},
      {"/badchunkend", "bad chunk end" + from, 200},
      {"/badlen", "bad Content-Length", 200},
      {"/noheaderend", "truncated HTTP headers" + from, 200},
      {"/longheaders", "HTTP headers too long", 200},
      {"/longline", "truncated HTTP headers" + from, 200},
      {"/garbage", "bad HTTP response" + from, 0},
  };
  for (const Case& c : cases) {
    std::string body;
    Response res = fetch(c.path, &body);
    EXPECT_FALSE(res.ok) << c.path;
    EXPECT_EQ(res.error.english(), c.error) << c.path;
    EXPECT_EQ(res.status, c.status) << c.path;
  }
  // get_string replaces what the string held. An empty body leaves it empty, with a length of 0.
  std::string body = "stale";
  Response res = fetch("/empty", &body);
  EXPECT_TRUE(res.ok) << res.error.english();
  EXPECT_EQ(res.content_length, 0);
  EXPECT_EQ(body, "");
}

// With no filter, or with one that refuses, nothing is connected and res.url stays empty.
TEST_P(Served, HostFilterAndSinkDecide) {
  Request r = request("/files/twenty.txt");
  r.allow = nullptr;
  std::string body;
  std::string scheme = GetParam() ? "https://" : "http://";
  EXPECT_EQ(get(r).error.english(), "refusing to connect to " + scheme + "127.0.0.1");
  r.allow = [](const Url&) { return false; };
  EXPECT_EQ(get(r).error.english(), "refusing to connect to " + scheme + "127.0.0.1");
  EXPECT_EQ(get(r).url, "");

  r = request("/files/twenty.txt");
  std::string seen;
  // A sink that returns false ends the transfer as "aborted". It has still seen every byte handed
  // to it, here the whole 20-byte body.
  r.on_data = [&](const char* d, std::size_t n) {
    seen.append(d, n);
    return false;
  };
  EXPECT_EQ(get(r).error.english(), "aborted");
  EXPECT_EQ(seen, "01234567890123456789");

  // get_string keeps the request's own sink and its answer.
  Response res = get_string(r, &body, 100);
  EXPECT_EQ(res.error.english(), "aborted");
  // A body over the limit.
  res = get_string(request("/files/twenty.txt"), &body, 10);
  EXPECT_EQ(res.error.english(), "response too large");
  EXPECT_LE(body.size(), 10u);
}

// A server that stops sending does not hold the client past its time-out, and the body it cut
// short counts as truncated.
TEST_P(Served, StalledServerTimesOut) {
  Request r = request("/stall");
  r.timeout_ms = 2000;  // long enough for a handshake on a busy machine
  Response res = get(r);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.error.english(), "truncated body from 127.0.0.1");
}

// Whatever the server does, the exchange ends within its bound: interim answers and trailer
// lines are capped, the head of a hop comes within the time-out, and the deadline ends a body
// that trickles. Only the clean end of the stream ends a body without a length: a reset or a
// stall is a failed read over https as over http. The cases are independent: each runs on a
// thread of its own against the one server, so the test takes its longest bound, not their sum.
TEST_P(Served, HostileServersEndWithinTheirBounds) {
  const std::string from = " from 127.0.0.1";
  const std::string timed_out = "timed out waiting for 127.0.0.1";
  struct Case {
    std::string path;
    int timeout_ms, deadline_ms;
    std::string error;
  } cases[] = {
      {"/interim?ms=100", 10000, 0, "too many interim answers" + from},
      {"/trailers?ms=0", 10000, 0, "HTTP trailers too long"},
      {"/trailers?ms=200", 10000, 2500, timed_out},
      {"/trickle?ms=400&length=100", 10000, 2500, timed_out},
      {"/trickle?ms=400", 10000, 2500, timed_out},
      {"/trickleheaders?ms=300", 2500, 0, timed_out},
      {"/reset/asset.bin", 10000, 0, "read failed" + from},
      {"/halfstall/asset.bin", 1500, 0, "read failed" + from},
  };
  // Holds one case's answer and how long it took, written only by that case's thread.
  struct Outcome {
    Response res;
    std::chrono::milliseconds took{};
  };
  // The vector is sized before any thread starts, so the reference each thread holds to its slot
  // stays valid. No two threads share a slot, so no lock is needed.
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Request r = request(cases[i].path);
    r.timeout_ms = cases[i].timeout_ms;
    r.deadline_ms = cases[i].deadline_ms;
    // The Request is moved into the thread, so each thread owns its own copy.
    threads.emplace_back([r = std::move(r), &out = outcomes[i]] {
      std::string body;
      const auto start = std::chrono::steady_clock::now();
      out.res = get_string(r, &body, 1 << 20);
      out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
  }
  // Every thread ends before any outcome is read.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_FALSE(outcomes[i].res.ok) << c.path;
    EXPECT_EQ(outcomes[i].res.error.english(), c.error) << c.path;
    // The bound, with room for a slow start of the server on a busy machine (eight exchanges
    // share it here).
    const int bound = c.deadline_ms > 0 ? c.deadline_ms : c.timeout_ms;
    // A deadline of 0 means there is none, and then the time-out is the bound. Example: /trickle
    // with a 2500 ms deadline must end before 6500 ms.
    EXPECT_LT(outcomes[i].took.count(), bound + 4000) << c.path;
  }
}

// read_response parses fixed bytes as if they were read from host "h", which the messages name; no
// server is involved.
TEST(HttpRead, AnswersFromBytes) {
  struct Case {
    std::string bytes;
    bool ok;
    int status;
    std::string error, body;
    std::int64_t length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "", "hello", 5},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\n\nto the end", true, 200, "", "to the end", -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n", true,
       200, "", "hello!", -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n", true, 200, "", "hi", -1},
      {[] {
         // Nine interim answers before the real one are accepted.
         std::string s;
         for (int i = 0; i < 9; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s + "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
       }(),
       true, 200, "", "x", 1},
      {[] {
         // Ten interim answers are refused, and the status reported is that of the last interim
         // answer, 103.
         std::string s;
         for (int i = 0; i < 10; ++i) s += "HTTP/1.1 103 Early Hints\r\n\r\n";
         return s + "HTTP/1.1 200 OK\r\n\r\n";
       }(),
       false, 103, "too many interim answers from h", "", -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + std::string(70000, 'T') + "\r\n\r\n", false,
       200, "HTTP trailers too long", "", -1},
      {[] {
         // These trailer lines add up to about 91000 bytes. Many short lines reach the same cap as
         // the single 70000-byte line above.
         std::string s = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
         for (int i = 0; i < 7000; ++i) s += "X-T: 123456\r\n";
         return s + "\r\n";
       }(),
       false, 200, "HTTP trailers too long", "", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false, 200, "truncated body from h", "hello", 9},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", false, 200, "bad Content-Length", "", -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, 200, "truncated chunked body from h",
       "hel", -1},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", false, 302, "HTTP 302 from h", "", -1},
      {"HTTP/1.1 200 OK\r\nX: 1\r\n", false, 200, "truncated HTTP headers from h", "", -1},
      {"", false, 0, "no HTTP response from h", "", -1},
      {"HTTP/1.1 2\r\n\r\n", false, 0, "bad HTTP response from h", "", -1},
      {"HTTP/1.1 200 OK", false, 0, "no HTTP response from h", "", -1},
  };
  // A Content-Length of 9 with five bytes sent still hands those five to the sink before failing.
  // A 302 is an error here, since read_response does not follow it.
  for (const Case& c : cases) {
    // Read whole and one byte at a time: every place a read can end gives the same answer.
    for (std::size_t step : {std::size_t(1), std::size_t(16384)}) {
      std::string body;
      Request r;
      r.on_data = [&](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
      };
      // The step is how many bytes each read hands over, so with 1 every header, chunk size and
      // trailer is split across reads.
      Response res = read_response(c.bytes, r, "h", step);
      EXPECT_EQ(res.ok, c.ok) << c.bytes.substr(0, 60) << " step " << step;
      EXPECT_EQ(res.status, c.status) << c.bytes.substr(0, 60);
      EXPECT_EQ(res.error.english(), c.error) << c.bytes.substr(0, 60);
      EXPECT_EQ(body, c.body) << c.bytes.substr(0, 60);
      EXPECT_EQ(res.content_length, c.length) << c.bytes.substr(0, 60);
    }
  }
}

// The progress callback marks that the first piece has arrived. This thread then sets the flag
// while get runs on the other thread. The transfer must end as "cancelled" before all 300000 bytes
// arrive.
TEST_P(Served, CancelFromAnotherThreadStopsASlowTransfer) {
  std::atomic<bool> cancel{false};
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  Request r = request("/slow/asset.bin?ms=20");  // 300 pieces of 1 KiB, about 6 s
  r.cancel = &cancel;
  std::uint64_t got = 0;
  r.on_progress = [&](std::uint64_t n, std::int64_t) {
    got = n;
    std::lock_guard lock(m);
    started = true;
    cv.notify_one();
  };
  Response res;
  std::thread t([&] { res = get(r); });
  {
    std::unique_lock lock(m);
    // Waits at most 20 s for the first piece, so a slow machine does not fail the test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
  }
  cancel = true;
  t.join();
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.error.english(), "cancelled");
  EXPECT_LT(got, kAsset.size());

  // A flag set before the start stops at the first read.
  Request pre = request("/files/twenty.txt");
  // The flag is still set from above, so this request is stopped before its first read.
  pre.cancel = &cancel;
  EXPECT_EQ(get(pre).error.english(), "cancelled");
}

// Destroying the server closes its port. A filter that admits everything makes the connect itself
// the step that fails.
TEST_P(Served, ClosedPortCannotConnect) {
  int port = server->port();
  server.reset();
  Request r;
  r.url = std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
  r.allow = [](const Url&) { return true; };
  EXPECT_EQ(get(r).error.english(), "cannot connect to 127.0.0.1:" + std::to_string(port));
}

// Every Served test runs twice, once over plain http and once over TLS.
INSTANTIATE_TEST_SUITE_P(Plain, Served, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Tls, Served, ::testing::Values(true));

}  // namespace
}  // namespace qvn::update::http

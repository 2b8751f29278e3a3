// Download throughput over loopback HTTPS against curl on the same file and server, and
// sha256_file against sha256sum on the same file.
#include "update/http.h"
#include "update/install.h"
#include "common/testing/temp_folder.h"
#include "update/tests/test_server.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

using namespace qvn;

// 64 << 20 is 67,108,864 bytes (64 MiB), the size of the file each download benchmark fetches.
constexpr std::size_t kAssetBytes = 64u << 20;
constexpr std::size_t kHashBytes = 256u << 20;

// Reuses a file that already has exactly n bytes; otherwise writes whole 1 MiB blocks until at
// least n bytes are written, so n should be a whole number of MiB, as both sizes here are.
std::string make_file(const std::string& path, std::size_t n) {
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == n) return path;
  std::ofstream f(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (std::size_t done = 0; done < n; done += block.size()) {
    // Each byte is bits 24 to 31 of the next 32-bit state, and unsigned wraparound keeps the state
    // at 32 bits.
    for (char& c : block) c = char((x = x * 1103515245 + 12345) >> 24);
    f.write(block.data(), std::streamsize(block.size()));
  }
  return path;
}

// Both servers serve the same folder, so comparing HTTPS with HTTP isolates the cost of TLS.
struct Setup {
  test::TempFolder folder{"update-bench"};
  std::string dir = folder.path();
  std::unique_ptr<test::TestServer> server;  // https
  std::unique_ptr<test::TestServer> plain;   // the same files over http, to tell TLS apart
  Setup() {
    make_file(dir + "/asset.bin", kAssetBytes);
    server = std::make_unique<test::TestServer>(dir, true);
    plain = std::make_unique<test::TestServer>(dir, false);
    ::setenv("SSL_CERT_FILE", (test::test_ca_dir() + "/ca.pem").c_str(), 1);
  }
};

// A function-local static, built on first use and shared by every benchmark, so the asset is
// written and the servers are started only once.
Setup& setup() {
  static Setup s;
  return s;
}

void download(benchmark::State& state, const test::TestServer& server) {
  Setup& s = setup();
  std::string out = s.dir + "/out.bin";
  for (auto _ : state) {
    // Truncating on each iteration makes every run write the full file again instead of adding to
    // the previous one.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    update::http::Request r;
    r.url = server.url("/files/asset.bin");
    // Accepting every URL lets the request reach the loopback host.
    r.allow = [](const update::http::Url&) { return true; };
    // Returns false when write() stores fewer than n bytes.
    r.on_data = [fd](const char* d, std::size_t n) { return ::write(fd, d, n) == ssize_t(n); };
    update::http::Response res = update::http::get(r);
    ::close(fd);
    if (!res.ok) state.SkipWithError(res.error.english().c_str());
  }
  // With 3 iterations of 64 MiB, each repetition counts 192 MiB.
  state.SetBytesProcessed(std::int64_t(state.iterations() * kAssetBytes));
}

void curl(benchmark::State& state, const test::TestServer& server) {
  Setup& s = setup();
  // -f makes curl exit with a nonzero status on an HTTP error, which std::system passes back, and
  // --cacert trusts the test CA explicitly.
  std::string cmd = "curl -sSf --cacert " + test::test_ca_dir() + "/ca.pem -o " + s.dir + "/out-curl.bin " +
                    server.url("/files/asset.bin");
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(std::int64_t(state.iterations() * kAssetBytes));
}

void BM_HttpsDownload(benchmark::State& state) { download(state, *setup().server); }
void BM_HttpsDownloadCurl(benchmark::State& state) { curl(state, *setup().server); }
void BM_HttpDownload(benchmark::State& state) { download(state, *setup().plain); }
void BM_HttpDownloadCurl(benchmark::State& state) { curl(state, *setup().plain); }

void BM_Sha256File(benchmark::State& state) {
  // Because make_file reuses a file of the right size, the 256 MiB file is written only once for
  // both hash benchmarks.
  std::string path = make_file(setup().dir + "/hash.bin", kHashBytes);
  std::string hex;
  for (auto _ : state)
    if (!update::sha256_file(path, &hex)) state.SkipWithError("read failed");
  state.SetBytesProcessed(std::int64_t(state.iterations() * kHashBytes));
}

void BM_Sha256sum(benchmark::State& state) {
  std::string path = make_file(setup().dir + "/hash.bin", kHashBytes);
  // The output is thrown away, so only the hashing and the process start are timed.
  std::string cmd = "sha256sum " + path + " >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(std::int64_t(state.iterations() * kHashBytes));
}

// Interleaved, so that both sides of a pair see the same machine load.
BENCHMARK(BM_HttpsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
// Real time is used because curl and sha256sum do their work in child processes, whose CPU time is
// not counted.
BENCHMARK(BM_HttpsDownloadCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_HttpDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_HttpDownloadCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
// Two iterations instead of three, because each one hashes 256 MiB.
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();

// libFuzzer target for reading HTTP answers: any bytes must end in a Response without a fault,
// read whole or in pieces of any size, with the same outcome either way; an ok answer has a 200
// status and delivered exactly its Content-Length when it gave one.
#include "update/http_read.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvn::update::http;
  if (size < 1) return 0;
  // The first byte picks the size of each read (1 to 256 bytes), the rest is the answer.
  const std::size_t step = std::size_t(data[0]) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto read = [&](std::size_t piece, std::string* body) {
    Request r;
    r.on_data = [body](const char* d, std::size_t n) {
      body->append(d, n);
      return true;
    };
    return read_response(bytes, r, "fuzz.example", piece);
  };
  std::string whole_body, piece_body;
  Response whole = read(ByteSource::kReadStep, &whole_body);
  Response pieces = read(step, &piece_body);
  if (whole.ok != pieces.ok || whole.status != pieces.status || whole.error != pieces.error ||
      whole.content_length != pieces.content_length || whole_body != piece_body)
    std::abort();
  if (whole.ok != whole.error.empty()) std::abort();
  if (whole.ok && whole.status != 200) std::abort();
  if (whole.ok && whole.content_length >= 0 && whole_body.size() != std::uint64_t(whole.content_length)) std::abort();
  if (whole_body.size() > bytes.size()) std::abort();
  return 0;
}

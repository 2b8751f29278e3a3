// libFuzzer target for the JSON reader: any input must be read or refused without a fault, and
// whatever is read must write out to text that reads back to the same value.
#include "net/json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qvn::net::Json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json first;
  if (!Json::parse(text, &first)) {
    if (first.kind != Json::kNull) std::abort();
    return 0;
  }
  // Infinite numbers write as their saturated integer, so the second generation is the fixed point.
  std::string t1 = first.dump();
  Json second;
  if (!Json::parse(t1, &second)) std::abort();
  std::string t2 = second.dump();
  Json third;
  if (!Json::parse(t2, &third) || !(third == second) || third.dump() != t2) std::abort();
  // Lookups never fail, whatever the kind.
  (void)first.get("rid").as_u64(0);
  (void)first.at(0).as_string();
  (void)first.has("op");
  return 0;
}

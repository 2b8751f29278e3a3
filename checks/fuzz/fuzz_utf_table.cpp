// Fuzz target: any bytes given to the @UTF reader either throw one of its errors or yield a
// table whose every cell can be read without leaving the table's bytes.
#include <cstdint>
#include <stdexcept>
#include <variant>

#include "checks/formats/utf_table.h"

using qvn::formats::UtfData;
using qvn::formats::UtfTable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const UtfTable t({data, size});
    volatile size_t sink = t.name().size();
    const uint32_t rows = t.rows() < 64 ? t.rows() : 64;
    for (uint32_t row = 0; row <= rows; ++row) {  // one past the last row as well
      for (size_t c = 0; c <= t.columns().size(); ++c) {
        try {
          const auto v = t.get(row, c);
          if (const auto* s = std::get_if<std::string>(&v)) sink = sink + s->size();
        } catch (const std::runtime_error&) {
        } catch (const std::out_of_range&) {
        }
      }
      for (const auto& col : t.columns()) {
        try {
          sink = sink + t.u64(row, col.name, 0) + t.str(row, col.name).size();
          for (uint8_t b : t.data(row, col.name)) sink = sink + b;
        } catch (const std::runtime_error&) {
        } catch (const std::out_of_range&) {
        }
      }
    }
    (void)sink;
  } catch (const std::runtime_error&) {
  }
  return 0;
}

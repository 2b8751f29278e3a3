/*
 * Exercises UtfTable, the reader for "@UTF" tables, against byte images built by UtfBuilder from
 * the fixtures. A sample table with a column of every type and storage kind is read back by row
 * and column name: plain, masked, after the caller's buffer is overwritten, and with trailing
 * bytes. The remaining tests cover typed accessors and their fallbacks, the index bounds, decode's
 * own guards and the exact message for each malformed layout. Bad cell contents are only reported
 * when the cell is read.
 */
#include "checks/formats/utf_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "checks/tests/fixtures.h"

namespace qvn::formats {
namespace {

using namespace qvn::fixtures;

// A table with one column of every type and kind, two rows.
Bytes sample_table() {
  // Fifteen columns: twelve per-row, two constants with different storage flags, and one of the
  // kind that stores nothing.
  UtfBuilder b("Sample");
  b.per_row("u8", kU8).per_row("s8", kS8).per_row("u16", kU16).per_row("s16", kS16)
      .per_row("u32", kU32).per_row("s32", kS32).per_row("u64", kU64).per_row("s64", kS64)
      .per_row("f32", kF32).per_row("f64", kF64).per_row("str", kString).per_row("blob", kData)
      .constant("k", kU32, uint64_t{0xCAFEBABE})
      .constant("k70", kS16, int64_t{-2}, kConst2)
      .none("nothing", kU32);
  // Each row gives one value per per-row column in declaration order; constants and the valueless
  // column take no row value.
  b.row({uint64_t{200}, int64_t{-1}, uint64_t{0xBEEF}, int64_t{-300}, uint64_t{0xDEADBEEF},
         int64_t{-70000}, uint64_t{0x0123456789ABCDEFull}, int64_t{-5}, 1.5, -2.25,
         std::string("hello"), Bytes{1, 2, 3}});
  // The second row holds zeros, the string "<NULL>" and an empty blob, which the typed-read test
  // uses for its empty cases.
  b.row({uint64_t{0}, int64_t{127}, uint64_t{0}, int64_t{0}, uint64_t{0}, int64_t{0}, uint64_t{0},
         int64_t{0}, 0.0, 0.0, std::string("<NULL>"), Bytes{}});
  return b.build();
}

void expect_sample(const UtfTable& t) {
  EXPECT_EQ(t.name(), "Sample");
  EXPECT_EQ(t.rows(), 2u);
  // 12 per-row + 2 constant + 1 valueless column = 15.
  ASSERT_EQ(t.columns().size(), 15u);
  EXPECT_EQ(t.get(0, "u8"), UtfValue(uint64_t{200}));
  EXPECT_EQ(t.get(0, "s8"), UtfValue(int64_t{-1}));
  EXPECT_EQ(t.get(0, "u16"), UtfValue(uint64_t{0xBEEF}));
  EXPECT_EQ(t.get(0, "s16"), UtfValue(int64_t{-300}));
  EXPECT_EQ(t.get(0, "u32"), UtfValue(uint64_t{0xDEADBEEF}));
  EXPECT_EQ(t.get(0, "s32"), UtfValue(int64_t{-70000}));
  EXPECT_EQ(t.get(0, "u64"), UtfValue(uint64_t{0x0123456789ABCDEFull}));
  EXPECT_EQ(t.get(0, "s64"), UtfValue(int64_t{-5}));
  EXPECT_EQ(t.get(0, "f32"), UtfValue(1.5));
  EXPECT_EQ(t.get(0, "f64"), UtfValue(-2.25));
  EXPECT_EQ(t.str(0, "str"), "hello");
  const auto blob = t.data(0, "blob");
  EXPECT_EQ(Bytes(blob.begin(), blob.end()), (Bytes{1, 2, 3}));
  // A constant is read from row 1 here, and it yields the same value there as it would in row 0.
  EXPECT_EQ(t.u64(1, "k", 0), 0xCAFEBABEu);
  EXPECT_EQ(t.get(1, "k70"), UtfValue(int64_t{-2}));
  EXPECT_EQ(t.get(1, "s8"), UtfValue(int64_t{127}));
}

TEST(UtfTable, ReadsEveryTypeAndStorage) { expect_sample(UtfTable(sample_table())); }

TEST(UtfTable, MaskedTableReadsLikeItsPlainForm) {
  const Bytes masked = mask(sample_table());
  // Masking must change the leading magic, or the next line would only re-test the plain form.
  ASSERT_NE(0, std::memcmp(masked.data(), "@UTF", 4));
  expect_sample(UtfTable(masked));
}

TEST(UtfTable, KeepsNoReferenceToTheCallersBytes) {
  Bytes bytes = sample_table();
  const UtfTable t(bytes);
  // Overwriting the source after construction still reads correctly, so the table must hold its
  // own copy of the bytes.
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  expect_sample(t);
}

TEST(UtfTable, SpanMayRunPastTheTable) {
  Bytes bytes = sample_table();
  // The declared size, not the span length, bounds the table; the 100 extra bytes are ignored.
  bytes.resize(bytes.size() + 100, 0xAA);
  expect_sample(UtfTable(bytes));
}

TEST(UtfTable, TypedReadsAndTheirDefaults) {
  const UtfTable t(sample_table());
  EXPECT_EQ(t.u64(0, "s8", 7), 0xFFFFFFFFFFFFFFFFull);  // two's complement of -1
  EXPECT_EQ(t.u64(0, "str", 7), 7u);
  EXPECT_EQ(t.u64(0, "f32", 7), 7u);
  EXPECT_EQ(t.u64(0, "nothing", 7), 7u);
  EXPECT_EQ(t.u64(0, "no such column", 7), 7u);
  EXPECT_EQ(t.get(0, "nothing"), UtfValue());
  EXPECT_EQ(t.get(0, "no such column"), UtfValue());
  EXPECT_EQ(t.str(1, "str"), "");                            // "<NULL>" reads as empty...
  EXPECT_EQ(t.get(1, "str"), UtfValue(std::string("<NULL>")));  // ...but is stored as such
  EXPECT_EQ(t.str(0, "u8"), "");
  EXPECT_TRUE(t.data(0, "str").empty());
  EXPECT_TRUE(t.data(1, "blob").empty());
  EXPECT_EQ(t.find_column("u16"), 2u);
  EXPECT_EQ(t.find_column("U16"), std::nullopt);  // names are case-sensitive
  // Row 2 is one past the two rows, and column 15 is one past the fifteen columns.
  EXPECT_THROW(t.get(2, size_t{0}), std::out_of_range);
  EXPECT_THROW(t.get(0, size_t{15}), std::out_of_range);
  EXPECT_THROW(t.u64(2, "u8", 0), std::out_of_range);
}

TEST(UtfTable, EmptyTableIsValidButHasNoCells) {
  const UtfTable t(UtfBuilder("Empty").build());
  EXPECT_EQ(t.name(), "Empty");
  EXPECT_EQ(t.rows(), 0u);
  try {
    t.get(0, size_t{0});
    FAIL() << "no throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "utf: row/column out of range");
  }
}

TEST(UtfTable, DecodeGuardsItsPosition) {
  const UtfTable t(UtfBuilder("T").constant("a", kU8, uint64_t{1}).build());
  // Type code 12 is outside the accepted codes, and offset 0xFFFFFFFF leaves no room for a 64-bit
  // value.
  EXPECT_THROW(t.decode(12, 0), std::runtime_error);
  EXPECT_THROW(t.decode(kU64, 0xFFFFFFFF), std::runtime_error);
}

// Body offsets in a built table sit 8 bytes further on.
constexpr size_t kB = 8;

struct BadCase {
  const char* what;
  std::function<Bytes()> make;
  const char* message;
};

// Body offset 24 is the first column descriptor: one flag byte (storage | type) followed by a
// 4-byte name offset at 25.
Bytes one_column(uint8_t flags) {
  Bytes t = UtfBuilder("T").per_row("a", kU8).row({uint64_t{1}}).build();
  t[kB + 24] = flags;
  return t;
}

TEST(UtfTable, RejectsEachMalformedTableWithItsMessage) {
  const std::vector<BadCase> cases{
      {"7 bytes", [] { return Bytes{'@', 'U', 'T', 'F', 0, 0, 0}; }, "utf: truncated header"},
      {"no magic, masked or not", [] { return Bytes(64, 0x41); }, "utf: bad magic"},
      {"size 23",
       [] { Bytes t = UtfBuilder("T").build(); put_be32(t, 4, 23); return t; },
       "utf: truncated table"},
      {"size past the bytes",
       [] { Bytes t = UtfBuilder("T").build(); t.pop_back(); return t; },
       "utf: truncated table"},
      {"masked size past the bytes",
       [] { Bytes t = mask(UtfBuilder("T").build()); t.pop_back(); return t; },
       "utf: truncated table"},
      {"strings offset past the body",
       [] { Bytes t = UtfBuilder("T").build(); put_be32(t, kB + 4, 0xFFFFFF00); return t; },
       "utf: bad layout"},
      {"data offset past the body",
       [] { Bytes t = UtfBuilder("T").build(); put_be32(t, kB + 8, 0xFFFFFF00); return t; },
       "utf: bad layout"},
      {"rows past the body (64-bit product)",
       [] {
         // Maxing the fields at body offsets 18 and 20 makes their product exceed 32 bits, so the
         // layout check must multiply in 64 bits to reject it.
         Bytes t = UtfBuilder("T").per_row("a", kU8).row({uint64_t{1}}).build();
         put_be16(t, kB + 18, 0xFFFF);
         put_be32(t, kB + 20, 0xFFFFFFFF);
         return t;
       },
       "utf: bad layout"},
      {"table name outside the body",
       [] { Bytes t = UtfBuilder("T").build(); put_be32(t, kB + 12, 0xFFFFFFF0); return t; },
       "utf: bad string offset"},
      {"column name outside the body",
       [] { Bytes t = one_column(kRow | kU8); put_be32(t, kB + 25, 0x7FFFFFFF); return t; },
       "utf: bad string offset"},
      {"descriptor past the rows offset",
       [] { Bytes t = one_column(kRow | kU8); put_be16(t, kB + 2, 28); return t; },
       "utf: schema overruns rows"},
      {"type code 12", [] { return one_column(kRow | 12); }, "utf: bad column type"},
      {"type code 15", [] { return one_column(kConst | 15); }, "utf: bad column type"},
      {"storage 0x00", [] { return one_column(0x00 | kU8); }, "utf: bad column storage"},
      {"storage 0x20", [] { return one_column(0x20 | kU8); }, "utf: bad column storage"},
      {"storage 0xF0", [] { return one_column(0xF0 | kU8); }, "utf: bad column storage"},
      {"per-row columns wider than the row",
       [] { Bytes t = one_column(kRow | kU32); return t; },
       "utf: row length mismatch"},
      {"constant value past the body",
       [] {
         // The last constant is the final thing in the body: cut the body just inside it.
         UtfBuilder b("");
         // A constant descriptor is the 5-byte flag and name, then its 8-byte value at body offset
         // 29.
         Bytes t = b.constant("k", kU64, uint64_t{1}).build();
         // rows, strings and data start right after the 8-byte constant; move them before it.
         const uint32_t body = 24 + 5 + 4;
         // A body of 33 bytes keeps only 4 of the constant's 8 bytes.
         put_be32(t, 4, body);
         // Rows, strings and data all start at 29, where the value begins, so the schema runs past
         // the rows offset.
         put_be16(t, kB + 2, 24 + 5);
         put_be32(t, kB + 4, 24 + 5);
         put_be32(t, kB + 8, 24 + 5);
         // Zeroing both name offsets keeps the name checks from failing first.
         put_be32(t, kB + 12, 0);
         put_be32(t, kB + 25, 0);
         // 8 header bytes plus the 33-byte body: 41 bytes in all.
         t.resize(8 + body);
         return t;
       },
       "utf: schema overruns rows"},
  };
  // std::out_of_range derives from std::logic_error, not std::runtime_error, so it needs its own
  // catch; either way the exact message is compared.
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const Bytes bytes = c.make();
      UtfTable t(bytes);
      FAIL() << "accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(UtfTable, BadValuesFailOnRead) {
  // A string cell whose offset leaves the body, a data cell whose range does.
  Bytes t = UtfBuilder("T").per_row("s", kString).per_row("d", kData)
                .row({std::string("x"), Bytes{9, 9}}).build();
  // Rows start after the 24-byte header and two 5-byte descriptors; the string cell's offset comes
  // first.
  const size_t rows_at = kB + 24 + 2 * 5;
  put_be32(t, rows_at, 0xFFFFFFF0);
  // The write 8 bytes on falls inside the data cell and pushes its range outside the body.
  put_be32(t, rows_at + 8, 0xFFFFFFF0);
  // Construction succeeds: cell contents are only checked when a cell is read.
  const UtfTable table(t);
  auto message = [&](const char* col) {
    try {
      table.get(0, col);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no throw");
  };
  EXPECT_EQ(message("s"), "utf: bad string offset");
  EXPECT_EQ(message("d"), "utf: bad data range");
  // str returns empty for an unknown column name and does not throw.
  EXPECT_EQ(table.str(0, "x"), "");  // unknown names never reach a cell
}

}  // namespace
}  // namespace qvn::formats

// Writes starting inputs for the fuzz targets: write_seeds UTF_DIR CPK_DIR.
#include <cstdio>
#include <string>

#include "checks/tests/fixtures.h"

using namespace qvn::fixtures;

namespace {

void put(const std::string& path, const Bytes& b) { write_file(path, b); }

// Puts the fuzz target's control byte in front: the target reads byte 0 as how far to extend the
// file and takes the rest as the file's bytes.
Bytes with_prefix(uint8_t first, const Bytes& rest) {
  Bytes b{first};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// The archive's chunks laid out in memory as they would be in the file.
Bytes archive_bytes(const CpkLayout& l) {
  Bytes b = chunk("CPK ", cpk_header_table(l));
  // Zero-padding the header chunk up to l.toc_offset makes the TOC chunk begin at that byte.
  b.resize(l.toc_offset, 0);
  const Bytes toc = chunk("TOC ", cpk_toc_table(l));
  b.insert(b.end(), toc.begin(), toc.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s UTF_DIR CPK_DIR\n", argv[0]);
    return 1;
  }
  const std::string utf = argv[1], cpk = argv[2];
  make_dirs(utf);
  make_dirs(cpk);

  UtfBuilder all("Sample");
  all.per_row("u8", kU8).per_row("s16", kS16).per_row("u64", kU64).per_row("f32", kF32)
      .per_row("str", kString).per_row("blob", kData).constant("k", kU32, uint64_t{7})
      .constant("k70", kF64, 2.5, kConst2).none("nothing", kU8);
  all.row({uint64_t{1}, int64_t{-2}, uint64_t{3}, 4.0, std::string("five"), Bytes{6, 6}});
  // A stored "<NULL>" string and an empty data cell, which str() and data() read as "" and an
  // empty span.
  all.row({uint64_t{9}, int64_t{8}, uint64_t{7}, 6.0, std::string("<NULL>"), Bytes{}});
  put(utf + "/sample", all.build());
  put(utf + "/sample_masked", all.build(true));
  put(utf + "/empty", UtfBuilder("E").build());

  CpkLayout small{0x800, 0, {{0x100, 0x200}, {0x1000, 0x10}}};
  put(utf + "/header", cpk_header_table(small));
  put(utf + "/toc", cpk_toc_table(small));
  // A first byte below 28 adds nothing, so the file is exactly these bytes.
  put(cpk + "/small", with_prefix(0, archive_bytes(small)));
  // 28 + 13 = 41 gives 41 % 28 = 13, so the file is extended by 1 << 13 = 8192 sparse bytes.
  put(cpk + "/small_extended", with_prefix(28 + 13, archive_bytes(small)));
  // `small` is changed in place from here on, so each later seed keeps the earlier changes.
  small.masked = true;
  put(cpk + "/small_masked", with_prefix(28 + 13, archive_bytes(small)));
  small.content_offset = 0x400;
  small.files.clear();
  put(cpk + "/no_files", with_prefix(0, archive_bytes(small)));
  return 0;
}

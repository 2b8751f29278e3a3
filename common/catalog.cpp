/*
 * Reads a compiled gettext catalogue into a map from each English key to its translated forms,
 * checking every offset and length against the buffer before reading it. load reads the file under
 * a size cap and hands it to parse; find and find_plural then look keys up, find_plural choosing
 * the form by the rule taken from the header entry. Every form passes the printf check against
 * both English texts, and a failing form is emptied so that look-ups return null for it.
 */
#include "common/catalog.h"

#include "common/read_file.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qvn {
namespace {

// 4 MiB, the cap load passes to read_small_file.
constexpr size_t kMaxCatalogFile = size_t{4} << 20;

}  // namespace

Result<Catalog> Catalog::parse(std::string_view bytes) {
  auto fail = [](const char* why) -> Result<Catalog> { return Failure{std::string("mo: ") + why}; };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t size = bytes.size();
  if (size < 28) return fail("shorter than a catalogue's header");
  const uint32_t magic = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  bool swap;
  // The magic is read little-endian; its byte-reversed value means the file's words are
  // big-endian, so word() reverses each one.
  if (magic == 0x950412deu) swap = false;
  else if (magic == 0xde120495u) swap = true;
  else return fail("not a gettext catalogue (bad magic)");
  auto word = [&](uint64_t at) {
    const unsigned char* q = p + at;
    return swap ? uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24
                : uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  // The major revision is the word's top 16 bits; only 0 and 1 pass.
  if (word(4) >> 16 > 1) return fail("a catalogue revision this launcher does not know");
  const uint64_t count = word(8), originals = word(12), translations = word(16);
  // In 64 bits a 32-bit count times 8 cannot overflow, so this proves each table of count 8-byte
  // (length, offset) pairs lies inside the file.
  if (originals + count * 8 > size || translations + count * 8 > size) return fail("string tables past the end");
  auto string_at = [&](uint64_t table, uint64_t i, std::string_view& out) {
    const uint64_t len = word(table + i * 8), off = word(table + i * 8 + 4);
    // The string and its terminating NUL inside the file.
    if (off > size || len >= size - off || p[off + len] != 0) return false;
    out = bytes.substr(off, len);
    return true;
  };

  Catalog cat;
  cat.entries_.reserve(count);
  // What is copied and scanned is bounded by the file's size: strings that point into the same
  // bytes (one long string named by every entry) would otherwise cost their length each time.
  uint64_t budget = 2 * size;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view id, text;
    if (!string_at(originals, i, id) || !string_at(translations, i, text)) return fail("a string past the end");
    // Example: a 100-byte file allows 200 bytes in all; once the entries' ids and texts pass that,
    // parsing fails instead of copying more.
    if (id.size() + text.size() > budget) return fail("strings that overlap (more text than the file holds)");
    budget -= id.size() + text.size();
    if (id.empty()) {  // the header
      const size_t at = text.find("Plural-Forms:");
      if (at != std::string_view::npos) {
        // 13 is the length of "Plural-Forms:"; the value runs to the end of its line.
        std::string_view line = text.substr(at + 13);
        line = line.substr(0, line.find('\n'));
        // A value that is no rule leaves English's default rule.
        if (std::optional<PluralRule> rule = PluralRule::parse(line)) cat.plural_ = std::move(*rule);
      }
      continue;
    }
    // A plural entry's key is its singular; its forms are NUL-separated.
    const size_t id_nul = id.find('\0');
    const std::string key(id.substr(0, id_nul));
    // A singular entry checks its forms against the id itself.
    const std::string_view english_plural = id_nul == std::string_view::npos ? id : id.substr(id_nul + 1);
    std::vector<std::string> forms;
    size_t start = 0;
    // Example: "un\0des" gives the forms "un" and "des"; a text with no NUL gives one form, an
    // empty text one empty form.
    while (true) {
      const size_t nul = text.find('\0', start);
      forms.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
    // A form that would read other arguments than the English text is left empty (English
    // shows instead).
    for (std::string& form : forms)
      if (!printf_compatible(key, form) || !printf_compatible(english_plural, form)) form.clear();
    // A key seen twice keeps the later entry's forms.
    cat.entries_[key] = std::move(forms);
  }
  return cat;
}

Result<Catalog> Catalog::load(const std::string& path) {
  const FileText file = read_small_file(path, kMaxCatalogFile);
  if (!file.ok) return Failure{file.error};
  Result<Catalog> cat = parse(file.text);
  // The path goes before the "mo: " message.
  if (!cat) return Failure{path + ": " + cat.error()};
  return cat;
}

const char* Catalog::find(std::string_view english) const {
  const auto it = entries_.find(english);
  // A singular look-up uses only the first form; an empty one, untranslated or dropped by the
  // printf check, gives null.
  if (it == entries_.end() || it->second.empty() || it->second.front().empty()) return nullptr;
  return it->second.front().c_str();
}

const char* Catalog::find_plural(std::string_view singular, unsigned long n) const {
  const auto it = entries_.find(singular);
  if (it == entries_.end()) return nullptr;
  // The index is below the rule's forms(), but an entry may hold fewer forms than that, hence the
  // bound check.
  const size_t i = size_t(plural_.index(n));
  if (i >= it->second.size() || it->second[i].empty()) return nullptr;
  return it->second[i].c_str();
}

}  // namespace qvn

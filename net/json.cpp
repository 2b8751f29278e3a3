/*
 * Holds JSON values in a compact form and reads and writes their text. JsonParser reads in one
 * pass under a value budget from Json::max_values and a nesting limit of 64, parking the children
 * of open containers on one stack and moving them into an exactly sized block at the closing
 * bracket; object members are stored sorted by key with duplicates collapsed, which the lookups'
 * binary search relies on. Json keeps short strings inline and longer strings, array items and
 * members on the heap, reached through a payload copied in and out of body_ with memcpy.
 * operator[] and push grow storage in powers of two, and dump writes the text back without
 * whitespace.
 */
#include "net/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

namespace qvn::net {

namespace {

// Shared values handed out by the lookups. Made once (thread-safe static initialisation),
// never modified and never destroyed, so references stay valid for the whole run.
const Json& shared_null() {
  static const Json* const kNull = new Json();
  return *kNull;
}

// NaN reads as 0; in-range values truncate toward zero, so 2.9 gives 2 and -2.9 gives -2.
std::int64_t saturate_to_int64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is itself representable, so it and anything below give the minimum.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// -1 marks a byte that is not a hex digit; callers refuse on it.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes one number token may span; signs may appear anywhere inside, and the readers below
// take only the longest valid prefix.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Reads the longest base-10 prefix the way strtoll does on a token of number bytes: one
// optional sign, then digits, saturating at the 64-bit limits; no digits reads as 0.
std::int64_t read_integer(const char* p, const char* end) {
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  std::uint64_t limit = neg ? 9223372036854775808ull : 9223372036854775807ull;
  std::uint64_t v = 0;
  bool over = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    // True when v*10+d would pass the limit. With the positive limit 9223372036854775807 and v
    // 922337203685477580: digit 7 gives exactly the limit, digit 8 fails the test since
    // (limit-8)/10 is 922337203685477579.
    if (over || v > (limit - d) / 10) {
      over = true;
      continue;
    }
    v = v * 10 + d;
  }
  // Once over, later digits are still consumed and the result is the limit:
  // "-99999999999999999999" gives the 64-bit minimum.
  if (over) v = limit;
  // Negating in unsigned arithmetic lets a magnitude of 2^63 land exactly on the minimum.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Reads the longest floating prefix the way strtod does on a token of number bytes (which
// holds no letters but e/E, so no inf, nan or hex forms), independent of the C locale.
double read_double(const char* p, const char* end) {
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  // from_chars takes a '-' of its own; after our sign another sign means no conversion.
  if (p == end || *p == '+' || *p == '-') return 0.0;
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
  // A token with no digits, such as ".e", reads as 0.
  if (ec == std::errc::invalid_argument) return 0.0;
  if (ec == std::errc::result_out_of_range) {
    // strtod gives HUGE_VAL on overflow and 0 on underflow. Tell them apart by the decimal
    // position of the first significant digit plus the exponent.
    long whole_digits = 0, leading_zeros = 0;
    bool significant = false, fraction = false;
    const char* q = p;
    for (; q < ptr && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        fraction = true;
      } else if (!significant && *q == '0') {
        if (fraction) ++leading_zeros;
      } else {
        significant = true;
        if (!fraction) ++whole_digits;
      }
    }
    // The exponent is read with saturation and then clamped, so adding it to the digit position
    // cannot overflow.
    std::int64_t exp = q < ptr ? read_integer(q + 1, ptr) : 0;
    if (exp > 1000000) exp = 1000000;
    if (exp < -1000000) exp = -1000000;
    // The decimal position of the first significant digit: "1e400" gives 1+400, overflow to
    // HUGE_VAL; "0.0001e-400" gives -3-400 and "123e-500" gives 3-500, both underflow to 0.
    std::int64_t position = (whole_digits > 0 ? whole_digits : -leading_zeros) + exp;
    v = position > 0 ? HUGE_VAL : 0.0;
  }
  return neg ? -v : v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp <= 0x7F) {
    out += static_cast<char>(cp);
  } else if (cp <= 0x7FF) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp <= 0xFFFF) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Room for `cap` values, constructed by the caller.
template <class T>
T* allocate_slots(std::size_t cap) {
  // Raw memory only: the caller constructs each slot with construct_at and later hands the
  // constructed count to free_slots.
  return static_cast<T*>(::operator new(cap * sizeof(T)));
}

template <class T>
void free_slots(T* p, std::size_t n) {
  // Null stands for an empty container that never had a block.
  if (!p) return;
  std::destroy_n(p, n);
  ::operator delete(p);
}

void dump_number(std::string& out, std::int64_t integer, double number) {
  char buf[32];
  std::to_chars_result r;
  // Integer form when the double equals the integer view (every integer, and floats like 3.0,
  // which print "3") and for infinities and NaN, whose integer view saturates: inf writes
  // 9223372036854775807, NaN writes 0. Anything else gets 17 significant digits.
  if (number == static_cast<double>(integer) || std::isinf(number) || std::isnan(number)) {
    r = std::to_chars(buf, buf + sizeof buf, integer);
  } else {
    // The shortest form printf's "%.17g" would give, without depending on the C locale.
    r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::general, 17);
  }
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

// The reader. Values of open arrays and objects wait on one stack; at the closing bracket they
// move into one exact allocation, so no container carries spare room. Objects are sorted by key
// there (a later duplicate replaces the earlier one).
class JsonParser {
 public:
  // The budget counts values, not bytes, and is fixed from the text's length before reading.
  JsonParser(const char* begin, const char* end)
      : p_(begin), end_(end), budget_(Json::max_values(static_cast<std::size_t>(end - begin))) {
    // Room for every value the budget allows (16 bytes each: twice the text's size plus 64 KiB):
    // the stack never moves, and what it does not use is never touched.
    stack_.reserve(budget_);
  }

  // One value, then only whitespace to the end; any trailing text refuses the whole document.
  bool document(Json& out) {
    if (!value(out)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  // Bounds the value→array/object→value recursion to 64 open levels.
  static constexpr int kMaxDepth = 64;

  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // `out` is a fresh Null on entry.
  bool value(Json& out) {
    // Each value, at any depth, costs one budget unit; object keys are read by string() directly
    // and cost none.
    if (depth_ >= kMaxDepth || budget_ == 0) return false;
    --budget_;
    ++depth_;
    skip_space();
    // Text that is empty or only whitespace where a value is due is refused.
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        if (!string(out)) return false;
        break;
      case '[':
        if (!array(out)) return false;
        break;
      case '{':
        if (!object(out)) return false;
        break;
      default:
        // A literal only needs its letters to match; whatever follows is judged by the caller's
        // next check, so "trueX" fails only there.
        if (literal("true", 4)) {
          out.kind = Json::kBool;
          out.boolean = true;
        } else if (literal("false", 5)) {
          out.kind = Json::kBool;
        } else if (literal("null", 4)) {
          // already Null
        } else if (!number(out)) {
          return false;
        }
    }
    // Depth is restored only on success; a failure abandons the whole parse, so no unwinding is
    // needed.
    --depth_;
    return true;
  }

  // Moves the values from `base` up out of the stack.
  void take(std::size_t base, Json* into) {
    // The slots are raw memory, hence construct_at; resize then drops the moved-from entries,
    // returning the stack to what the enclosing container had.
    for (std::size_t i = base; i < stack_.size(); ++i) std::construct_at(into + (i - base), std::move(stack_[i]));
    stack_.resize(base);
  }

  bool array(Json& out) {
    ++p_;
    out.kind = Json::kArray;
    skip_space();
    // An empty array gets no allocation and keeps size 0.
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    const std::size_t base = stack_.size();
    for (;;) {
      Json v;
      if (!value(v)) return false;
      stack_.push_back(std::move(v));
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == ']') break;
      if (c != ',') return false;
    }
    const std::size_t n = stack_.size() - base;
    Json::Payload pl;
    pl.items = allocate_slots<Json>(n);
    take(base, pl.items);
    // The item count lives in a 32-bit field of body_.
    out.body_.w.size = static_cast<std::uint32_t>(n);
    out.set_payload(pl);
    return true;
  }

  bool object(Json& out) {
    ++p_;
    out.kind = Json::kObject;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    const std::size_t base = stack_.size();
    bool sorted = true;
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      Json key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      Json v;
      if (!value(v)) return false;
      // Compares with the previous key, two entries down the stack; an equal key also clears
      // `sorted`, so duplicates always go through the collapse below.
      if (stack_.size() > base && !(stack_[stack_.size() - 2].as_string() < key.as_string())) sorted = false;
      stack_.push_back(std::move(key));
      stack_.push_back(std::move(v));
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '}') break;
      if (c != ',') return false;
    }
    std::size_t n = (stack_.size() - base) / 2;
    Json::Member* m = allocate_slots<Json::Member>(n);
    for (std::size_t i = 0; i < n; ++i)
      std::construct_at(m + i, Json::Member{std::move(stack_[base + 2 * i]), std::move(stack_[base + 2 * i + 1])});
    stack_.resize(base);
    if (!sorted) {
      // Key order; among equal keys the last one written wins. Small objects (the usual case)
      // are sorted in place, without the merge sort's buffer.
      auto less = [](const Json::Member& a, const Json::Member& b) { return a.name() < b.name(); };
      // Insertion sort moves a member only past strictly greater names, so equal names keep their
      // text order, as stable_sort does: {"b":1,"a":2,"b":3} becomes a, b:1, b:3.
      if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i) {
          Json::Member held = std::move(m[i]);
          std::size_t j = i;
          for (; j > 0 && less(held, m[j - 1]); --j) m[j] = std::move(m[j - 1]);
          m[j] = std::move(held);
        }
      } else {
        std::stable_sort(m, m + n, less);
      }
      std::size_t w = 0;
      for (std::size_t i = 0; i < n; ++i) {
        // Of each run of equal names only the last, the one written last, is kept; in the example
        // b:3 survives.
        if (i + 1 < n && m[i + 1].name() == m[i].name()) continue;
        if (w != i) m[w] = std::move(m[i]);
        ++w;
      }
      // Destroys the moved-from tail left by compaction; only n members are counted from here on.
      std::destroy(m + w, m + n);
      n = w;
    }
    Json::Payload pl;
    pl.members = m;
    out.body_.w.size = static_cast<std::uint32_t>(n);
    out.set_payload(pl);
    return true;
  }

  // Accepts any run of number bytes after an optional sign, which admits forms like "+1" and "01";
  // "1-2" is one token and reads as 1, because read_integer stops at the '-'.
  bool number(Json& out) {
    const char* start = p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    bool floating = false;
    while (p_ < end_ && is_number_byte(*p_)) {
      // A '.', 'e' or 'E' anywhere makes the token floating, so "1e2" is stored as a double.
      if (*p_ == '.' || *p_ == 'e' || *p_ == 'E') floating = true;
      ++p_;
    }
    if (p_ == start) return false;
    out.kind = Json::kNumber;
    Json::Payload pl;
    if (floating) {
      out.flags_ = Json::kFloat;
      pl.d = read_double(start, p_);
    } else {
      pl.i = read_integer(start, p_);
    }
    out.set_payload(pl);
    return true;
  }

  bool hex4(std::uint32_t& v) {
    // Needs four hex digits; on failure p_ has not moved and the caller refuses the string.
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_value(static_cast<unsigned char>(p_[i]));
      if (d < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // The opening quote is at p_. A string without escapes is taken straight from the text.
  bool string(Json& out) {
    // When no escape appears before the closing quote, the run is copied once straight from the
    // text; otherwise text_, reused across strings, collects the decoded bytes.
    ++p_;
    const char* run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
    // An unterminated string is refused.
    if (p_ == end_) return false;
    if (*p_ == '"') {
      out.set_text(std::string_view(run, static_cast<std::size_t>(p_ - run)));
      ++p_;
      return true;
    }
    text_.assign(run, static_cast<std::size_t>(p_ - run));
    for (;;) {
      run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
      text_.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      if (*p_++ == '"') {
        out.set_text(text_);
        return true;
      }
      if (p_ == end_) return false;
      char c = *p_++;
      switch (c) {
        case '"': text_ += '"'; break;
        case '\\': text_ += '\\'; break;
        case '/': text_ += '/'; break;
        case 'b': text_ += '\b'; break;
        case 'f': text_ += '\f'; break;
        case 'n': text_ += '\n'; break;
        case 'r': text_ += '\r'; break;
        case 't': text_ += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            p_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            // The second unit is not checked; the sum stays positive for any four digits.
            cp = 0x10000 + ((cp - 0xD800) << 10) + low - 0xDC00;
          }
          append_utf8(text_, cp);
          break;
        }
        default:
          // Any other escape letter refuses the string.
          return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::size_t budget_;
  std::vector<Json> stack_;
  std::string text_;
};

// The payload is copied bytewise out of body_ rather than read through a pointer cast; set_payload
// copies it back the same way.
Json::Payload Json::payload() const {
  Payload p;
  std::memcpy(&p, body_.w.payload, sizeof p);
  return p;
}

void Json::set_payload(Payload p) { std::memcpy(body_.w.payload, &p, sizeof p); }

Json::Json(double d) : kind(kNumber), flags_(kFloat) { set_payload({.d = d}); }

Json::Json(std::string_view s) : kind(kString) { set_text(s); }

void Json::set_text(std::string_view s) {
  kind = kString;
  // Up to kInline bytes stay inside body_.chars with the length in inline_len_; longer text gets
  // an exact-size heap block marked kHeapText, its length in body_.w.size.
  if (s.size() <= kInline) {
    inline_len_ = static_cast<std::uint8_t>(s.size());
    if (!s.empty()) std::memcpy(body_.chars, s.data(), s.size());
    return;
  }
  flags_ = kHeapText;
  Payload p;
  p.text = static_cast<char*>(::operator new(s.size()));
  std::memcpy(p.text, s.data(), s.size());
  body_.w.size = static_cast<std::uint32_t>(s.size());
  set_payload(p);
}

std::size_t Json::capacity() const {
  std::size_t n = size();
  // Capacity is derived, not stored: growable containers hold bit_ceil(max(n, 4)) slots, so size 5
  // means 8, while parsed or copied ones are exact. An empty growable container reports 0.
  return (flags_ & kGrowable) && n > 0 ? std::bit_ceil(std::max<std::size_t>(n, 4)) : n;
}

void Json::reserve_slots(std::size_t want) {
  if (want <= capacity()) return;
  const std::size_t n = size();
  // Allocates exactly the amount capacity() will later derive: want 5 gives 8, want 1 gives 4.
  const std::size_t cap = std::bit_ceil(std::max<std::size_t>(want, 4));
  Payload p = payload();
  Payload q;
  if (kind == kArray) {
    q.items = allocate_slots<Json>(cap);
    for (std::size_t i = 0; i < n; ++i) std::construct_at(q.items + i, std::move(p.items[i]));
    // With n zero there is no old block to free.
    free_slots(n ? p.items : nullptr, n);
  } else {
    q.members = allocate_slots<Member>(cap);
    for (std::size_t i = 0; i < n; ++i) std::construct_at(q.members + i, std::move(p.members[i]));
    free_slots(n ? p.members : nullptr, n);
  }
  flags_ |= kGrowable;
  set_payload(q);
}

// Frees whatever the kind owns and leaves a plain Null with all fields cleared, ready for reuse.
void Json::release() {
  Payload p = payload();
  switch (kind) {
    case kString:
      if (flags_ & kHeapText) ::operator delete(p.text);
      break;
    case kArray: free_slots(p.items, size()); break;
    case kObject: free_slots(p.members, size()); break;
    default: break;
  }
  kind = kNull;
  boolean = false;
  flags_ = 0;
  inline_len_ = 0;
  body_.w = {0, {0, 0}};
}

// Expects *this to be a fresh Null. Containers are copied into exact-size blocks without the
// growable flag, and an empty container stays without a block.
void Json::copy_from(const Json& o) {
  kind = o.kind;
  boolean = o.boolean;
  switch (o.kind) {
    case kString: set_text(o.as_string()); return;
    case kArray:
    case kObject: {
      const std::size_t n = o.size();
      if (n == 0) return;
      Payload p;
      if (o.kind == kArray) {
        p.items = allocate_slots<Json>(n);
        std::uninitialized_copy_n(o.payload().items, n, p.items);
      } else {
        p.members = allocate_slots<Member>(n);
        std::uninitialized_copy_n(o.payload().members, n, p.members);
      }
      body_.w.size = static_cast<std::uint32_t>(n);
      set_payload(p);
      return;
    }
    default:
      flags_ = o.flags_;
      inline_len_ = o.inline_len_;
      body_ = o.body_;
  }
}

Json::Json(const Json& o) { copy_from(o); }

Json& Json::operator=(const Json& o) {
  if (this != &o) {
    // Copy first, then move in, so a failing copy leaves *this as it was.
    Json copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Json::Json(Json&& o) noexcept
    : kind(o.kind), boolean(o.boolean), flags_(o.flags_), inline_len_(o.inline_len_), body_(o.body_) {
  o.kind = kNull;
  o.boolean = false;
  o.flags_ = 0;
  o.inline_len_ = 0;
  o.body_.w = {0, {0, 0}};
}

Json& Json::operator=(Json&& o) noexcept {
  if (this == &o) return *this;
  // Current storage is freed before the other's is taken.
  release();
  kind = o.kind;
  boolean = o.boolean;
  flags_ = o.flags_;
  inline_len_ = o.inline_len_;
  body_ = o.body_;
  o.kind = kNull;
  o.boolean = false;
  o.flags_ = 0;
  o.inline_len_ = 0;
  o.body_.w = {0, {0, 0}};
  return *this;
}

bool Json::operator==(const Json& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case kNull: return true;
    case kBool: return boolean == o.boolean;
    case kNumber: {
      double a = number(), b = o.number();
      // Both views must match, with NaN equal to NaN; an integer 3 equals a float 3.0, since both
      // views agree.
      return integer() == o.integer() && (a == b || (a != a && b != b));
    }
    case kString: return as_string() == o.as_string();
    case kArray: return std::ranges::equal(items(), o.items());
    case kObject: return std::ranges::equal(members(), o.members());
  }
  return false;
}

std::int64_t Json::integer() const {
  if (kind != kNumber) return 0;
  // Floats saturate: 1e300 gives the 64-bit maximum.
  return (flags_ & kFloat) ? saturate_to_int64(payload().d) : payload().i;
}

double Json::number() const {
  if (kind != kNumber) return 0.0;
  return (flags_ & kFloat) ? payload().d : static_cast<double>(payload().i);
}

std::string_view Json::as_string() const {
  if (kind != kString) return {};
  if (flags_ & kHeapText) return {payload().text, size()};
  return {body_.chars, inline_len_};
}

std::span<const Json> Json::items() const {
  if (kind != kArray || size() == 0) return {};
  return {payload().items, size()};
}

std::span<const Json::Member> Json::members() const {
  if (kind != kObject || size() == 0) return {};
  return {payload().members, size()};
}

std::uint64_t Json::as_u64(std::uint64_t fallback) const {
  // Goes through integer(), so -1 becomes 2^64-1 and a float truncates.
  if (kind == kNumber) return static_cast<std::uint64_t>(integer());
  // strtoull with base 0 reads "0x10" as 16 and "010" as 8; text it cannot read gives 0, not the
  // fallback.
  if (kind == kString && !as_string().empty()) return std::strtoull(std::string(as_string()).c_str(), nullptr, 0);
  return fallback;
}

namespace {

const Json::Member* find_member(std::span<const Json::Member> ms, std::string_view key) {
  // Binary search is valid because members stay sorted with unique names, as both the parser and
  // operator[] keep them.
  auto it = std::lower_bound(ms.begin(), ms.end(), key,
                             [](const Json::Member& m, std::string_view k) { return m.name() < k; });
  return it != ms.end() && it->name() == key ? &*it : nullptr;
}

}  // namespace

const Json& Json::get(std::string_view key) const {
  const Member* m = find_member(members(), key);
  return m ? m->value : shared_null();
}

bool Json::has(std::string_view key) const { return find_member(members(), key) != nullptr; }

Json& Json::operator[](std::string_view key) {
  // Any other kind is discarded and replaced by an empty object.
  if (kind != kObject) {
    *this = Json();
    kind = kObject;
  }
  std::span<const Member> ms = members();
  auto it = std::lower_bound(ms.begin(), ms.end(), key,
                             [](const Member& m, std::string_view k) { return m.name() < k; });
  const std::size_t at = static_cast<std::size_t>(it - ms.begin());
  // Null for an empty object, which has no block yet.
  Member* m = size() ? payload().members : nullptr;
  if (it != ms.end() && it->name() == key) return m[at].value;
  // May reallocate, so references from earlier lookups or inserts can dangle afterwards; m is
  // reloaded next.
  reserve_slots(size() + 1);
  m = payload().members;
  const std::size_t n = size();
  // Open a slot at `at`: the last member moves into fresh room, the rest shift by one.
  if (at == n) {
    std::construct_at(m + n, Member{Json(key), Json()});
  } else {
    // The last member moves into the new raw slot with construct_at; the others shift by
    // assignment into already-constructed slots.
    std::construct_at(m + n, std::move(m[n - 1]));
    for (std::size_t i = n - 1; i > at; --i) m[i] = std::move(m[i - 1]);
    m[at] = Member{Json(key), Json()};
  }
  body_.w.size = static_cast<std::uint32_t>(n + 1);
  return m[at].value;
}

void Json::push(Json value) {
  // Any other kind is discarded and replaced by an empty array.
  if (kind != kArray) {
    *this = Json();
    kind = kArray;
  }
  reserve_slots(size() + 1);
  std::construct_at(payload().items + size(), std::move(value));
  body_.w.size += 1;
}

const Json& Json::at(std::size_t index) const {
  std::span<const Json> it = items();
  // An index past the end, or a value that is not an array, gives the shared Null.
  return index < it.size() ? it[index] : shared_null();
}

void Json::dump_to(std::string& out) const {
  // Writes without whitespace; object keys come out in their stored sorted order, so equal values
  // always write the same text.
  switch (kind) {
    case kNull: out.append("null", 4); break;
    case kBool: boolean ? out.append("true", 4) : out.append("false", 5); break;
    case kNumber: dump_number(out, integer(), number()); break;
    case kString: dump_str(out, as_string()); break;
    case kArray: {
      out += '[';
      bool first = true;
      for (const Json& v : items()) {
        if (!first) out += ',';
        first = false;
        v.dump_to(out);
      }
      out += ']';
      break;
    }
    case kObject: {
      out += '{';
      bool first = true;
      for (const Member& m : members()) {
        if (!first) out += ',';
        first = false;
        dump_str(out, m.name());
        out += ':';
        m.value.dump_to(out);
      }
      out += '}';
      break;
    }
  }
}

std::string Json::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

bool Json::parse(std::string_view text, Json* out) {
  *out = Json();
  JsonParser parser(text.data(), text.data() + text.size());
  // A refused text leaves *out Null, never a partly read value.
  if (parser.document(*out)) return true;
  *out = Json();
  return false;
}

void dump_str(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out += '"';
}

std::string u64_str(std::uint64_t v) {
  // 24 bytes hold the 20 digits of the largest 64-bit value.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string hex_encode(const void* data, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(data);
  // Always lower-case, two characters per byte.
  std::string out(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[b[i] >> 4];
    out[2 * i + 1] = kHexDigits[b[i] & 0xF];
  }
  return out;
}

bool hex_decode(std::string_view hex, std::vector<std::uint8_t>* out) {
  out->clear();
  // An odd length or a non-hex digit returns false; on a bad digit the bytes decoded before it
  // remain in *out.
  if (hex.size() % 2 != 0) return false;
  out->reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(static_cast<unsigned char>(hex[i]));
    int lo = hex_value(static_cast<unsigned char>(hex[i + 1]));
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return true;
}

}  // namespace qvn::net

#include "net/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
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

const std::string& shared_empty() {
  static const std::string* const kEmpty = new std::string();
  return *kEmpty;
}

std::int64_t saturate_to_int64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
    if (over || v > (limit - d) / 10) {
      over = true;
      continue;
    }
    v = v * 10 + d;
  }
  if (over) v = limit;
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
    std::int64_t exp = q < ptr ? read_integer(q + 1, ptr) : 0;
    if (exp > 1000000) exp = 1000000;
    if (exp < -1000000) exp = -1000000;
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

class Parser {
 public:
  Parser(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool document(Json& out) {
    if (!value(out)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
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
    if (depth_ >= kMaxDepth) return false;
    ++depth_;
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        out.kind = Json::String;
        if (!string(out.text)) return false;
        break;
      case '[':
        if (!array(out)) return false;
        break;
      case '{':
        if (!object(out)) return false;
        break;
      default:
        if (literal("true", 4)) {
          out.kind = Json::Bool;
          out.boolean = true;
        } else if (literal("false", 5)) {
          out.kind = Json::Bool;
        } else if (literal("null", 4)) {
          // already Null
        } else if (!number(out)) {
          return false;
        }
    }
    --depth_;
    return true;
  }

  bool array(Json& out) {
    ++p_;
    out.kind = Json::Array;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(out.items.emplace_back())) return false;
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool object(Json& out) {
    ++p_;
    out.kind = Json::Object;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    auto& members = out.members;
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      key_.clear();
      if (!string(key_)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      // Messages usually list keys in order, so try the end as the insertion point first.
      auto hint = members.end();
      if (!members.empty() && !(std::prev(hint)->first < key_)) hint = members.lower_bound(key_);
      if (hint != members.end() && hint->first == key_) {
        hint->second = Json();  // a later duplicate replaces the earlier value
      } else {
        hint = members.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(key_),
                                    std::forward_as_tuple());
      }
      if (!value(hint->second)) return false;
      skip_space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool number(Json& out) {
    const char* start = p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    bool floating = false;
    while (p_ < end_ && is_number_byte(*p_)) {
      if (*p_ == '.' || *p_ == 'e' || *p_ == 'E') floating = true;
      ++p_;
    }
    if (p_ == start) return false;
    out.kind = Json::Number;
    if (floating) {
      out.number = read_double(start, p_);
      out.integer = saturate_to_int64(out.number);
    } else {
      out.integer = read_integer(start, p_);
      out.number = static_cast<double>(out.integer);
    }
    return true;
  }

  bool hex4(std::uint32_t& v) {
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

  // The opening quote is at p_.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      if (*p_++ == '"') return true;
      if (p_ == end_) return false;
      char c = *p_++;
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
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
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string key_;
};

void dump_number(std::string& out, std::int64_t integer, double number) {
  char buf[32];
  std::to_chars_result r;
  if (number == static_cast<double>(integer) || std::isinf(number) || std::isnan(number)) {
    r = std::to_chars(buf, buf + sizeof buf, integer);
  } else {
    // The shortest form printf's "%.17g" would give, without depending on the C locale.
    r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::general, 17);
  }
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

Json::Json(double d) : kind(Number), integer(saturate_to_int64(d)), number(d) {}

Json::Json(Json&& o) noexcept
    : kind(o.kind),
      boolean(o.boolean),
      integer(o.integer),
      number(o.number),
      text(std::move(o.text)),
      items(std::move(o.items)),
      members(std::move(o.members)) {
  o.text.clear();
}

Json& Json::operator=(Json&& o) noexcept {
  if (this == &o) return *this;
  kind = o.kind;
  boolean = o.boolean;
  integer = o.integer;
  number = o.number;
  text = std::move(o.text);
  items = std::move(o.items);
  members = std::move(o.members);
  o.text.clear();
  o.items.clear();
  o.members.clear();
  return *this;
}

bool Json::operator==(const Json& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Null: return true;
    case Bool: return boolean == o.boolean;
    case Number: return integer == o.integer && (number == o.number || (number != number && o.number != o.number));
    case String: return text == o.text;
    case Array: return items == o.items;
    case Object: return members == o.members;
  }
  return false;
}

const std::string& Json::as_string() const { return kind == String ? text : shared_empty(); }

std::uint64_t Json::as_u64(std::uint64_t fallback) const {
  if (kind == Number) return static_cast<std::uint64_t>(integer);
  if (kind == String && !text.empty()) return std::strtoull(text.c_str(), nullptr, 0);
  return fallback;
}

const Json& Json::get(std::string_view key) const {
  if (kind != Object) return shared_null();
  auto it = members.find(key);
  return it == members.end() ? shared_null() : it->second;
}

bool Json::has(std::string_view key) const { return kind == Object && members.find(key) != members.end(); }

Json& Json::operator[](std::string_view key) {
  if (kind != Object) {
    *this = Json();
    kind = Object;
  }
  auto it = members.lower_bound(key);
  if (it != members.end() && it->first == key) return it->second;
  return members.emplace_hint(it, std::string(key), Json())->second;
}

void Json::push(Json value) {
  if (kind != Array) {
    *this = Json();
    kind = Array;
  }
  items.push_back(std::move(value));
}

const Json& Json::at(std::size_t index) const {
  return kind == Array && index < items.size() ? items[index] : shared_null();
}

void Json::dump_to(std::string& out) const {
  switch (kind) {
    case Null: out.append("null", 4); break;
    case Bool: boolean ? out.append("true", 4) : out.append("false", 5); break;
    case Number: dump_number(out, integer, number); break;
    case String: dump_str(out, text); break;
    case Array: {
      out += '[';
      bool first = true;
      for (const Json& v : items) {
        if (!first) out += ',';
        first = false;
        v.dump_to(out);
      }
      out += ']';
      break;
    }
    case Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : members) {
        if (!first) out += ',';
        first = false;
        dump_str(out, k);
        out += ':';
        v.dump_to(out);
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
  Parser parser(text.data(), text.data() + text.size());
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
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string hex_encode(const void* data, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(data);
  std::string out(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[b[i] >> 4];
    out[2 * i + 1] = kHexDigits[b[i] & 0xF];
  }
  return out;
}

bool hex_decode(std::string_view hex, std::vector<std::uint8_t>* out) {
  out->clear();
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

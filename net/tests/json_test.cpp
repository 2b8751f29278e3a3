/*
 * Tests for the Json value type: parsing, compact writing, escapes, the nesting and value-count
 * limits, lookups, mutators, copy and move, and the hex and decimal helpers. A failed parse always
 * leaves the output null, whatever it held before. Number reading is compared with strtoll and
 * strtod on 200000 random tokens from a fixed seed. A seeded Generator builds random trees to
 * check that dump then parse gives an equal value and the same text. A final test reads one shared
 * value from several threads.
 */
#include "net/json.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

namespace qvn::net {
namespace {

// A parse failure is recorded, but the possibly null value is still returned so the test goes on.
Json parsed(std::string_view text) {
  Json v;
  EXPECT_TRUE(Json::parse(text, &v)) << text;
  return v;
}

// Hex bytes separated by spaces, so a failed comparison shows which byte differs.
std::string bytes(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += hex_encode(&c, 1) + " ";
  return out;
}

TEST(Json, RejectsMalformedAndLeavesNull) {
  const char* bad[] = {"",        "   ",     "{\"a\":1} x", "[1,]",  "{\"a\":1,}", "{a:1}",
                       "'x'",     "\"\\x\"", "\"abc",       "\"ab\\", "[1 2]",     "{\"a\" 1}",
                       "{\"a\":}", "[",       "]",           "tru",   "nul",       "\"\\u12\"",
                       "\"\\u12g4\"", "truex", "{\"a\":1]", "[1}", "\"\\ud83d\\u12\""};
  for (const char* text : bad) {
    // The target starts as a non-empty object, to show that a failed parse resets it to null
    // instead of leaving old content.
    Json out = parsed("{\"keep\":[1,2]}");
    EXPECT_FALSE(Json::parse(text, &out)) << text;
    EXPECT_EQ(out.kind, Json::kNull) << text;
    EXPECT_TRUE(out.members().empty() && out.items().empty()) << text;
  }
}

TEST(Json, AcceptsWhitespaceAndLenientNumbers) {
  EXPECT_EQ(parsed("  {\"a\":1} ").get("a").integer(), 1);
  EXPECT_EQ(parsed("\t\r\n[ 1 , 2 ]\n").items().size(), 2u);
  struct Case {
    const char* text;
    std::int64_t integer;
    double number;
  };
  // The longest usable prefix is read: "1.2.3" gives 1.2, "1-2" gives 1, and "-" gives 0.
  // integer() truncates toward zero and saturates at the int64 bounds, and 1e999 gives HUGE_VAL as
  // a double.
  const Case cases[] = {
      {"34", 34, 34.0},
      {"+5", 5, 5.0},
      {"007", 7, 7.0},
      {"1.2.3", 1, 1.2},
      {"1-2", 1, 1.0},
      {"-", 0, 0.0},
      {"-2.7", -2, -2.7},
      {"1e3", 1000, 1000.0},
      {"2.0", 2, 2.0},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0},
      {"-9223372036854775809", std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {"1e999", std::numeric_limits<std::int64_t>::max(), HUGE_VAL},
      {"-1e999", std::numeric_limits<std::int64_t>::min(), -HUGE_VAL},
      {"1e-999", 0, 0.0},
  };
  for (const Case& c : cases) {
    Json v = parsed(c.text);
    EXPECT_EQ(v.kind, Json::kNumber) << c.text;
    EXPECT_EQ(v.integer(), c.integer) << c.text;
    EXPECT_EQ(v.number(), c.number) << c.text;
  }
}

TEST(Json, WritesCompactInKeyOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"{\"ab\":1,\"a\":2,\"B\":3,\"\\u00e9\":4}", "{\"B\":3,\"a\":2,\"ab\":1,\"\xc3\xa9\":4}"},
      {" [ ] ", "[]"},
      {"{ }", "{}"},
      {"[true,false,null,\"x\",[{}]]", "[true,false,null,\"x\",[{}]]"},
      {"2.0", "2"},
      {"1.5", "1.5"},
      {"0.1", "0.10000000000000001"},
      {"-0.0", "0"},
      {"1e999", "9223372036854775807"},
      {"1e300", "1.0000000000000001e+300"},
      {"\"a/b\\/c\"", "\"a/b/c\""},
      {"\"\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\u0008\\u000c\\n\\r\\t\\\"\\\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.in).dump(), c.out) << c.in;
}

TEST(Json, StringEscapesAndSurrogates) {
  struct Case {
    const char* in;
    std::string bytes;
  };
  const Case cases[] = {
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud83d\"", "\xED\xA0\xBD"},
      {"\"\\ud83dx\"", "\xED\xA0\xBDx"},
      {"\"\\udE00\"", "\xED\xB8\x80"},
      {"\"\\u00e9\\u0041\\u07FF\"", "\xC3\xA9\x41\xDF\xBF"},
      {"\"\\u0000\"", std::string(1, '\0')},
      // The second unit is taken as it stands, even when it is no low surrogate.
      {"\"\\ud800\\u0041\"", "\xE2\x91\x81"},
      {"\"\\udbff\\uffff\"", "\xF4\x91\xBF\xBF"},
      {"\"raw\x01\xff\"", "raw\x01\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes(std::string(parsed(c.in).as_string())), bytes(c.bytes)) << c.in;

  std::string out;
  dump_str(out, std::string("\x1f\x01\x7f\xc3\xa9/", 6));
  EXPECT_EQ(out, "\"\\u001f\\u0001\x7f\xc3\xa9/\"");
}

TEST(Json, NestingLimitIs64Levels) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  Json v;
  // Up to 64 levels parse and 65 fail; 100000 unclosed brackets are also rejected.
  EXPECT_TRUE(Json::parse(nested(64), &v));
  EXPECT_FALSE(Json::parse(nested(65), &v));
  EXPECT_FALSE(Json::parse(std::string(100000, '['), &v));
  // A scalar inside objects is a level of its own.
  auto objects = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{\"k\":";
    return s + "1" + std::string(n, '}');
  };
  // 63 objects plus the scalar make 64 levels.
  EXPECT_TRUE(Json::parse(objects(63), &v));
  EXPECT_FALSE(Json::parse(objects(64), &v));
  // Siblings do not add up: depth counts nesting only.
  std::string wide = "[" + nested(63);
  for (int i = 0; i < 10; ++i) wide += "," + nested(63);
  EXPECT_TRUE(Json::parse(wide + "]", &v));
}

TEST(Json, LookupsAndMutators) {
  // Lookups on a value of the wrong kind, or a missing key or index, return one shared null, so
  // get and out-of-range at give the same address.
  Json arr = parsed("[1,\"x\"]");
  EXPECT_EQ(arr.get("missing").kind, Json::kNull);
  EXPECT_EQ(&arr.get("missing"), &arr.at(7));
  EXPECT_FALSE(arr.has("missing"));
  EXPECT_EQ(arr.at(1).as_string(), "x");
  EXPECT_TRUE(arr.at(0).as_string().empty());

  Json num(5);
  // operator[] turns the number into an object with a null member, and push then turns it into an
  // array, dropping the members.
  num["k"];
  EXPECT_EQ(num.dump(), "{\"k\":null}");
  num.push(Json("s"));
  EXPECT_EQ(num.dump(), "[\"s\"]");
  num["b"]["c"] = 1;
  num["a"] = true;
  EXPECT_EQ(num.dump(), "{\"a\":true,\"b\":{\"c\":1}}");
  EXPECT_TRUE(num.has("b"));

  struct U64 {
    Json value;
    std::uint64_t want;
  };
  // Strings are read with a base prefix ("0x10" is 16, "010" is 8). Unparsable "abc" gives 0,
  // while an empty string, a bool and null give the fallback. -1 wraps to the largest uint64.
  const U64 cases[] = {
      {Json("18446744073709551615"), 18446744073709551615ull},
      {Json("0x10"), 16},
      {Json("010"), 8},
      {Json("abc"), 0},
      {Json(""), 77},
      {Json(-1), 18446744073709551615ull},
      {Json(true), 77},
      {Json(), 77},
  };
  for (const U64& c : cases) EXPECT_EQ(c.value.as_u64(77), c.want) << c.value.dump();
}

TEST(Json, CopyIsDeepAndMoveEmptiesTheSource) {
  Json a = parsed("{\"list\":[1,2,{\"x\":\"long enough to live on the heap, not inline\"}]}");
  Json b = a;
  // The copy owns its own nested list, so pushing to it leaves a with three items.
  b["list"].push(3);
  EXPECT_EQ(a.get("list").items().size(), 3u);
  Json s("a string long enough to need its own allocation");
  Json t = parsed("[1]");
  Json target;
  // Each kind of source (a heap string, an array, an object) is left empty after a move.
  target = std::move(s);
  EXPECT_EQ(target.as_string(), "a string long enough to need its own allocation");
  EXPECT_TRUE(s.as_string().empty());
  target = std::move(t);
  EXPECT_TRUE(t.items().empty());
  target = std::move(a);
  EXPECT_TRUE(a.members().empty());
}

// A value takes 16 bytes and the reader takes at most one value per 8 bytes of text beyond the
// first 4096, so no text inside a size limit costs more than a few times its size.
TEST(Json, ValuesPerTextAreBounded) {
  // Counts for the two large cases: 20000 zeros with "," is 40001 bytes, so 4096 + 5000 = 9096
  // values are allowed, fewer than the 20001 needed. With the 8-byte separator the text is 179994
  // bytes, which allows 26595.
  auto zeros = [](std::size_t n, std::string_view sep) {
    std::string t = "[0";
    for (std::size_t i = 1; i < n; ++i) t.append(sep).append("0");
    return t + "]";
  };
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {zeros(4000, ","), true},          // small documents of any shape
      {zeros(20000, ","), false},        // 20000 values in 40 KB: past 4096 + 40 KB / 8
      {zeros(20000, "    ,   "), true},  // the same values in 180 KB: within 4096 + 180 KB / 8
      {"[" + std::string(63, '[') + std::string(64, ']'), true},
  };
  for (const auto& c : cases) {
    Json v;
    EXPECT_EQ(Json::parse(c.text, &v), c.ok) << c.text.size();
    // Failure leaves null and success an array, so the limit does not leave a partial value
    // behind.
    EXPECT_EQ(int(v.kind), int(c.ok ? Json::kArray : Json::kNull));
  }
  // Strings up to 12 bytes live in the value; a longer one and containers own one block each.
  Json s = parsed(R"(["123456789012","1234567890123",{"k":[true]}])");
  EXPECT_EQ(s.at(0).as_string(), "123456789012");
  EXPECT_EQ(s.at(1).as_string(), "1234567890123");
  EXPECT_TRUE(s.at(2).get("k").at(0).boolean);
}

TEST(Json, HexAndDecimal) {
  // The output starts non-empty to show that each call clears it first.
  std::vector<std::uint8_t> out{9};
  EXPECT_TRUE(hex_decode("0aFf", &out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x0A, 0xFF}));
  EXPECT_FALSE(hex_decode("abc", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(hex_decode("zz00", &out));
  EXPECT_TRUE(out.empty());
  // A bad pair after a good one keeps the bytes decoded so far ({0}) while returning false.
  EXPECT_FALSE(hex_decode("00zz", &out));
  EXPECT_EQ(out, std::vector<std::uint8_t>{0});
  EXPECT_TRUE(hex_decode("", &out));
  EXPECT_TRUE(out.empty());
  const unsigned char raw[] = {0x00, 0x7f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(raw, 4), "007fa5ff");
  EXPECT_EQ(u64_str(0), "0");
  EXPECT_EQ(u64_str(18446744073709551615ull), "18446744073709551615");
}

// The number reader must read a token exactly as the C library would (strtoll without a
// fraction or exponent, strtod with one), without depending on the locale.
TEST(Json, NumbersReadLikeTheCLibrary) {
  // The fixed seed makes failures reproducible. Every tenth token is up to 400 characters long,
  // the others up to 12, and every token must parse.
  std::mt19937 rng(1234);
  const char alphabet[] = "0123456789+-.eE";
  for (int i = 0; i < 200000; ++i) {
    std::string token;
    int len = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 400 : 12));
    for (int k = 0; k < len; ++k) {
      // Mostly digits, so that long mantissas and exponents appear.
      token += rng() % 3 ? alphabet[rng() % 10] : alphabet[rng() % 15];
    }
    Json v;
    ASSERT_TRUE(Json::parse(token, &v)) << token;
    if (token.find_first_of(".eE") == std::string::npos) {
      EXPECT_EQ(v.integer(), std::strtoll(token.c_str(), nullptr, 10)) << token;
    } else {
      double want = std::strtod(token.c_str(), nullptr);
      // signbit is compared too, since -0.0 == 0.0 and a lost sign would otherwise pass.
      EXPECT_TRUE(v.number() == want && std::signbit(v.number()) == std::signbit(want))
          << token << " read " << v.number() << " want " << want;
    }
  }
}

// A seeded generator of values the writer can express exactly (finite numbers).
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Past depth 5 only scalars (cases 0 to 3) are drawn, so every tree ends.
  Json value(int depth) {
    switch (rng_() % (depth > 5 ? 4 : 6)) {
      case 0: return Json();
      case 1: return Json(rng_() % 2 == 0);
      case 2: return number();
      case 3: return Json(text());
      case 4: {
        Json a;
        // The kind is set first, so an array or object drawn with no children is still written as
        // [] or {}.
        a.kind = Json::kArray;
        for (int n = static_cast<int>(rng_() % 6); n > 0; --n) a.push(value(depth + 1));
        return a;
      }
      default: {
        Json o;
        o.kind = Json::kObject;
        // Repeated random keys overwrite each other, as in any object.
        for (int n = static_cast<int>(rng_() % 6); n > 0; --n) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

 private:
  // Four sources: ints in 32-bit range, full 64-bit ints, doubles scaled by ldexp, and raw bit
  // patterns. A non-finite pattern is replaced by 0.25, since the writer cannot express it.
  Json number() {
    switch (rng_() % 4) {
      case 0: return Json(static_cast<std::int64_t>(rng_()) - 2147483648LL);
      case 1: return Json(static_cast<std::int64_t>((std::uint64_t{rng_()} << 32) | rng_()));
      case 2: return Json(std::ldexp(static_cast<double>(rng_()) - 2147483648.0, static_cast<int>(rng_() % 80) - 60));
      default: {
        std::uint64_t bits = (std::uint64_t{rng_()} << 32) | rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? Json(d) : Json(0.25);
      }
    }
  }

  std::string text() {
    std::string s;
    for (int n = static_cast<int>(rng_() % 12); n > 0; --n) {
      switch (rng_() % 4) {
        // Also quote, backslash and slash (case 1), a multibyte pair, and letters, so every escape
        // path is reached.
        case 0: s += static_cast<char>(rng_() % 256); break;  // any byte, controls and NUL too
        case 1: s += "\"\\/"[rng_() % 3]; break;
        case 2: s += "\xc3\xa9"; break;
        default: s += static_cast<char>('a' + rng_() % 26);
      }
    }
    return s;
  }

  std::mt19937 rng_;
};

TEST(Json, DumpThenParseGivesTheSameValue) {
  Generator gen(20240611);
  for (int i = 0; i < 5000; ++i) {
    Json v = gen.value(0);
    std::string text = v.dump();
    Json back;
    ASSERT_TRUE(Json::parse(text, &back)) << text;
    // Equal values are not enough; the second dump must also give the same text.
    ASSERT_EQ(back, v) << text;
    ASSERT_EQ(back.dump(), text);
  }
}

TEST(Json, SharedValuesServeManyThreads) {
  Json obj = parsed("{\"a\":\"x\"}");
  std::vector<std::thread> threads;
  std::vector<const Json*> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Concurrent reads of a missing key and an out-of-range index must not create members in
        // the shared object.
        seen[t] = &obj.get("missing");
        if (!obj.at(3).as_string().empty()) std::abort();
      }
    });
  for (auto& th : threads) th.join();
  // All threads saw the same null that an unrelated temporary returns, so it is one shared
  // instance.
  for (const Json* p : seen) EXPECT_EQ(p, &Json().get("x"));
}

}  // namespace
}  // namespace qvn::net

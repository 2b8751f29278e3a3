/*
 * Loads or creates the player's online account file, identity.ini, and derives its folder, the
 * name shown to the lobby and friend-code forms. identity_from reads the file with
 * read_small_file; a readable file goes to parse_identity, which keeps the last account_id and
 * secret lines and accepts only an odd decimal account and 64 hex digits. A missing file, when
 * creation is allowed, is written by create_identity and read again on a second pass. Temporary
 * copies of the secret are wiped with mbedtls_platform_zeroize once used. identity_dir and
 * default_user_dir choose the folder from environment variables, falling back to the password
 * database.
 */
#include "net/identity.h"

#include "common/i18n.h"
#include "common/read_file.h"
#include "common/settings.h"
#include "net/json.h"

#include <mbedtls/platform_util.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvn::net {

namespace {

// Written at the top of each new identity.ini; parse_identity ignores these lines because text
// after '#' is dropped.
constexpr std::string_view kHeader =
    "# Vantorell online identity. Keep it private: the secret proves this account to the lobby.\n"
    "# Deleting this file creates a new account on the next start (friends are lost).\n";

// Drops trailing '/' but never below `keep` bytes: with keep 1, "/" stays "/" and "/a//" becomes
// "/a"; with keep 0, "/" becomes empty.
std::string strip_trailing_slashes(std::string s, std::size_t keep) {
  while (s.size() > keep && s.back() == '/') s.pop_back();
  return s;
}

// An unset and an empty variable both give null, so callers fall through to their next source.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The current user's password database entry, read into `buf`.
const passwd* current_user(passwd& pw, std::vector<char>& buf) {
  // getpwuid_r writes the entry's strings into this buffer and `pw` points into it, so `buf` must
  // outlive any use of the result; a nonzero return or no entry gives null.
  buf.assign(16384, '\0');
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0) return nullptr;
  return result;
}

// The text must be consumed entirely by strtoull in base 10 and the number must be odd: "7"
// passes, "8" fails as even, "7x" fails because parsing stops short. A leading '-' is refused
// first, since strtoull negates it instead of failing.
bool valid_account(const std::string& v, std::uint64_t& out) {
  if (v.empty() || v[0] == '-') return false;
  // Cleared so an ERANGE seen below can only come from this call.
  errno = 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  // An overflowing number is not this account: strtoull would saturate it to an odd value.
  if (errno == ERANGE || end != v.c_str() + v.size() || n % 2 == 0) return false;
  out = n;
  return true;
}

// Lower-cases A–F in place while checking, so a valid secret always leaves as 64 lower-case hex
// digits.
bool valid_secret(std::string& v) {
  if (v.size() != 64) return false;
  for (char& c : v) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Parses identity.ini text; true when the last account_id and the last secret are valid.
bool parse_identity(std::string_view text, Identity& id) {
  // Local copies; `id` is written only after both values pass, so a failed parse leaves its fields
  // untouched.
  std::string account, secret;
  bool have_account = false, have_secret = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A '#' starts a comment anywhere on a line, so no value can contain '#'.
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_view(line);
    std::size_t eq = line.find('=');
    // Blank lines and lines without '=' are skipped, not treated as errors; unknown keys are
    // ignored too.
    if (line.empty() || eq == std::string_view::npos) continue;
    std::string_view key = trim_view(line.substr(0, eq));
    std::string_view value = trim_view(line.substr(eq + 1));
    if (key == "account_id") {
      account.assign(value);
      have_account = true;
    } else if (key == "secret") {
      // An earlier secret is wiped before being replaced, so a file repeating the key leaves no
      // old copy in this buffer.
      if (!secret.empty()) mbedtls_platform_zeroize(secret.data(), secret.size());
      secret.assign(value);
      have_secret = true;
    }
  }
  std::uint64_t n = 0;
  bool ok = have_account && have_secret && valid_account(account, n) && valid_secret(secret);
  if (ok) {
    id.account_id = n;
    id.secret = secret;
  }
  // Only this local copy is wiped; the accepted secret lives on in id.secret.
  if (!secret.empty()) mbedtls_platform_zeroize(secret.data(), secret.size());
  return ok;
}

bool fill_random(unsigned char* p, std::size_t n) {
  while (n > 0) {
    // For the 40 bytes create_identity needs this is one call; any failing piece fails the whole
    // fill.
    std::size_t chunk = n < 256 ? n : 256;  // getentropy's largest request
    if (::getentropy(p, chunk) != 0) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

// Makes each ancestor in turn, then the folder itself: for "/a/b" it tries "/a", then "/a/b".
// Starting at index 1 skips the root; every mkdir error, including an existing folder, is ignored
// here.
void make_dirs(const std::string& folder) {
  for (std::size_t i = 1; i < folder.size(); ++i)
    if (folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0755);
  if (!folder.empty()) ::mkdir(folder.c_str(), 0755);
}

// Writes a new identity to a temporary file and links it to `path` unless `path` exists by then.
// The file holds the secret, so it is readable by its owner only.
Status create_identity(const std::string& folder, const std::string& path) {
  unsigned char raw[40];
  if (!fill_random(raw, sizeof raw)) {
    mbedtls_platform_zeroize(raw, sizeof raw);
    return Failure{tr_text("getrandom failed")};
  }
  std::uint64_t account = 0;
  // The first 8 random bytes form the account, most significant first; bytes 8..39 become the
  // secret.
  for (int i = 0; i < 8; ++i) account = (account << 8) | raw[i];
  // Setting the low bit makes the account odd, which valid_account demands on reading back.
  account |= 1;

  std::string text(kHeader);
  text += "account_id = " + u64_str(account) + "\n";
  std::string secret = hex_encode(raw + 8, 32);
  mbedtls_platform_zeroize(raw, sizeof raw);
  text += "secret = " + secret + "\n";
  mbedtls_platform_zeroize(secret.data(), secret.size());

  make_dirs(folder);
  // Readable by the player only; when another launcher made its identity first, that one stays.
  Status written = write_file_atomic(path, text, {0600, false});
  // The written text still held the secret in plain form.
  mbedtls_platform_zeroize(text.data(), text.size());
  return written;
}

}  // namespace

namespace {

// Two passes: the first may create the file, the second reads whatever is at the path by then,
// whether this call or another launcher wrote it. A second pass that still finds no file ends
// after the loop with "cannot create"; with `create` false a missing file returns on the first
// pass.
Identity identity_from(std::string_view folder_in, bool create) {
  Identity id;
  // Keep 0 means a folder of "/" yields "/identity.ini".
  std::string folder = strip_trailing_slashes(std::string(folder_in), 0);
  id.path = folder + "/identity.ini";
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileText file = read_small_file(id.path);
    if (!file.ok && !file.missing) {
      // A FIFO, a device, a folder, a file too large or one that cannot be read: left alone, the
      // identity unusable.
      id.error = tr_text("cannot read %s", file.error);
      return id;
    }
    if (file.ok) {
      id.ok = parse_identity(file.text, id);
      mbedtls_platform_zeroize(file.text.data(), file.text.size());
      if (!id.ok) {
        // Reset so an unusable identity never carries an account or secret.
        id.account_id = 0;
        id.secret.clear();
        id.error = tr_text("malformed %s (left as is; delete it to get a new account)", id.path);
      }
      return id;
    }
    if (!create) {
      // TRANSLATORS: %s is the identity file that does not exist.
      id.error = tr_text("no %s", id.path);
      return id;
    }
    // Creation is tried only on the first pass.
    if (attempt == 0) {
      if (const Status created = create_identity(folder, id.path); !created) {
        id.error = created.why();
        return id;
      }
    }
  }
  id.error = tr_text("cannot create %s", id.path);
  return id;
}

}  // namespace

Identity load_identity(std::string_view folder) { return identity_from(folder, true); }

Identity read_identity(std::string_view folder) { return identity_from(folder, false); }

std::string identity_dir() {
  if (const char* d = env_nonempty("QVN_USER_DIR")) return strip_trailing_slashes(d, 1);
  if (const char* r = env_nonempty("QVN_SAVE_ROOT")) {
    // The save root's parent: "/home/p/saves/" becomes "/home/p/saves", then "/home/p". A root
    // with no slash, or directly under "/", falls through to the default.
    std::string root = strip_trailing_slashes(r, 0);
    std::size_t slash = root.rfind('/');
    if (slash != std::string::npos && slash > 0) return root.substr(0, slash);
  }
  return default_user_dir();
}

std::string default_user_dir() {
  std::string home;
  if (const char* h = env_nonempty("HOME")) {
    home = h;
  } else {
    passwd pw;
    std::vector<char> buf;
    const passwd* u = current_user(pw, buf);
    // HOME first, then the password database, then the current folder ".".
    home = u && u->pw_dir && *u->pw_dir ? u->pw_dir : ".";
  }
  return data_dir_under(home);
}

std::string online_name(std::string_view configured) {
  std::string source(configured);
  if (source.empty()) {
    passwd pw;
    std::vector<char> buf;
    if (const passwd* u = current_user(pw, buf); u && u->pw_name) {
      source = u->pw_name;
    } else if (const char* user = std::getenv("USER")) {
      source = user;
    }
  }
  std::string name;
  for (char c : source) {
    // Stops once 16 kept characters are collected; dropped characters do not count. Example: "x
    // y-z_1!" gives "xy-z_1"; "a.b" keeps only "ab", fewer than 3, so "Player".
    if (name.size() == 16) break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-';
    if (keep) name += c;
  }
  return name.size() < 3 ? "Player" : name;
}

std::string friend_code_normalize(std::string_view text) {
  // The alphabet has no I, O, 0 or 1, so any of them (or another character) makes the whole result
  // empty.
  constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A ninth kept character also returns empty at once: "abcd-efgh" gives "ABCDEFGH", "ABCD EFGH
    // J" gives "".
    if (kAlphabet.find(c) == std::string_view::npos || code.size() == 8) return {};
    code += c;
  }
  return code.size() == 8 ? code : std::string();
}

std::string friend_code_display(std::string_view code) {
  // Any length but 8, including the empty text from a failed normalize, passes through unchanged.
  if (code.size() != 8) return std::string(code);
  return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

}  // namespace qvn::net

#include "common/i18n.h"

#include "common/catalog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

namespace qvn {
namespace {

constexpr Language kLanguages[] = {
    {"", tr_noop("System")}, {"en", "English"}, {"fr", "Français"}, {"es", "Español"}, {"de", "Deutsch"}, {"it", "Italiano"},
};

}  // namespace

std::span<const Language> launcher_languages() { return kLanguages; }

std::vector<std::string> locale_candidates(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) colon = value.size();
    std::string_view one = value.substr(start, colon - start);
    start = colon + 1;
    one = one.substr(0, one.find_first_of(".@"));  // codeset and modifier
    if (one.empty()) continue;
    if (one == "C" || one == "POSIX") {
      out.emplace_back("en");
      continue;
    }
    bool plain = true;
    for (char c : one) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!plain || one.size() > 16) continue;
    out.emplace_back(one);
    if (const size_t us = one.find('_'); us != std::string_view::npos) out.emplace_back(one.substr(0, us));
  }
  return out;
}

namespace {

// The process-wide language: the catalogues read so far (kept for the run, so texts handed out
// stay valid) and the one in effect. The only state of this unit.
struct Languages {
  std::mutex mutex;
  std::string dir;                       // where the catalogues are
  std::vector<std::string> system;       // the system's wishes, most wanted first
  std::list<std::pair<std::string, std::optional<Catalog>>> read;  // code -> catalogue (or none)
  std::list<std::pair<std::string, std::optional<Catalog>>> retired;  // read before init_languages()
  std::string code = "en";
  std::atomic<const Catalog*> current{nullptr};
  // The language check (watch_texts): the texts seen under the catalogue in effect.
  std::atomic<bool> watching{false};
  std::mutex watch_mutex;
  const Catalog* watched = nullptr;
  std::unordered_map<std::string, bool> seen;
  std::vector<AskedText> asked;
};

Languages& languages() {
  static Languages l;
  return l;
}

std::string program_locale_dir() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, size_t(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash) + "/../share/locale";
}

// The catalogue for `code` (read once), or null when it has none. Under the mutex.
const Catalog* catalog_for(Languages& l, const std::string& code) {
  for (const auto& [have, cat] : l.read)
    if (have == code) return cat ? &*cat : nullptr;
  std::optional<Catalog> cat;
  if (!l.dir.empty())
    if (Result<Catalog> loaded = Catalog::load(l.dir + "/" + code + "/LC_MESSAGES/" + kTextDomain + ".mo"))
      cat = std::move(*loaded);
  l.read.emplace_back(code, std::move(cat));
  return l.read.back().second ? &*l.read.back().second : nullptr;
}

}  // namespace

void init_languages(const std::string& locale_dir) {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.dir = locale_dir.empty() ? program_locale_dir() : locale_dir;
  l.system.clear();
  // gettext's order: LANGUAGE's list, then the first of LC_ALL, LC_MESSAGES and LANG that is set.
  if (const char* v = std::getenv("LANGUAGE"); v && *v) l.system = locale_candidates(v);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v && *v) {
      for (std::string& c : locale_candidates(v)) l.system.push_back(std::move(c));
      break;
    }
  }
  // The catalogues read so far stay in memory (texts handed out from them stay valid), but are
  // read anew from the folder now named.
  l.retired.splice(l.retired.end(), l.read);
  l.current = nullptr;
  l.code = "en";
}

std::vector<Language> available_languages() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  std::vector<Language> out;
  for (const Language& lang : kLanguages) {
    const std::string code = lang.code;
    if (code.empty() || code == "en" || catalog_for(l, code)) out.push_back(lang);
  }
  return out;
}

std::string set_language(std::string_view code) {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  std::vector<std::string> wanted;
  for (const Language& lang : kLanguages)
    if (*lang.code && code == lang.code) wanted.emplace_back(code);
  // The system's wishes follow: a chosen language whose catalogue is missing gives way to them.
  wanted.insert(wanted.end(), l.system.begin(), l.system.end());
  for (const std::string& c : wanted) {
    if (c == "en" || c.rfind("en_", 0) == 0) break;  // English: the texts themselves
    if (const Catalog* cat = catalog_for(l, c)) {
      l.code = c;
      l.current.store(cat, std::memory_order_release);
      return c;
    }
  }
  l.code = "en";
  l.current.store(nullptr, std::memory_order_release);
  return "en";
}

std::string current_language() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.code;
}

namespace {

// Remembers a text asked for under `cat` for the language check.
void note_asked(const Catalog* cat, std::string_view english, const char* shown) {
  Languages& l = languages();
  if (!cat || !l.watching.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(l.watch_mutex);
  if (l.watched != cat) {
    l.seen.clear();
    l.watched = cat;
  }
  if (!l.seen.emplace(std::string(english), true).second) return;
  l.asked.push_back({std::string(english), shown ? shown : std::string(english), shown != nullptr});
}

}  // namespace

void watch_texts(bool on) { languages().watching = on; }

void ask_texts_afresh() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.watch_mutex);
  l.seen.clear();
}

std::vector<AskedText> take_asked_texts() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.watch_mutex);
  return std::exchange(l.asked, {});
}

const char* tr(const char* english) {
  const Catalog* cat = languages().current.load(std::memory_order_acquire);
  const char* t = cat ? cat->find(english) : nullptr;
  note_asked(cat, english, t);
  return t ? t : english;
}

const char* trn(const char* singular, const char* plural, unsigned long n) {
  const Catalog* cat = languages().current.load(std::memory_order_acquire);
  const char* t = cat ? cat->find_plural(singular, n) : nullptr;
  note_asked(cat, singular, t);
  return t ? t : n == 1 ? singular : plural;
}

const char* trl(const char* label) {
  // The labels made under each catalogue (English's under null), kept for the run like the
  // catalogues themselves: a label handed out before a language change mid-frame stays valid.
  struct Made {
    std::unordered_map<std::string_view, std::string> labels;  // keys point into `keys`
    std::list<std::string> keys;
  };
  thread_local std::unordered_map<const Catalog*, Made> all;
  const Catalog* cat = languages().current.load(std::memory_order_acquire);
  Made& made = all[cat];
  const std::string_view whole(label);
  const auto it = made.labels.find(whole);
  // A label made before is asked for again all the same while the language check watches.
  if (it != made.labels.end() && !(cat && languages().watching.load(std::memory_order_relaxed)))
    return it->second.c_str();
  const std::string_view visible = whole.substr(0, whole.find("##"));
  if (it != made.labels.end()) {
    note_asked(cat, visible, cat->find(visible));
    return it->second.c_str();
  }
  if (visible.empty()) return label;  // an id alone has nothing to translate
  const char* t = cat ? cat->find(visible) : nullptr;
  note_asked(cat, visible, t);
  std::string shown = t ? std::string(t) : std::string(visible);
  // The id is the English label's own: from its last "###" when it has one.
  const size_t id = whole.rfind("###");
  shown += "###";
  shown += id == std::string_view::npos ? whole : whole.substr(id + 3);
  const std::string& key = made.keys.emplace_back(whole);
  return made.labels.emplace(key, std::move(shown)).first->second.c_str();
}

const char* label_identity(const char* name) {
  const char* id = name;
  for (const char* p = std::strstr(name, "###"); p; p = std::strstr(p + 1, "###")) id = p + 3;
  return id;
}

std::string vformat_text(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n >= 0 && size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else if (n >= 0) {
    out.resize(size_t(n));
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat_text(format, args);
  va_end(args);
  return out;
}

}  // namespace qvn

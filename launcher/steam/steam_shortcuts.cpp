#include "launcher/steam/steam_shortcuts.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace qvn::steam {
namespace {

// Reflected CRC-32 (polynomial 0xEDB88320), as zlib computes it.
uint32_t crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = kTable[(c ^ uint8_t(ch)) & 0xff] ^ (c >> 8);
  return ~c;
}

// The key spelling other entries of this list use (Steam versions differ in letter case), or
// the usual one.
std::string spelling(const VdfNode& list, std::string_view usual) {
  for (const VdfNode& e : list.children)
    if (e.type == VdfType::kMap)
      if (const VdfNode* f = e.find(usual)) return f->key;
  return std::string(usual);
}

// Sets a field, keeping its place and key; true when the entry changed.
bool set_field(VdfNode& entry, const VdfNode& list, VdfNode value) {
  if (VdfNode* f = entry.find(value.key)) {
    value.key = f->key;
    if (f->type == value.type && f->text == value.text && f->bits == value.bits && f->children.empty()) return false;
    *f = std::move(value);
    return true;
  }
  value.key = spelling(list, value.key);
  entry.children.push_back(std::move(value));
  return true;
}

bool has_text(const VdfNode& entry, std::string_view key, std::string_view text) {
  const VdfNode* f = entry.find(key);
  return f && f->type == VdfType::kString && f->text == text;
}

// An entry Steam would give our id: the player's own shortcut when it is not ours.
bool has_our_id(const VdfNode& entry, const Shortcut& s, uint32_t appid) {
  if (entry.type != VdfType::kMap) return false;
  if (has_text(entry, "Exe", s.exe) && has_text(entry, "AppName", s.name)) return true;
  const VdfNode* id = entry.find("appid");
  return id && id->type == VdfType::kInt32 && uint32_t(id->bits) == appid;
}

// The icon of our entry is ours to set while it is empty or names our icon file (under any
// spelling of the Steam folder); any other icon is the player's choice.
bool icon_is_ours(const VdfNode& entry, const std::string& icon) {
  const VdfNode* f = entry.find("icon");
  if (!f || f->type != VdfType::kString || f->text.empty()) return true;
  const std::string_view file = std::string_view(icon).substr(icon.rfind('/') + 1);
  return f->text.size() > file.size() && f->text.ends_with(file) && f->text[f->text.size() - file.size() - 1] == '/';
}

// The map "shortcuts" of the file, made when the file is new; a failure when the file holds
// other things.
Result<VdfNode*> shortcut_list(std::vector<VdfNode>& file) {
  for (VdfNode& n : file)
    if (n.type == VdfType::kMap && equal_ci(n.key, "shortcuts")) return &n;
  if (!file.empty()) return Failure{"holds no shortcut list"};
  file.push_back(vdf_map("shortcuts"));
  return &file.back();
}

}  // namespace

uint32_t shortcut_appid(std::string_view exe, std::string_view name) {
  std::string both(exe);
  both += name;
  return crc32(both) | 0x80000000u;
}

std::string quoted_path(std::string_view path) { return "\"" + std::string(path) + "\""; }

bool is_ours(const VdfNode& entry, const Shortcut& s) {
  return entry.type == VdfType::kMap && has_text(entry, "Exe", s.exe) && has_text(entry, "AppName", s.name) &&
         has_text(entry, "LaunchOptions", s.launch_options);
}

EditResult add_shortcut(std::vector<VdfNode>& file, const Shortcut& s) {
  EditResult r;
  const Result<VdfNode*> found = shortcut_list(file);
  if (!found) {
    r.error = found.why();
    return r;
  }
  VdfNode* list = *found;
  const uint32_t appid = shortcut_appid(s.exe, s.name);
  auto ours = std::find_if(list->children.begin(), list->children.end(),
                           [&](const VdfNode& e) { return is_ours(e, s); });
  const auto with_id = std::find_if(list->children.begin(), list->children.end(),
                                    [&](const VdfNode& e) { return has_our_id(e, s, appid); });
  if (ours == list->children.end() && with_id != list->children.end()) {
    if (has_text(*with_id, "Exe", s.exe) && has_text(*with_id, "AppName", s.name)) {
      r.edit = Edit::kTheirs;
      return r;
    }
    auto text = [&](std::string_view key) {
      const VdfNode* f = with_id->find(key);
      std::string t = f && f->type == VdfType::kString ? f->text.substr(0, 120) : "";
      for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';  // one line, whatever the file holds
      return t;
    };
    r.edit = Edit::kClash;
    r.other = "\"" + text("AppName") + "\" (" + text("Exe") + ")";
    return r;
  }
  if (ours == list->children.end()) {
    // A new entry, numbered after the highest number in the list, with the fields Steam writes.
    long next = 0;
    for (const VdfNode& e : list->children) {
      long n = -1;
      auto [end, ec] = std::from_chars(e.key.data(), e.key.data() + e.key.size(), n);
      if (ec == std::errc() && end == e.key.data() + e.key.size() && n >= next) next = n + 1;
    }
    VdfNode entry = vdf_map(std::to_string(next));
    for (VdfNode field : {vdf_int32("appid", int32_t(appid)), vdf_string("AppName", s.name), vdf_string("Exe", s.exe),
                          vdf_string("StartDir", s.start_dir), vdf_string("icon", s.icon), vdf_string("ShortcutPath", ""),
                          vdf_string("LaunchOptions", s.launch_options), vdf_int32("IsHidden", 0),
                          vdf_int32("AllowDesktopConfig", 1), vdf_int32("AllowOverlay", 1), vdf_int32("OpenVR", 0),
                          vdf_int32("Devkit", 0), vdf_string("DevkitGameID", ""), vdf_int32("DevkitOverrideAppID", 0),
                          vdf_int32("LastPlayTime", 0), vdf_string("FlatpakAppID", ""), vdf_map("tags")}) {
      field.key = spelling(*list, field.key);
      entry.children.push_back(std::move(field));
    }
    list->children.push_back(std::move(entry));
    r.edit = Edit::kAdded;
    return r;
  }
  bool changed = false;
  changed |= set_field(*ours, *list, vdf_int32("appid", int32_t(appid)));
  changed |= set_field(*ours, *list, vdf_string("AppName", s.name));
  changed |= set_field(*ours, *list, vdf_string("Exe", s.exe));
  changed |= set_field(*ours, *list, vdf_string("StartDir", s.start_dir));
  changed |= set_field(*ours, *list, vdf_string("LaunchOptions", s.launch_options));
  if (!s.icon.empty() && icon_is_ours(*ours, s.icon)) changed |= set_field(*ours, *list, vdf_string("icon", s.icon));
  r.edit = changed ? Edit::kUpdated : Edit::kSame;
  return r;
}

EditResult remove_shortcut(std::vector<VdfNode>& file, const Shortcut& s) {
  EditResult r;
  if (file.empty()) {
    r.edit = Edit::kAbsent;
    return r;
  }
  const Result<VdfNode*> found = shortcut_list(file);
  if (!found) {
    r.error = found.why();
    return r;
  }
  VdfNode* list = *found;
  const uint32_t appid = shortcut_appid(s.exe, s.name);
  std::vector<VdfNode> kept;
  for (VdfNode& e : list->children) {
    if (is_ours(e, s)) {
      const VdfNode* id = e.find("appid");
      r.appids.push_back(id && id->type == VdfType::kInt32 ? uint32_t(id->bits) : appid);
    } else {
      kept.push_back(std::move(e));
    }
  }
  if (r.appids.empty()) {
    list->children = std::move(kept);
    r.edit = Edit::kAbsent;
    return r;
  }
  // Steam numbers its entries 0, 1, ...: the ones after a removed entry move up.
  long n = 0;
  for (VdfNode& e : kept) {
    long old = -1;
    auto [end, ec] = std::from_chars(e.key.data(), e.key.data() + e.key.size(), old);
    if (ec == std::errc() && end == e.key.data() + e.key.size()) e.key = std::to_string(n);
    ++n;
  }
  list->children = std::move(kept);
  r.edit = Edit::kRemoved;
  return r;
}

}  // namespace qvn::steam

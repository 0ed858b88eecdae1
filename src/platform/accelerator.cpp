#include "platform/accelerator.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quor::platform {
namespace {

struct Spelling {
  std::string_view text;  // lower case
  std::string_view canonical;
};

struct ModifierSpelling {
  std::string_view text;  // lower case
  std::uint32_t modifier;
};

// Cmd and Command name the Super key here; CmdOrCtrl is Control, as on every desktop but one.
constexpr std::array modifier_spellings{
    ModifierSpelling{"cmdorctrl", mod_control},    ModifierSpelling{"commandorcontrol", mod_control},
    ModifierSpelling{"cmdorcontrol", mod_control}, ModifierSpelling{"commandorctrl", mod_control},
    ModifierSpelling{"ctrl", mod_control},         ModifierSpelling{"control", mod_control},
    ModifierSpelling{"shift", mod_shift},          ModifierSpelling{"alt", mod_alt},
    ModifierSpelling{"option", mod_alt},           ModifierSpelling{"super", mod_super},
    ModifierSpelling{"cmd", mod_super},            ModifierSpelling{"command", mod_super},
    ModifierSpelling{"meta", mod_super},
};

constexpr std::array named_keys{
    Spelling{"space", "Space"},         Spelling{"enter", "Enter"},
    Spelling{"return", "Enter"},        Spelling{"tab", "Tab"},
    Spelling{"escape", "Escape"},       Spelling{"esc", "Escape"},
    Spelling{"backspace", "Backspace"}, Spelling{"delete", "Delete"},
    Spelling{"del", "Delete"},          Spelling{"insert", "Insert"},
    Spelling{"home", "Home"},           Spelling{"end", "End"},
    Spelling{"pageup", "PageUp"},       Spelling{"pagedown", "PageDown"},
    Spelling{"up", "ArrowUp"},          Spelling{"arrowup", "ArrowUp"},
    Spelling{"down", "ArrowDown"},      Spelling{"arrowdown", "ArrowDown"},
    Spelling{"left", "ArrowLeft"},      Spelling{"arrowleft", "ArrowLeft"},
    Spelling{"right", "ArrowRight"},    Spelling{"arrowright", "ArrowRight"},
    Spelling{"plus", "Plus"},           Spelling{"minus", "Minus"},
    Spelling{"comma", "Comma"},         Spelling{"period", "Period"},
    Spelling{"slash", "Slash"},         Spelling{"backslash", "Backslash"},
    Spelling{"semicolon", "Semicolon"}, Spelling{"quote", "Quote"},
    Spelling{"backquote", "Backquote"}, Spelling{"bracketleft", "BracketLeft"},
    Spelling{"bracketright", "BracketRight"}, Spelling{"equal", "Equal"},
};

constexpr std::array punctuation_keys{
    Spelling{"+", "Plus"},      Spelling{"-", "Minus"},      Spelling{",", "Comma"},
    Spelling{".", "Period"},    Spelling{"/", "Slash"},      Spelling{"\\", "Backslash"},
    Spelling{";", "Semicolon"}, Spelling{"'", "Quote"},      Spelling{"`", "Backquote"},
    Spelling{"[", "BracketLeft"}, Spelling{"]", "BracketRight"}, Spelling{"=", "Equal"},
};

constexpr int first_function_key = 1;
constexpr int last_function_key = 24;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> modifier_of(std::string_view token) {
  const std::string t = ascii_lower(token);
  for (const auto& m : modifier_spellings)
    if (m.text == t) return m.modifier;
  return std::nullopt;
}

// The key's canonical name, or the reason the token names no key.
Result<std::string> key_of(std::string_view token) {
  if (token.size() == 1) {
    if (is_ascii_alpha(token[0])) return std::string(1, ascii_upper(token[0]));
    if (is_ascii_digit(token[0])) return std::string(token);
    for (const auto& p : punctuation_keys)
      if (p.text == token) return std::string(p.canonical);
  }
  const std::string t = ascii_lower(token);
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && std::all_of(t.begin() + 1, t.end(), is_ascii_digit)) {
    const int n = std::stoi(t.substr(1));
    if (n >= first_function_key && n <= last_function_key && t[1] != '0') return fmt::format("F{}", n);
    return std::unexpected(fmt::format("\"{}\" is not a function key (they go from F{} to F{})", token,
                                       first_function_key, last_function_key));
  }
  if (t.size() == 6 && t.starts_with("digit") && is_ascii_digit(t[5])) return t.substr(5);
  if (t.size() == 4 && t.starts_with("key") && is_ascii_alpha(t[3])) return std::string(1, ascii_upper(t[3]));
  for (const auto& k : named_keys)
    if (k.text == t) return std::string(k.canonical);
  return std::unexpected(fmt::format("\"{}\" is not a modifier or key", token));
}

// Splits at '+'; a '+' that is the last character right after another '+' (or alone) is the
// plus key itself, as in "Ctrl++".
Result<std::vector<std::string_view>> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    if (plus == start && plus + 1 == text.size()) {
      parts.push_back(text.substr(plus));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
    if (start == text.size()) return std::unexpected(fmt::format("\"{}\" ends with + and names no key", text));
  }
  return parts;
}

std::uint32_t shortcut_id(const Shortcut& s) {
  // FNV-1a over the canonical form: the same combination always gets the same id.
  std::uint32_t hash = 2166136261u;
  for (char c : fmt::format("{}:{}", s.modifiers, s.key)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

Result<Shortcut> parse_accelerator(std::string_view text) {
  if (trim_spaces(text).empty()) return std::unexpected("the shortcut is empty");
  auto parts = split_parts(text);
  if (!parts) return std::unexpected(parts.error());

  Shortcut shortcut;
  std::optional<std::string_view> key_part;
  for (std::string_view raw : *parts) {
    const std::string_view part = raw == "+" ? raw : trim_spaces(raw);
    if (part.empty()) return std::unexpected(fmt::format("\"{}\" has an empty part before or between +", text));
    if (auto modifier = part == "+" ? std::nullopt : modifier_of(part)) {
      if (key_part)
        return std::unexpected(
            fmt::format("\"{}\": the modifier \"{}\" comes after the key \"{}\"", text, part, *key_part));
      if (shortcut.modifiers & *modifier)
        return std::unexpected(fmt::format("\"{}\": the modifier \"{}\" repeats an earlier one", text, part));
      shortcut.modifiers |= *modifier;
      continue;
    }
    auto key = key_of(part);
    if (!key) return std::unexpected(key.error());
    if (key_part)
      return std::unexpected(fmt::format("\"{}\" names two keys, \"{}\" and \"{}\"; only one may follow the modifiers",
                                         text, *key_part, part));
    key_part = part;
    shortcut.key = std::move(*key);
  }
  if (!key_part) return std::unexpected(fmt::format("\"{}\" names no key, only modifiers", text));
  shortcut.id = shortcut_id(shortcut);
  return shortcut;
}

}  // namespace quor::platform

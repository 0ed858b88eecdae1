#include "platform/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <fmt/format.h>

namespace quor::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::uint32_t> modifier_of(std::string_view token) {
  const std::string t = lower(token);
  if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control") return mod_control;
  if (t == "shift") return mod_shift;
  if (t == "alt" || t == "option") return mod_alt;
  if (t == "super" || t == "cmd" || t == "command" || t == "meta") return mod_super;
  return std::nullopt;
}

struct NamedKey {
  std::string_view spelling;
  std::string_view key;
};

constexpr std::array named_keys{
    NamedKey{"space", "Space"},         NamedKey{"enter", "Enter"},
    NamedKey{"return", "Enter"},        NamedKey{"tab", "Tab"},
    NamedKey{"escape", "Escape"},       NamedKey{"esc", "Escape"},
    NamedKey{"backspace", "Backspace"}, NamedKey{"delete", "Delete"},
    NamedKey{"insert", "Insert"},       NamedKey{"home", "Home"},
    NamedKey{"end", "End"},             NamedKey{"pageup", "PageUp"},
    NamedKey{"pagedown", "PageDown"},   NamedKey{"up", "ArrowUp"},
    NamedKey{"arrowup", "ArrowUp"},     NamedKey{"down", "ArrowDown"},
    NamedKey{"arrowdown", "ArrowDown"}, NamedKey{"left", "ArrowLeft"},
    NamedKey{"arrowleft", "ArrowLeft"}, NamedKey{"right", "ArrowRight"},
    NamedKey{"arrowright", "ArrowRight"}, NamedKey{"plus", "Plus"},
    NamedKey{"minus", "Minus"},         NamedKey{"comma", "Comma"},
    NamedKey{"period", "Period"},       NamedKey{"slash", "Slash"},
    NamedKey{"backslash", "Backslash"}, NamedKey{"semicolon", "Semicolon"},
    NamedKey{"quote", "Quote"},         NamedKey{"backquote", "Backquote"},
    NamedKey{"bracketleft", "BracketLeft"}, NamedKey{"bracketright", "BracketRight"},
    NamedKey{"equal", "Equal"},
};

std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(token);
    switch (token[0]) {
      case ',': return "Comma";
      case '.': return "Period";
      case '/': return "Slash";
      case '\\': return "Backslash";
      case ';': return "Semicolon";
      case '\'': return "Quote";
      case '`': return "Backquote";
      case '[': return "BracketLeft";
      case ']': return "BracketRight";
      case '=': return "Equal";
      case '-': return "Minus";
      default: return std::nullopt;
    }
  }
  const std::string t = lower(token);
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
    return std::nullopt;
  }
  if (t.starts_with("digit") && t.size() == 6 && std::isdigit(static_cast<unsigned char>(t[5])))
    return t.substr(5);
  if (t.starts_with("key") && t.size() == 4 && std::isalpha(static_cast<unsigned char>(t[3])))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[3]))));
  for (const auto& k : named_keys)
    if (k.spelling == t) return std::string(k.key);
  return std::nullopt;
}

}  // namespace

Result<Shortcut> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::unexpected("the shortcut is empty");
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    // "Ctrl++" names the plus key itself.
    if (token.empty() && plus != std::string_view::npos && plus + 1 == text.size()) {
      token = "+";
      start = text.size() + 1;
    } else {
      start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    }
    if (token.empty()) return std::unexpected(fmt::format("\"{}\" has an empty part between two +", text));
    if (token != "+" && token.find_first_of(" \t") != std::string_view::npos)
      return std::unexpected(fmt::format("\"{}\" is not a modifier or key (spaces are not allowed)", token));
    if (have_key) return std::unexpected(fmt::format("only one key may follow the modifiers, found \"{}\" after it", token));
    if (auto m = token == "+" ? std::nullopt : modifier_of(token)) {
      if (shortcut.modifiers & *m) return std::unexpected(fmt::format("the modifier \"{}\" appears twice", token));
      shortcut.modifiers |= *m;
      continue;
    }
    auto key = token == "+" ? std::optional<std::string>("Plus") : key_of(token);
    if (!key) return std::unexpected(fmt::format("\"{}\" is not a modifier or key", token));
    shortcut.key = std::move(*key);
    have_key = true;
  }
  if (!have_key) return std::unexpected(fmt::format("\"{}\" names no key, only modifiers", text));
  std::uint32_t hash = 2166136261u;
  for (char c : fmt::format("{}:{}", shortcut.modifiers, shortcut.key))
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  shortcut.id = hash;
  return shortcut;
}

}  // namespace quor::platform

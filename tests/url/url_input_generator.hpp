// Generated URL inputs for the differential test: every input valid UTF-8, the same sequence
// for a seed on every standard library (std::mt19937_64 is fully specified; the reduction to
// a range is our own, not a distribution's).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quor::url::testing {

// Wraps the generator with a few draws: every method reads from the one engine, so the inputs for
// a seed depend on the exact order and number of calls made through it.
class Random {
 public:
  // Seeds the engine once; two Random objects with the same seed give the same draws.
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Reduces one 64-bit draw modulo n, so n must be nonzero; callers pass a size plus one or an
  // array length, never 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  // True for `percent` of the 100 residues: chance(35) holds when below(100) gives 0 through 34.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    // N comes from the array type, so this takes only real arrays (the pools), never a decayed
    // pointer.
    return items[below(N)];
  }

 private:
  // Shared by all draws; adding, removing or reordering any call in the builders below shifts
  // every later input for a given seed.
  std::mt19937_64 engine_;
};

// What a generated host was built to reach; the test prints how many inputs reached each.
enum class HostClass {
  // Each class is added to a case's `reaches` by one branch of label(); labels from the default
  // branches reach none.
  control_in_non_ascii_label,  // U+0000 or another control, raw or percent-encoded
  hyphen_3_4,
  hyphen_first_or_last,
  label_over_63_bytes,
  symbol_next_to_deviation,  // a symbol beside U+00DF, U+03C2, U+200C or U+200D
  newer_characters,          // Unicode 12 and later, and what Unicode 15.1 changed
  ace_label,                 // "xn--" labels, valid and not
};

// The text the differential test prints for each class it counts.
inline const char* host_class_name(HostClass c) {
  switch (c) {
    case HostClass::control_in_non_ascii_label: return "a control in a non-ASCII label";
    case HostClass::hyphen_3_4: return "hyphens in 3rd and 4th place";
    case HostClass::hyphen_first_or_last: return "a hyphen first or last";
    case HostClass::label_over_63_bytes: return "a label over 63 bytes";
    case HostClass::symbol_next_to_deviation: return "a symbol next to \u00DF, \u03C2 or a joiner";
    case HostClass::newer_characters: return "characters of Unicode 12 and later";
    case HostClass::ace_label: return "an \"xn--\" label";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// One generated input, with a base only on the relative path of make_case; `reaches` is a set, so
// a class hit by two labels counts once, and it stays empty for relative cases and for hosts taken
// from the fixed pool.
struct Case {
  std::string input;
  std::optional<std::string> base;
  std::set<HostClass> reaches;
};

namespace pools {

// Mixed-case spellings of one scheme, so scheme lower-casing is exercised.
inline const char* const schemes[] = {"http", "https", "HTTP", "hTTps", "file", "FILE", "quor", "QUOR", "Quor", "ws",
                                      "wss", "ftp", "blob", "data", "mailto", "javascript", "sc", "a+b-c.d", "x1"};
// Only special schemes, so the generated-host branch always yields a URL whose host goes through
// domain processing.
inline const char* const special_schemes[] = {"http", "https", "HTTPS", "ws", "wss", "ftp", "file"};
// Repeats weight the draw: "://" is 3 of 9 entries, so it is picked about a third of the time.
inline const char* const after_scheme[] = {"://", "://", "://", ":", ":/", ":\\\\", ":///", ":\\/", "://\\"};
// Empty is 4 of 11 entries, so most URLs carry no userinfo.
inline const char* const userinfo[] = {"", "", "", "", "user@", "u:p@", ":@", "@", "a@b@", "us%er:p%40ss@",
                                       "\xC3\xA9:\xE2\x82\xAC@"};
// Fixed hosts for the non-generated branch; they add no HostClass to `reaches`.
inline const char* const hosts[] = {
    "example.com", "EXAMPLE.com", "join", "JOIN", "Join", "127.0.0.1", "0x7f.1", "0177.0.0.1", "4294967295",
    "4294967296", "999999999999", "1.2.3.4.5", "255.255.255.256", "1.2.3.", "0x", "0", "[::1]", "[1:2::3:4]",
    "[::ffff:1.2.3.4]", "[0:0:0:0:0:0:0:0]", "[1:0:0:2:0:0:0:3]", "[g::]", "[::1", "::1]", "xn--zca", "XN--ZCA",
    "fa\xC3\x9F.de", "m\xC3\xBCnchen.de", "\xE6\x97\xA5\xE6\x9C\xAC", "B\xC3\xBC" "cher", "%41.com", "%zz",
    "a%2Eb", "a b", "", "localhost", "LOCALHOST", "a..b", "ab--c", "...", "x_y", "a<b", "a^b", "a|b", "%00",
    "\xEF\xBC\xA7" "o.com", "www\xE3\x80\x82" "example.com", "exa mple", "a\xC2\xAD" "b", "\xC2\xAD",
};
// Empty is 3 of 13 entries, so roughly one URL in four has no port.
inline const char* const ports[] = {"", "", "", ":80", ":443", ":21", ":0", ":00080", ":65535", ":65536", ":abc", ":",
                                    ":8a"};
// Up to three of these are joined, so dot segments and drive-letter forms meet each other.
inline const char* const path_pieces[] = {
    "/", "/a", "/b/c", "/./", "/../", "/..", "/.", "/%2e/", "/%2E%2e", "/.%2e/", "\\", "\\x", "/C:", "/c|/",
    "C|", "//", "/\xC3\xA4", "/%", "/%zz", "/%41", "/ sp", "/{}", "/^|`", "/\"<>", "/;=", "/@:", "/\xF0\x9F\x98\x80",
};
// Empty is 2 of 10 entries; the same pool serves relative inputs.
inline const char* const queries[] = {"", "", "?", "?a=b", "?'\"<>", "?%", "? x", "?\xC3\xA9", "?#", "?a?b"};
// Empty is 2 of 9 entries.
inline const char* const fragments[] = {"", "", "#", "#x", "# y", "#`", "#\xC3\xA9", "##", "#<>"};
// Each entry is whole code points, which lets make_case insert it between pieces without breaking
// UTF-8.
inline const char* const noise[] = {" ", "\t", "\n", "\r", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xE2\x82\xAC",
                                    "\xF0\x9F\x98\x80", "\xE2\x80\x8D", "\xEF\xBB\xBF", "%", "%2", "%41", "%c3%a9",
                                    "@", ":", "[", "]", "#", "?", "/", "\\", ".", "..", "%2e", "|"};
// Characters drawn one at a time, up to eleven, for the path of an invite link.
inline const char* const invite_chars[] = {"a", "Z", "0", "-", "_", "~", ".", "%20", "%", " ", "+", "=", "&",
                                           "\xC3\xA9", "/", "?", "#", "\t", "@", ":"};
// Bases for the relative-input branch, special and non-special, with and without an opaque path.
inline const char* const bases[] = {"http://example.org/foo/bar?q#f", "file:///C:/dir/file", "file://host/share/x",
                                    "quor://join/base", "quor://join/a/b/", "sc:opaque", "about:blank",
                                    "https://user:pw@h:8080/a/b/c", "QUOR://JOIN/x/y"};
// The empty entry makes the input only the optional path, query and fragment drawn after it.
inline const char* const relatives[] = {"", "x", "../x", "./y/../z", "/abs", "//other/host", "?q", "#f",
                                        "\\\\srv\\p", "C:/win", "join/abc", ".."};

// Pieces of labels.
inline const char* const ascii_words[] = {"a", "b", "bank", "example", "x1", "Z", "abc", "0", "42", "www", "q-r"};
// Mostly multi-byte letters, so a word of them has bytes at or above 0x80.
inline const char* const non_ascii_letters[] = {
    "\xC3\xA9",          // é
    "\xC3\xBC",          // ü
    "\xC3\x89",          // É
    "\xC3\x9F",          // ß
    "\xCF\x82",          // ς
    "\xCE\xA3",          // Σ
    "\xCE\xB2",          // β
    "\xD0\xB4",          // д
    "\xE6\x97\xA5",      // 日
    "\xED\x95\x9C",      // 한
    "\xE0\xA4\x95",      // क
    "\xE0\xA5\x8D",      // virama
    "\xCC\x81",          // combining acute
    "\xEF\xBC\xA1",      // fullwidth A
    "\xE2\x84\xAA",      // Kelvin sign
    "\xD7\x90",          // Hebrew alef
    "\xD8\xA8",          // Arabic beh
    "\xD9\xA1",          // Arabic-Indic one
};
// The four characters the symbol_next_to_deviation class names.
inline const char* const deviations[] = {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"};
// Paired with the deviations for that class, and appended to some long labels.
inline const char* const symbols[] = {
    "\xE2\x99\xA5",      // ♥
    "\xE2\x98\x95",      // ☕
    "\xE2\x80\xA0",      // †
    "\xE2\x89\xA0",      // ≠
    "\xE2\x88\x9E",      // ∞
    "\xE2\x9C\x93",      // ✓
    "\xF0\x9F\x98\x80",  // 😀
    "\xC2\xA9",          // ©
    "\xE2\x82\xAC",      // €
};
// For the newer_characters class, picked whole as one code point each.
inline const char* const newer_characters[] = {
    "\xF0\x9E\x93\x90",      // U+1E4D0, Unicode 15.0
    "\xF0\x91\xBC\x84",      // U+11F04, 15.0
    "\xF0\xB1\x8D\x90",      // U+31350, 15.0
    "\xF0\x9F\xAB\xA8",      // U+1FAE8, 15.0
    "\xF0\x90\x95\xB0",      // U+10570, 14.0
    "\xF0\x96\xA9\xB0",      // U+16A70, 14.0
    "\xF0\x9E\x8A\x90",      // U+1E290, 14.0
    "\xF0\x91\xAC\x80",      // U+11B00, 15.0
    "\xF0\x9B\x84\xB2",      // U+1B132, 15.0
    "\xF0\x9F\x9B\x9C",      // U+1F6DC, 15.0
    "\xF0\xAE\xAF\xB0",      // U+2EBF0, 15.1
    "\xF0\x91\x8E\x80",      // U+11380, 16.0
    "\xF0\xB2\x8E\xB0",      // U+323B0, 17.0
    "\xE1\xBA\x9E",          // U+1E9E, changed in 15.1
    "\xE1\x82\xA0",          // U+10A0, changed in 15.1
    "\xE1\xA0\x8E",          // U+180E, changed in 15.1
};
// Raw and percent-encoded forms, for the control_in_non_ascii_label class.
inline const char* const controls[] = {"\x01", "\x1F", "\x7F", "\t", "%00", "%01", "%1f", "%7F", "%09",
                                       "\xC2\x80", "\xC2\x9F", "%C2%80", "%c2%85"};
// Used both as a label tail and, in generated_host, in place of '.' between labels.
inline const char* const ignored_or_dots[] = {"\xC2\xAD", "\xEF\xBB\xBF", "\xE3\x80\x82", "\xEF\xBC\x8E",
                                              "\xEF\xBD\xA1", "%C3%A9", "%e2%80%8d"};
// Includes malformed "xn--" labels as well as well-formed ones.
inline const char* const ace_labels[] = {"xn--", "xn--zca", "XN--ZCA", "xn--a", "xn--nxasmq6b", "xn--ls8h=",
                                         "xn--te\xC5\xA1la", "xn--1ug", "xn--0", "xn----xhn", "xn--zn7c"};

}  // namespace pools

// Joins one to four pieces, each an ASCII word with chance 35.
inline std::string non_ascii_word(Random& r) {
  std::string out;
  for (std::size_t n = r.below(4) + 1; n > 0; --n)
    out += r.chance(35) ? r.pick(pools::ascii_words) : r.pick(pools::non_ascii_letters);
  // Guarantees a non-ASCII byte: if the draws gave "bank" and "a", the word becomes "banka" plus a
  // non-ASCII letter.
  if (std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    out += r.pick(pools::non_ascii_letters);
  return out;
}

// One label, built to reach one of the host classes (or none).
inline std::string label(Random& r, std::set<HostClass>& reaches) {
  // Ten outcomes: cases 0 to 8 each one in ten, and the default takes the tenth value 9.
  switch (r.below(10)) {
    // The word is always non-ASCII, so the control lands in a non-ASCII label.
    case 0: {
      std::string word = non_ascii_word(r);
      // Any byte offset from 0 to the size, end included.
      const auto at = r.below(word.size() + 1);
      // Only between whole code points, so the input stays UTF-8.
      std::size_t cut = at;
      while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
      // std::string(1, '\0') keeps the NUL; a C string "\0" would add nothing.
      word.insert(cut, r.chance(40) ? std::string(1, '\0') : std::string(r.pick(pools::controls)));
      reaches.insert(HostClass::control_in_non_ascii_label);
      return word;
    }
    // With "ab" the hyphens are the 3rd and 4th characters; with a non-ASCII letter they follow
    // one code point.
    case 1: {
      reaches.insert(HostClass::hyphen_3_4);
      const std::string tail = r.chance(70) ? non_ascii_word(r) : std::string(r.pick(pools::ascii_words));
      return std::string(r.chance(50) ? "ab" : r.pick(pools::non_ascii_letters)) + "--" + tail;
    }
    // One of three hyphen placements, each one in three.
    case 2: {
      reaches.insert(HostClass::hyphen_first_or_last);
      const std::string word = r.chance(70) ? non_ascii_word(r) : std::string(r.pick(pools::ascii_words));
      switch (r.below(3)) {
        case 0: return "-" + word;
        case 1: return word + "-";
        default: return "-" + word + "-";
      }
    }
    // Grows to a target of 56 to 75 bytes; a multi-byte letter may overshoot by up to two bytes
    // and a symbol adds up to four, so lengths run to 81 and only some exceed 63.
    case 3: {
      reaches.insert(HostClass::label_over_63_bytes);
      std::string word;
      const auto target = 56 + r.below(20);
      while (word.size() < target) word += r.chance(80) ? "x" : r.pick(pools::non_ascii_letters);
      if (r.chance(70)) word += r.pick(pools::symbols);
      return word;
    }
    // Four placements of a symbol against a deviation, each one in four.
    case 4: {
      reaches.insert(HostClass::symbol_next_to_deviation);
      const std::string symbol = r.pick(pools::symbols), deviation = r.pick(pools::deviations);
      switch (r.below(4)) {
        case 0: return symbol + deviation;
        case 1: return deviation + symbol;
        case 2: return "a" + deviation + symbol + "b";
        default: return std::string(r.pick(pools::non_ascii_letters)) + deviation + symbol;
      }
    }
    // Half the time the newer character stands alone as the label.
    case 5:
      reaches.insert(HostClass::newer_characters);
      return (r.chance(50) ? "" : non_ascii_word(r)) + r.pick(pools::newer_characters);
    // The label is the pool entry as it stands.
    case 6:
      reaches.insert(HostClass::ace_label);
      return r.pick(pools::ace_labels);
    // Reaches no class, though it feeds the same characters that generated_host uses as
    // separators.
    case 7: return non_ascii_word(r) + r.pick(pools::ignored_or_dots);
    case 8: return r.pick(pools::ascii_words);
    default: return non_ascii_word(r);
  }
}

// One to three labels; `reaches` collects every class any label reached.
inline std::string generated_host(Random& r, std::set<HostClass>& reaches) {
  std::string host;
  for (std::size_t n = r.below(3) + 1; n > 0; --n) {
    // A separator goes only between labels, '.' with chance 85.
    if (!host.empty()) host += r.chance(85) ? "." : r.pick(pools::ignored_or_dots);
    host += label(r, reaches);
  }
  // Half the hosts get a suffix: ".com" four times in five, otherwise a trailing '.'.
  if (r.chance(50)) host += r.chance(80) ? ".com" : ".";
  return host;
}

// The pieces of one absolute URL, in order, for make_case to join after inserting noise.
inline std::vector<std::string> pieces_of_url(Random& r, std::set<HostClass>& reaches) {
  std::vector<std::string> out;
  // With chance 15 an invite link: scheme, "://join/" with chance 70, then up to eleven invite
  // characters.
  if (r.chance(15)) {
    // An invite link, the input this parser meets in the application.
    out.push_back(r.pick(pools::schemes));
    out.push_back(r.chance(70) ? "://join/" : r.pick(pools::after_scheme));
    for (std::size_t n = r.below(12); n > 0; --n) out.push_back(r.pick(pools::invite_chars));
    return out;
  }
  // Half the time a special scheme, "://" and a generated host; otherwise pool scheme, separator
  // and host, which reach no class.
  const bool generated = r.chance(50);
  out.push_back(generated ? r.pick(pools::special_schemes) : r.pick(pools::schemes));
  out.push_back(generated ? "://" : r.pick(pools::after_scheme));
  out.push_back(r.pick(pools::userinfo));
  out.push_back(generated ? generated_host(r, reaches) : r.pick(pools::hosts));
  out.push_back(r.pick(pools::ports));
  // Zero to three path pieces.
  for (std::size_t n = r.below(4); n > 0; --n) out.push_back(r.pick(pools::path_pieces));
  out.push_back(r.pick(pools::queries));
  out.push_back(r.pick(pools::fragments));
  return out;
}

// With chance 20 a relative input against a pool base; otherwise an absolute URL from
// pieces_of_url.
inline Case make_case(Random& r) {
  Case c;
  std::vector<std::string> pieces;
  // The relative branch leaves `reaches` empty.
  if (r.chance(20)) {
    c.base = r.pick(pools::bases);
    pieces.push_back(r.pick(pools::relatives));
    if (r.chance(50)) pieces.push_back(r.pick(pools::path_pieces));
    pieces.push_back(r.pick(pools::queries));
    pieces.push_back(r.pick(pools::fragments));
  } else {
    pieces = pieces_of_url(r, c.reaches);
  }
  // Noise only between whole pieces, so every input stays valid UTF-8.
  for (std::size_t n = r.chance(30) ? r.below(3) + 1 : 0; n > 0; --n)
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(r.below(pieces.size() + 1)), r.pick(pools::noise));
  // Concatenates the pieces, noise included, into the single input string.
  for (const auto& piece : pieces) c.input += piece;
  return c;
}

}  // namespace quor::url::testing

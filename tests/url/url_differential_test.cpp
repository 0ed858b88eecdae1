// Our parser against Node's built-in URL on a few thousand generated inputs: the same href,
// or both refuse. The inputs come from a fixed seed, so a difference reproduces.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

extern char** environ;

namespace quor::url {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Where Node 20's URL (ada 2.9) is not today's URL Standard, each difference is undone on
// one side before comparing; what is left must agree. `reason` says which rule of the
// Standard Node does not follow yet.
struct NodeQuirk {
  const char* reason;
  // Gives our href and Node's with the difference undone; unchanged where it does not apply.
  std::pair<std::string, std::string> (*undo)(const Url& ours, std::string ours_href, std::string node_href);
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

constexpr NodeQuirk node_quirks[] = {
    {"U+005E (^) is in the path percent-encode set; Node 20 leaves it as it is",
     [](const Url&, std::string o, std::string n) {
       replace_all(o, "%5E", "^");
       return std::pair{o, n};
     }},
    {"a space before '?' or '#' of an opaque path is written %20; Node 20 keeps the space",
     [](const Url& url, std::string o, std::string n) {
       if (url.has_opaque_path()) {
         replace_all(o, "%20?", " ?");
         replace_all(o, "%20#", " #");
       }
       return std::pair{o, n};
     }},
    {"a final \"..\" in a non-special path leaves one empty segment (\"/\"); Node 20 leaves none",
     [](const Url& url, std::string o, std::string n) {
       if (!url.is_special() && !url.has_opaque_path() && url.pathname() == "/") {
         const auto end = std::min(o.find('?'), o.find('#'));
         const auto slash = (end == std::string::npos ? o.size() : end) - 1;
         if (o[slash] == '/') o.erase(slash, 1);
       }
       return std::pair{o, n};
     }},
    {"only a letter and ':' alone is a drive letter that \"..\" keeps; Node 20 keeps any first "
     "file path segment starting so (\"u:p@h\")",
     [](const Url& url, std::string o, std::string n) {
       constexpr std::string_view root = "file:///";
       if (url.scheme() == "file" && n.starts_with(root)) {
         const auto end = n.find_first_of("/?#", root.size());
         const auto segment = n.substr(root.size(), end == std::string::npos ? std::string::npos : end - root.size());
         const bool ours_dropped_it = !o.starts_with(n.substr(0, root.size() + segment.size()));
         if (ours_dropped_it && segment.size() > 2 && std::isalpha(static_cast<unsigned char>(segment[0])) &&
             segment[1] == ':')
           n.erase(root.size() - 1, segment.size() + 1);
       }
       return std::pair{o, n};
     }},
};

constexpr const char* opaque_base_quirk =
    "a scheme-less input not starting with '#' fails against a base with an opaque path; Node 20 "
    "resolves it when it holds '?' or '#'";

// Inputs whose hosts libidn2 answers differently from UTS #46 as the Standard applies it.
struct KnownCase {
  const char* input;
  const char* base;  // nullptr for none
  const char* reason;
};
constexpr KnownCase known_cases[] = {
    {"wss:\\\\%c3%a9_\u00E9aa-\u00E9=", nullptr,
     "libidn2 refuses the A-label it makes for \"\u00E9_\u00E9aa-\u00E9=\": its Punycode decoder takes no '='"},
    {"FILE:\\/-\t\t\u00E90?~\u00E9-%20&", nullptr, "libidn2 always checks hyphens (CheckHyphens is off): \"-\u00E90\""},
};

const KnownCase* find_known(const Case& c) {
  for (const auto& known : known_cases) {
    const bool same_base = known.base ? c.base == known.base : !c.base;
    if (c.input == known.input && same_base) return &known;
  }
  return nullptr;
}

// The reasons that explain the difference between our answer and Node's, "" when none does.
std::string explain(const Case& c, const ParseResult& ours, const nlohmann::json& node) {
  if (!ours && node.is_string() && c.base) {
    const auto base = parse(*c.base);
    const auto trimmed = c.input.find_first_not_of(std::string_view("\0\t\n\r \x01", 6));
    if (base && base->has_opaque_path() && ours.error() == "relative URL against a base with an opaque path" &&
        (trimmed == std::string::npos || c.input[trimmed] != '#') &&
        c.input.find_first_of("?#") != std::string::npos)
      return opaque_base_quirk;
  }
  if (!ours || !node.is_string()) return "";
  std::string o = ours->href(), n = node.get<std::string>(), reasons;
  for (const auto& quirk : node_quirks) {
    auto [o2, n2] = quirk.undo(*ours, o, n);
    if (o2 == o && n2 == n) continue;
    reasons += reasons.empty() ? quirk.reason : std::string("; ") + quirk.reason;
    o = std::move(o2);
    n = std::move(n2);
  }
  return o == n ? reasons : "";
}

// xorshift64*: the same sequence with every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

const char* const schemes[] = {"http", "https", "HTTP", "hTTps", "file", "FILE", "quor", "QUOR", "Quor", "ws",
                               "wss", "ftp", "blob", "data", "mailto", "javascript", "sc", "a+b-c.d", "x1"};
const char* const after_scheme[] = {"://", "://", "://", ":", ":/", ":\\\\", ":///", ":\\/", "://\\"};
const char* const userinfo[] = {"", "", "", "", "user@", "u:p@", ":@", "@", "a@b@", "us%er:p%40ss@", "\xC3\xA9:\xE2\x82\xAC@"};
const char* const hosts[] = {
    "example.com", "EXAMPLE.com", "join", "JOIN", "Join", "127.0.0.1", "0x7f.1", "0177.0.0.1", "4294967295",
    "4294967296", "999999999999", "1.2.3.4.5", "255.255.255.256", "1.2.3.", "0x", "0", "[::1]", "[1:2::3:4]",
    "[::ffff:1.2.3.4]", "[0:0:0:0:0:0:0:0]", "[1:0:0:2:0:0:0:3]", "[g::]", "[::1", "::1]", "xn--zca", "XN--ZCA",
    "fa\xC3\x9F.de", "m\xC3\xBCnchen.de", "\xE6\x97\xA5\xE6\x9C\xAC", "B\xC3\xBC" "cher", "%41.com", "%zz",
    "a%2Eb", "a b", "", "localhost", "LOCALHOST", "a..b", "ab--c", "...", "x_y", "a<b", "a^b", "a|b", "%00",
    "\xEF\xBC\xA7" "o.com", "www\xE3\x80\x82" "example.com", "exa mple", "a\xC2\xAD" "b", "\xC2\xAD",
};
const char* const ports[] = {"", "", "", ":80", ":443", ":21", ":0", ":00080", ":65535", ":65536", ":abc", ":", ":8a"};
const char* const path_pieces[] = {
    "/", "/a", "/b/c", "/./", "/../", "/..", "/.", "/%2e/", "/%2E%2e", "/.%2e/", "\\", "\\x", "/C:", "/c|/",
    "C|", "//", "/\xC3\xA4", "/%", "/%zz", "/%41", "/ sp", "/{}", "/^|`", "/\"<>", "/;=", "/@:", "/\xF0\x9F\x98\x80",
};
const char* const queries[] = {"", "", "?", "?a=b", "?'\"<>", "?%", "? x", "?\xC3\xA9", "?#", "?a?b"};
const char* const fragments[] = {"", "", "#", "#x", "# y", "#`", "#\xC3\xA9", "##", "#<>"};
const char* const noise[] = {" ", "\t", "\n", "\r", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xE2\x82\xAC",
                             "\xF0\x9F\x98\x80", "\xE2\x80\x8D", "\xEF\xBB\xBF", "%", "%2", "%41", "%c3%a9", "@",
                             ":", "[", "]", "#", "?", "/", "\\", ".", "..", "%2e", "|"};
const char* const invite_chars[] = {"a", "Z", "0", "-", "_", "~", ".", "%20", "%", " ", "+", "=", "&", "\xC3\xA9",
                                    "/", "?", "#", "\t", "@", ":"};
const char* const bases[] = {"http://example.org/foo/bar?q#f", "file:///C:/dir/file", "file://host/share/x",
                             "quor://join/base", "quor://join/a/b/", "sc:opaque", "about:blank",
                             "https://user:pw@h:8080/a/b/c", "QUOR://JOIN/x/y"};
const char* const relatives[] = {"", "x", "../x", "./y/../z", "/abs", "//other/host", "?q", "#f", "\\\\srv\\p",
                                 "C:/win", "join/abc", ".."};

std::vector<std::string> pieces_of_url(Random& r) {
  std::vector<std::string> out;
  if (r.chance(20)) {
    // An invite link, the input this parser meets in the application.
    out.push_back(r.pick(schemes) == std::string("quor") ? "quor" : r.pick(schemes));
    out.push_back(r.chance(70) ? "://join/" : r.pick(after_scheme));
    for (std::size_t n = r.below(12); n > 0; --n) out.push_back(r.pick(invite_chars));
    return out;
  }
  out.push_back(r.pick(schemes));
  out.push_back(r.pick(after_scheme));
  out.push_back(r.pick(userinfo));
  out.push_back(r.pick(hosts));
  out.push_back(r.pick(ports));
  for (std::size_t n = r.below(4); n > 0; --n) out.push_back(r.pick(path_pieces));
  out.push_back(r.pick(queries));
  out.push_back(r.pick(fragments));
  return out;
}

Case make_case(Random& r) {
  Case c;
  std::vector<std::string> pieces;
  if (r.chance(25)) {
    c.base = r.pick(bases);
    pieces.push_back(r.pick(relatives));
    if (r.chance(50)) pieces.push_back(r.pick(path_pieces));
    pieces.push_back(r.pick(queries));
    pieces.push_back(r.pick(fragments));
  } else {
    pieces = pieces_of_url(r);
  }
  // Noise only between whole pieces, so every input stays valid UTF-8.
  for (std::size_t n = r.chance(40) ? r.below(3) + 1 : 0; n > 0; --n)
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(r.below(pieces.size() + 1)), r.pick(noise));
  for (const auto& piece : pieces) c.input += piece;
  return c;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quor-url-diff-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `node script < in > out`; nullopt when node cannot be started.
std::optional<int> run_node(const fs::path& in, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = "node";
  std::string script = QUOR_URL_ORACLE_JS;
  char* argv[] = {program.data(), script.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UrlDifferential, AgreesWithNodeOnGeneratedInputs) {
  constexpr std::size_t case_count = 4000;
  Random random(0x5eed0f0e11aULL);
  std::vector<Case> cases;
  for (std::size_t i = 0; i < case_count; ++i) cases.push_back(make_case(random));

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto in = dir.path() / "cases.jsonl";
  const auto out = dir.path() / "answers.jsonl";
  {
    std::ofstream file(in, std::ios::binary);
    for (const auto& c : cases)
      file << nlohmann::json::array({c.input, c.base ? nlohmann::json(*c.base) : nlohmann::json()}).dump() << '\n';
  }
  const auto exit_code = run_node(in, out);
  if (!exit_code) GTEST_SKIP() << "node is not on the PATH";
  ASSERT_EQ(*exit_code, 0) << "node_url_oracle.js failed";

  std::ifstream answers(out, std::ios::binary);
  std::string line;
  int agreed = 0, differed = 0, known = 0;
  std::map<std::string, int> per_reason;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(answers, line)) << "node gave fewer answers than cases";
    const auto node = nlohmann::json::parse(line);
    const auto ours = c.base ? parse(c.input, *c.base) : parse(c.input);
    const bool same = node.is_null() ? !ours : ours && ours->href() == node.get<std::string>();
    const auto* known_case = find_known(c);
    const auto where = nlohmann::json(c.input).dump() + " base " + (c.base ? nlohmann::json(*c.base).dump() : "null");
    if (same) {
      ++agreed;
      EXPECT_EQ(known_case, nullptr) << "listed as a known difference but agrees: " << where;
      continue;
    }
    ++differed;
    const std::string reason = known_case ? known_case->reason : explain(c, ours, node);
    if (!reason.empty()) {
      ++known;
      ++per_reason[reason];
      if (known_case) std::printf("known difference: %s (%s)\n", where.c_str(), reason.c_str());
      continue;
    }
    ADD_FAILURE() << where << ": ours " << (ours ? nlohmann::json(ours->href()).dump() : "failure") << ", node "
                  << (node.is_null() ? "failure" : node.dump());
  }
  for (const auto& [reason, count] : per_reason) std::printf("%5d  %s\n", count, reason.c_str());
  std::printf("%d passed, %d failed\n", agreed, differed);
  std::printf("(%d of the failures are listed known differences)\n", known);
}

}  // namespace
}  // namespace quor::url

// Our parser against Node's built-in URL on generated inputs: the same href, or both refuse.
// The inputs come from a seeded generator (QUOR_URL_DIFF_SEED picks another seed), so a
// difference reproduces; all of them go to one Node process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/uidna.h>

#include "url/url.hpp"
#include "url_input_generator.hpp"
#include "url_testdata.hpp"

extern char** environ;

namespace quor::url {
namespace {

namespace fs = std::filesystem;
using testing::Case;

struct Hrefs {
  std::string ours, node;
};

// A rule that the shared data holds and Node 20's URL does not, and the case of the data
// that shows the rule (`proof_input` against `proof_base` in `proof_file`; for
// toascii.json the input is a host). A class either undoes Node's difference on the two
// hrefs, or explains outright why one side refuses what the other takes.
struct NodeClass {
  const char* reason;
  const char* proof_file;  // nullptr where no case of the shared data holds the rule
  const char* proof_input;
  const char* proof_base;  // nullptr for none
  void (*undo)(const Url& ours, Hrefs& hrefs);
  bool (*explains_outcome)(const Case& c, const ParseResult& ours, const nlohmann::json& node);
  // For a UTS #46 check that Node applies only in part: ICU's error for it. A host Node takes
  // and we refuse is explained when these errors alone refuse it.
  std::uint32_t uts46_error = 0;
};

bool is_host_file(std::string_view file) { return file == "toascii.json" || file == "IdnaTestV2.json"; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct IdnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46's errors for a domain (A-labels or U-labels) with the options URLs use, less the
// hyphen and length checks URLs leave off. Asked of ICU directly, so an ASCII domain is
// checked too.
std::uint32_t uts46_errors(const std::string& domain) {
  static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UIDNA, IdnaClose>(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status));
  }();
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  uidna_nameToUnicodeUTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                          static_cast<std::int32_t>(out.size()), &info, &status);
  constexpr std::uint32_t left_off = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                     UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  return info.errors & ~left_off;
}

// The host of a special URL's href as Node writes it ("" when there is none).
std::string host_of_href(const std::string& href) {
  const auto start = href.find("://");
  if (start == std::string::npos) return "";
  auto host = href.substr(start + 3, href.find_first_of("/?#", start + 3) - start - 3);
  if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host.erase(colon);
  return host;
}

constexpr NodeClass node_classes[] = {
    {"U+005E (^) is in the path percent-encode set; Node leaves it as it is", "urltestdata.json",
     "foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", nullptr,
     [](const Url&, Hrefs& h) { replace_all(h.ours, "%5E", "^"); }, nullptr},
    {"a space at the end of an opaque path before '?' or '#' is written %20; Node keeps the space",
     "urltestdata.json", "non-special:opaque  ?hi", nullptr,
     [](const Url& url, Hrefs& h) {
       if (!url.has_opaque_path()) return;
       const auto end = h.ours.find_first_of("?#");
       if (end != std::string::npos && end >= 3 && h.ours.compare(end - 3, 3, "%20") == 0)
         h.ours.replace(end - 3, 3, " ");
     },
     nullptr},
    {"an ASCII domain is only lower-cased, \"xn--\" labels too; Node checks their Punycode", "urltestdata.json", "https://xn--/",
     nullptr, nullptr,
     [](const Case&, const ParseResult& ours, const nlohmann::json& node) {
       if (!ours || node.is_string() || !ours->is_special()) return false;
       const auto host = ours->hostname();
       return (host.starts_with("xn--") || host.find(".xn--") != std::string::npos) && uts46_errors(host) != 0;
     }},
    {"the Bidi rule holds every label of a domain with a right-to-left label; Node lets some through",
     "toascii.json", "look\u05BEout.net", nullptr, nullptr, nullptr, UIDNA_ERROR_BIDI},
    {"a joiner stands only where the joiner rules let it (after a virama, or between joining letters); Node "
     "lets some through",
     "IdnaTestV2.json", "a\u200Db", nullptr, nullptr, nullptr, UIDNA_ERROR_CONTEXTJ},
    {"an \"xn--\" label of a non-ASCII domain whose Punycode gives only ASCII is not an A-label; Node takes "
     "it (no case of the shared data holds it)",
     nullptr, nullptr, nullptr, nullptr, nullptr, UIDNA_ERROR_INVALID_ACE_LABEL},
    {"\".\" and \"..\" segments are applied wherever they stand; Node leaves some, beside a segment such as "
     "\".|\", \".C|\" or \".@\"",
     "urltestdata.json", "http://example.com/foo/./", nullptr,
     [](const Url& url, Hrefs& h) {
       // Node's href still holds a dot segment, and reading it again resolves it to ours.
       const auto path = h.node.substr(0, h.node.find_first_of("?#"));
       const bool dot_left = path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
                             path.ends_with("/.") || path.ends_with("/..");
       if (!dot_left) return;
       if (const auto again = parse(h.node); again && again->href() == url.href()) h.node = h.ours;
     },
     nullptr},
    {"a final \"..\" leaves one empty segment (\"/\"), also at the root of a non-special URL; Node leaves "
     "none there",
     "urltestdata.json", "..", "abc://x/y/z/C:/",
     [](const Url& url, Hrefs& h) {
       if (url.is_special() || url.has_opaque_path() || url.pathname() != "/") return;
       const auto end = std::min(h.ours.find('?'), h.ours.find('#'));
       const auto slash = (end == std::string::npos ? h.ours.size() : end) - 1;
       if (h.ours[slash] == '/') h.ours.erase(slash, 1);
     },
     nullptr},
    {"only a letter and ':' or '|' alone is a drive letter, which \"..\" keeps; Node keeps any first file "
     "path segment that starts so (\"u:p@h\")",
     "urltestdata.json", "//d:/..", "file:///C:/a/b",
     [](const Url& url, Hrefs& h) {
       const std::string root = "file://" + url.host() + "/";
       if (url.scheme() != "file" || !h.node.starts_with(root)) return;
       const auto end = h.node.find_first_of("/?#", root.size());
       const auto segment =
           h.node.substr(root.size(), end == std::string::npos ? std::string::npos : end - root.size());
       const bool ours_dropped_it = !h.ours.starts_with(h.node.substr(0, root.size() + segment.size()));
       if (!ours_dropped_it || segment.size() <= 2 || !std::isalpha(static_cast<unsigned char>(segment[0])) ||
           segment[1] != ':')
         return;
       h.node.erase(root.size() - 1, segment.size() + 1);
       // What follows is now the first segment, where "c|" is a drive letter written "c:".
       if (h.node.size() > root.size() + 1 && h.node[root.size() + 1] == '|' &&
           std::isalpha(static_cast<unsigned char>(h.node[root.size()])) &&
           (h.node.size() == root.size() + 2 || std::string_view("/?#").find(h.node[root.size() + 2]) !=
                                                     std::string_view::npos))
         h.node[root.size() + 1] = ':';
     },
     nullptr},
    {"against a base with an opaque path only an input starting with '#' resolves; Node resolves one that "
     "holds '#' anywhere",
     "urltestdata.json", "i", "sc:sd", nullptr,
     [](const Case& c, const ParseResult& ours, const nlohmann::json& node) {
       if (ours || !node.is_string() || !c.base) return false;
       const auto base = parse(*c.base);
       const auto first = c.input.find_first_not_of(std::string_view("\0\t\n\r \x01", 6));
       return base && base->has_opaque_path() && ours.error() == "relative URL against a base with an opaque path" &&
              (first == std::string::npos || c.input[first] != '#') && c.input.find('#') != std::string::npos;
     }},
};

// The reasons that explain the difference between our answer and Node's, "" when none does.
std::string explain(const Case& c, const ParseResult& ours, const nlohmann::json& node) {
  if (!ours && node.is_string()) {
    std::uint32_t partial_checks = 0;
    for (const auto& nc : node_classes) partial_checks |= nc.uts46_error;
    const auto found = uts46_errors(host_of_href(node.get<std::string>()));
    if (found != 0 && (found & ~partial_checks) == 0) {
      std::string reasons;
      for (const auto& nc : node_classes)
        if (nc.uts46_error & found) reasons += reasons.empty() ? nc.reason : std::string("; ") + nc.reason;
      return reasons;
    }
  }
  for (const auto& nc : node_classes)
    if (nc.explains_outcome && nc.explains_outcome(c, ours, node)) return nc.reason;
  if (!ours || !node.is_string()) return "";
  Hrefs hrefs{ours->href(), node.get<std::string>()};
  std::string reasons;
  for (const auto& nc : node_classes) {
    if (!nc.undo) continue;
    const Hrefs before = hrefs;
    nc.undo(*ours, hrefs);
    if (hrefs.ours == before.ours && hrefs.node == before.node) continue;
    reasons += reasons.empty() ? nc.reason : std::string("; ") + nc.reason;
  }
  return hrefs.ours == hrefs.node ? reasons : "";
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

std::uint64_t seed() {
  const char* chosen = std::getenv("QUOR_URL_DIFF_SEED");
  return chosen ? std::strtoull(chosen, nullptr, 0) : 0x5eed0f0e11aULL;
}

// The URL a class's case of the shared data stands for; an empty input for a class without one.
Case proof_case(const NodeClass& nc) {
  if (!nc.proof_file) return {"", std::nullopt, {}};
  if (is_host_file(nc.proof_file)) return {"https://" + std::string(nc.proof_input) + "/x", std::nullopt, {}};
  return {nc.proof_input, nc.proof_base ? std::optional<std::string>(nc.proof_base) : std::nullopt, {}};
}

std::string describe(const Case& c) {
  return nlohmann::json(c.input).dump() + " base " + (c.base ? nlohmann::json(*c.base).dump() : "null");
}

TEST(UrlDifferential, AgreesWithNodeOnGeneratedInputs) {
  constexpr std::size_t generated_count = 100'000;
  const auto chosen_seed = seed();
  testing::Random random(chosen_seed);
  std::vector<Case> cases;
  cases.reserve(generated_count + std::size(node_classes));
  for (std::size_t i = 0; i < generated_count; ++i) cases.push_back(testing::make_case(random));
  // Each class's own case goes along: where Node answers it differently, the class must say why.
  for (const auto& nc : node_classes) cases.push_back(proof_case(nc));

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
  int agreed = 0, differed = 0, explained = 0;
  std::map<std::string, int> per_reason;
  std::map<testing::HostClass, int> reached;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(std::getline(answers, line)) << "node gave fewer answers than cases";
    if (i >= generated_count) {
      const auto& nc = node_classes[i - generated_count];
      if (!nc.proof_file) continue;
      const auto node = nlohmann::json::parse(line);
      const auto ours = c.base ? parse(c.input, *c.base) : parse(c.input);
      const bool same = node.is_null() ? !ours : ours && ours->href() == node.get<std::string>();
      std::printf("shown by %s: Node %s\n", describe(c).c_str(), same ? "agrees" : "differs");
      if (!same) {
        EXPECT_EQ(explain(c, ours, node), nc.reason) << describe(c);
      }
      continue;
    }
    for (auto r : c.reaches) ++reached[r];
    const auto node = nlohmann::json::parse(line);
    const auto ours = c.base ? parse(c.input, *c.base) : parse(c.input);
    if (node.is_null() ? !ours : ours && ours->href() == node.get<std::string>()) {
      ++agreed;
      continue;
    }
    ++differed;
    const std::string reason = explain(c, ours, node);
    if (!reason.empty()) {
      ++explained;
      ++per_reason[reason];
      continue;
    }
    ADD_FAILURE() << describe(c) << ": ours " << (ours ? nlohmann::json(ours->href()).dump() : "failure")
                  << ", node " << (node.is_null() ? "failure" : node.dump());
  }
  std::printf("seed %#llx, %zu generated inputs\n", static_cast<unsigned long long>(chosen_seed), generated_count);
  for (const auto& [host_class, count] : reached)
    std::printf("%6d  inputs with %s\n", count, testing::host_class_name(host_class));
  for (const auto& [reason, count] : per_reason) std::printf("%6d  differ: %s\n", count, reason.c_str());
  std::printf("%d passed, %d failed\n", agreed, differed);
  std::printf("(%d of the failures are listed known differences)\n", explained);
}

// The case that shows each class is in the shared data, and we parse it as the data says.
TEST(UrlDifferential, EachNodeClassIsShownByTheSharedData) {
  for (const auto& nc : node_classes) {
    if (!nc.proof_file) continue;
    const auto data = testing::load_testdata(nc.proof_file);
    if (!data) GTEST_SKIP() << "no " << testing::testdata_path(nc.proof_file);
    ASSERT_TRUE(data->is_array());
    const auto found = std::find_if(data->begin(), data->end(), [&](const nlohmann::json& test) {
      return test.is_object() && test["input"] == nc.proof_input &&
             (nc.proof_base ? test["base"] == nc.proof_base : !test.contains("base") || test["base"].is_null());
    });
    ASSERT_NE(found, data->end()) << nc.proof_input << " is not in " << nc.proof_file;
    const auto c = proof_case(nc);
    const auto ours = c.base ? parse(c.input, *c.base) : parse(c.input);
    const bool host_case = is_host_file(nc.proof_file);
    if (host_case ? (*found)["output"].is_null() : found->value("failure", false)) {
      EXPECT_FALSE(ours) << c.input;
    } else {
      ASSERT_TRUE(ours) << c.input;
      if (host_case) {
        EXPECT_EQ(ours->hostname(), (*found)["output"].get<std::string>());
      } else {
        EXPECT_EQ(ours->href(), (*found)["href"].get<std::string>());
      }
    }
  }
}

}  // namespace
}  // namespace quor::url

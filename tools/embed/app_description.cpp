/*
 * Reads the application configuration JSON into an AppDescription, checking that each field is
 * present and has the right type. It stops at the first fault, with a message that names the
 * config file and the key path. read_json loads the file through read_bytes and parses it without
 * exceptions, and Reader walks dotted key paths through the parsed document. read_window and
 * read_csp check each window and each policy directive. read_app_description reads the top-level
 * fields in a fixed order, then checks the windows, the bridge flag, the plugins and the version,
 * and resolves the icon, capability and permission-set paths against the config file's folder.
 */
#include "app_description.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include "embedded/semver.hpp"

namespace quor::embed {
namespace {

using Json = nlohmann::ordered_json;
using Error = std::unexpected<std::string>;

// Walks the document by key path and names the path in every error.
class Reader {
 public:
  // Keeps only a reference, so the document must outlive the Reader.
  explicit Reader(const Json& root) : root_(root) {}

  // Descends one key at a time and extends the dotted path before each check, so the error names
  // the first missing level. For {"app","security","csp"} with no "security" key, the error is
  // missing "app.security". A parent that is not an object counts as missing.
  std::expected<const Json*, std::string> at(std::initializer_list<const char*> path) const {
    const Json* node = &root_;
    std::string where;
    for (const char* key : path) {
      where += where.empty() ? key : std::string(".") + key;
      if (!node->is_object() || !node->contains(key)) return Error("missing \"" + where + "\"");
      node = &(*node)[key];
    }
    return node;
  }

  std::expected<std::string, std::string> text(std::initializer_list<const char*> path) const {
    auto node = at(path);
    if (!node) return Error(node.error());
    if (!(*node)->is_string()) return Error(name(path) + " must be a text");
    return (*node)->get<std::string>();
  }

  // Fails on the first element that is not a string, so a partly read list is never returned; an
  // empty array gives an empty list.
  std::expected<std::vector<std::string>, std::string> texts(std::initializer_list<const char*> path) const {
    auto node = at(path);
    if (!node) return Error(node.error());
    std::vector<std::string> out;
    if (!(*node)->is_array()) return Error(name(path) + " must be a list of texts");
    for (const auto& item : **node) {
      if (!item.is_string()) return Error(name(path) + " must be a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // Builds the same quoted, dotted path as at(); it is used for type errors after the node was
  // found.
  static std::string name(std::initializer_list<const char*> path) {
    std::string where;
    for (const char* key : path) where += where.empty() ? key : std::string(".") + key;
    return "\"" + where + "\"";
  }

 private:
  const Json& root_;
};

// The window settings the file may give; every other one keeps WindowDefinition's default.
using embedded::WindowDefinition;
// Maps each accepted key to the WindowDefinition member it sets, so read_window assigns through a
// member pointer instead of using one branch per key.
const std::map<std::string, std::string WindowDefinition::*> window_texts = {
    {"label", &WindowDefinition::label}, {"url", &WindowDefinition::url}, {"title", &WindowDefinition::title}};
const std::map<std::string, double WindowDefinition::*> window_sizes = {
    {"width", &WindowDefinition::width},
    {"height", &WindowDefinition::height},
    {"minWidth", &WindowDefinition::min_width},
    {"minHeight", &WindowDefinition::min_height}};
const std::map<std::string, bool WindowDefinition::*> window_flags = {
    {"create", &WindowDefinition::create},
    {"center", &WindowDefinition::center},
    {"visible", &WindowDefinition::visible},
    {"resizable", &WindowDefinition::resizable},
    {"maximizable", &WindowDefinition::maximizable},
    {"minimizable", &WindowDefinition::minimizable},
    {"closable", &WindowDefinition::closable},
    {"decorations", &WindowDefinition::decorations},
    {"shadow", &WindowDefinition::shadow},
    {"fullscreen", &WindowDefinition::fullscreen},
    {"maximized", &WindowDefinition::maximized},
    {"transparent", &WindowDefinition::transparent},
    {"alwaysOnTop", &WindowDefinition::always_on_top}};

// Applies the keys in the order they appear, because ordered_json keeps file order, so when there
// are several faults the first one in the file is reported. A key that is in none of the three
// tables and is not backgroundColor is an error.
std::expected<WindowDefinition, std::string> read_window(const Json& doc) {
  WindowDefinition w;
  if (!doc.is_object()) return Error("a window must be an object");
  for (const auto& [key, value] : doc.items()) {
    const std::string where = "window setting \"" + key + "\"";
    if (const auto text = window_texts.find(key); text != window_texts.end()) {
      if (!value.is_string()) return Error(where + " must be a text");
      w.*(text->second) = value.get<std::string>();
    } else if (const auto size = window_sizes.find(key); size != window_sizes.end()) {
      // Any JSON number is accepted, whole or fractional, and only negatives are refused: width
      // 800.5 passes, width -1 fails.
      if (!value.is_number() || value.get<double>() < 0) return Error(where + " must be a number, not negative");
      w.*(size->second) = value.get<double>();
    } else if (const auto flag = window_flags.find(key); flag != window_flags.end()) {
      if (!value.is_boolean()) return Error(where + " must be true or false");
      w.*(flag->second) = value.get<bool>();
    } else if (key == "backgroundColor") {
      if (!value.is_array() || value.size() != 4) return Error(where + " must be [red, green, blue, alpha]");
      std::uint8_t channel[4];
      for (std::size_t i = 0; i < 4; ++i) {
        // is_number_unsigned refuses negatives and fractions, so [0, 128, 255, 255] passes, while
        // [0, 128, 256, 255] and [0, -1, 0, 0] fail.
        if (!value[i].is_number_unsigned() || value[i].get<unsigned>() > 255)
          return Error(where + " must hold four numbers 0 to 255");
        channel[i] = static_cast<std::uint8_t>(value[i].get<unsigned>());
      }
      w.background = {channel[0], channel[1], channel[2], channel[3]};
    } else {
      return Error("unknown " + where);
    }
  }
  // These checks run after all keys are read, since the label and the sizes may appear anywhere in
  // the object. They compare final values: width 800 with minWidth 1000 fails.
  if (w.label.empty()) return Error("a window needs a label");
  if (w.min_width > w.width || w.min_height > w.height)
    return Error("window \"" + w.label + "\" is smaller than its minimum size");
  return w;
}

// Keeps the directives in file order; each one needs a string name and a list of non-empty string
// sources.
std::expected<std::vector<embedded::CspDirective>, std::string> read_csp(const Json& doc) {
  if (!doc.is_array()) return Error("\"app.security.csp\" must be a list of directives");
  std::vector<embedded::CspDirective> csp;
  for (const auto& item : doc) {
    if (!item.is_object() || !item.contains("directive") || !item["directive"].is_string() ||
        !item.contains("sources") || !item["sources"].is_array())
      return Error("a policy directive needs \"directive\" and \"sources\"");
    embedded::CspDirective d{item["directive"].get<std::string>(), {}};
    for (const auto& s : item["sources"]) {
      if (!s.is_string() || s.get<std::string>().empty()) return Error("directive \"" + d.name + "\" has a bad source");
      d.sources.push_back(s.get<std::string>());
    }
    // The served policy adds script-src with the hashes itself.
    if (d.name == "script-src") return Error("the configured policy must not name script-src");
    csp.push_back(std::move(d));
  }
  return csp;
}

}  // namespace

// Reads in binary mode so no bytes are translated. An empty file gives an empty vector, and bad()
// catches a read error partway through.
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error("cannot open " + file.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Error("cannot read " + file.string());
  return bytes;
}

std::expected<nlohmann::ordered_json, std::string> read_json(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  if (!bytes) return Error(bytes.error());
  // Parses with exceptions turned off, so invalid JSON becomes a discarded value, which is
  // reported here as an error naming the file.
  auto doc = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (doc.is_discarded()) return Error(file.string() + " is not valid JSON");
  return doc;
}

std::expected<AppDescription, std::string> read_app_description(const std::filesystem::path& config_file) {
  auto doc = read_json(config_file);
  if (!doc) return Error(doc.error());
  const Reader r(*doc);
  const auto dir = config_file.parent_path();
  AppDescription app;

  // Prefixes every error from this function with the config file's path.
  auto fail = [&](const std::string& what) { return Error(config_file.string() + ": " + what); };

  // Every field is read in turn; the first fault ends the read with its text.
  std::string fault;
  // Moves a successful result into its target and returns true, or records the error in fault and
  // returns false. Chained with &&, evaluation stops at the first failure, so fault holds the
  // first error.
  auto take = [&](auto& target, auto&& result) {
    if (!result) {
      fault = result.error();
      return false;
    }
    target = std::move(*result);
    return true;
  };
  std::string window_icon, permission_sets;
  std::vector<std::string> capabilities;
  const Json* csp = nullptr;
  const Json* windows = nullptr;
  const Json* bridge = nullptr;
  const Json* plugins = nullptr;
  // The order matters: the take that sets csp runs before read_csp(*csp), as && guarantees, and a
  // missing key stops the chain before any null pointer is dereferenced.
  const bool read = take(app.product_name, r.text({"productName"})) && take(app.version_text, r.text({"version"})) &&
                    take(app.identifier, r.text({"identifier"})) &&
                    take(app.authors, r.text({"package", "authors"})) &&
                    take(app.description, r.text({"package", "description"})) &&
                    take(app.package_name, r.text({"package", "packageName"})) &&
                    take(app.frontend_dist, r.text({"build", "frontendDist"})) &&
                    take(app.bundle_icons, r.texts({"bundle", "icons"})) &&
                    take(window_icon, r.text({"bundle", "defaultWindowIcon"})) &&
                    take(capabilities, r.texts({"app", "security", "capabilities"})) &&
                    take(permission_sets, r.text({"app", "security", "permissionSets"})) &&
                    take(csp, r.at({"app", "security", "csp"})) && take(app.csp, read_csp(*csp)) &&
                    take(windows, r.at({"app", "windows"})) && take(bridge, r.at({"app", "withGlobalBridge"})) &&
                    take(plugins, r.at({"plugins"}));
  if (!read) return fail(fault);

  if (!windows->is_array()) return fail("\"app.windows\" must be a list");
  for (const auto& w : *windows) {
    embedded::WindowDefinition def;
    // Each window is checked on its own, and the first bad window ends the read.
    if (!take(def, read_window(w))) return fail(fault);
    app.windows.push_back(std::move(def));
  }
  if (!bridge->is_boolean()) return fail("\"app.withGlobalBridge\" must be true or false");
  app.with_global_bridge = bridge->get<bool>();
  if (!plugins->is_object()) return fail("\"plugins\" must be an object");
  // Plugins are copied as an object and not checked further.
  app.plugins = *plugins;

  // The parsed version is only checked and then dropped; version_text keeps the string as written.
  if (auto v = embedded::parse_semver(app.version_text); !v) return fail("version: " + v.error());
  // Relative names are joined to the config folder: with config/quor.conf.json and the icon
  // "icons/w.rgba", the path becomes config/icons/w.rgba. An absolute name replaces the folder.
  // frontend_dist and bundle_icons stay as written.
  app.default_window_icon = dir / window_icon;
  for (const auto& c : capabilities) app.capabilities.push_back(dir / c);
  app.permission_sets = dir / permission_sets;
  return app;
}

}  // namespace quor::embed

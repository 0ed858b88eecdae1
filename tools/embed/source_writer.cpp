/*
 * Generates one C++ translation unit as text: first the byte and text arrays, then the tables that
 * name them, then the configuration object and the accessor functions. Writer appends an array to
 * its buffer as soon as bytes() or texts() is called and returns the name to use for it. Callers
 * therefore collect table rows in local lists and write them only after every array they name is
 * in place. Each empty input becomes "{}" instead of a declaration, and every string goes through
 * cpp_string so any byte survives in a literal.
 */
#include "source_writer.hpp"

#include <charconv>
#include <cstdio>

namespace quor::embed {
namespace {

// Uses the shortest round-trip text from to_chars, adding ".0" when there is no point or exponent
// so the literal stays a double, e.g. 800 becomes "800.0".
std::string cpp_double(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc{} ? end : buf);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string cpp_bool(bool value) { return value ? "true" : "false"; }

class Writer {
 public:
  void line(const std::string& text) { out_ += text + "\n"; }

  // A byte array named `name`; gives what a span of it is initialised from.
  std::string bytes(const std::string& name, std::span<const std::uint8_t> data) {
    // An empty input declares nothing, because C++ has no zero-length arrays; the caller gets
    // "{}", which initialises an empty span.
    if (data.empty()) return "{}";
    out_ += "constexpr std::uint8_t " + name + "[] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Puts sixteen bytes on each line, each as two-digit hex followed by a comma, which the
      // initialiser allows after the last one.
      if (i % 16 == 0) out_ += "\n   ";
      char hex[8];
      std::snprintf(hex, sizeof hex, " 0x%02x,", data[i]);
      out_ += hex;
    }
    out_ += "\n};\n";
    return name;
  }

  // A text array named `name`; gives what a span of it is initialised from.
  std::string texts(const std::string& name, const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    out_ += "constexpr std::string_view " + name + "[] = {\n";
    for (const auto& item : items) out_ += "    " + cpp_string(item) + "sv,\n";
    out_ += "};\n";
    return name;
  }

  // Moves the buffer out, so call it once, at the end.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Quote and backslash get a backslash. Other printable ASCII passes through, except '?', which
    // goes out as an octal escape so no run of question marks appears in the literal.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += ch;
    } else {
      // Three octal digits always end the escape, whatever follows.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  return out + "\"";
}

std::string write_source(const CompiledInputs& in) {
  Writer w;
  w.line("// Written by quor_embed from config/, icons/ and ui/ at build time; not to be edited.");
  w.line("#include <cstdint>");
  w.line("#include <span>");
  w.line("#include <string_view>");
  w.line("");
  w.line("#include \"embedded/app_context.hpp\"");
  w.line("#include \"embedded/compiled_config.hpp\"");
  w.line("#include \"embedded/icons.hpp\"");
  w.line("");
  w.line("namespace quor::embedded {");
  w.line("namespace {");
  w.line("");
  w.line("using namespace std::string_view_literals;");
  w.line("");

  // The page.
  std::vector<std::string> entry_lines;
  // Array names come from the index (asset_0, asset_1, ...), so they cannot clash whatever the
  // keys are.
  for (std::size_t i = 0; i < in.assets.assets.size(); ++i) {
    const auto& asset = in.assets.assets[i];
    w.line("// " + asset.key + ": " + std::to_string(asset.stored.size()) + " bytes stored, " +
           std::to_string(asset.plain_size) + " plain");
    const auto name = w.bytes("asset_" + std::to_string(i), asset.stored);
    entry_lines.push_back("    {" + cpp_string(asset.key) + "sv, " + name + "},");
  }
  // The table is written only now, after every asset array; with no assets it is left out, and
  // embedded_asset_set passes "{}".
  if (!entry_lines.empty()) {
    w.line("constexpr AssetEntry asset_entries[] = {");
    for (const auto& l : entry_lines) w.line(l);
    w.line("};");
  }
  const auto script_hashes = w.texts("script_hashes", in.assets.script_hashes);
  std::vector<std::string> page_lines;
  for (std::size_t i = 0; i < in.assets.pages.size(); ++i) {
    const auto& page = in.assets.pages[i];
    // Each page gets its own hash array (page_0_hashes and so on), or "{}" if it has no scripts.
    const auto hashes = w.texts("page_" + std::to_string(i) + "_hashes", page.script_hashes);
    page_lines.push_back("    {" + cpp_string(page.key) + "sv, " + hashes + "},");
  }
  if (!page_lines.empty()) {
    w.line("constexpr PageHashes page_hashes[] = {");
    for (const auto& l : page_lines) w.line(l);
    w.line("};");
  }
  w.line("");

  // The pictures.
  const auto tray = w.bytes("tray_icon", in.tray_icon_png);
  const auto window_icon = w.bytes("window_icon_rgba", in.window_icon_rgba);
  w.line("");

  // The configuration.
  std::vector<std::string> directive_lines;
  for (std::size_t i = 0; i < in.app.csp.size(); ++i) {
    const auto sources = w.texts("csp_" + std::to_string(i) + "_sources", in.app.csp[i].sources);
    directive_lines.push_back("    {" + cpp_string(in.app.csp[i].name) + "sv, " + sources + "},");
  }
  if (!directive_lines.empty()) {
    w.line("constexpr compiled::Directive csp[] = {");
    for (const auto& l : directive_lines) w.line(l);
    w.line("};");
  }
  if (!in.app.windows.empty()) {
    w.line("constexpr compiled::Window windows[] = {");
    // Each window row uses designated initialisers, with sizes through cpp_double, flags through
    // cpp_bool and background channels through to_string.
    for (const auto& d : in.app.windows) {
      w.line("    {.label = " + cpp_string(d.label) + "sv, .url = " + cpp_string(d.url) + "sv, .title = " +
             cpp_string(d.title) + "sv,");
      w.line("     .width = " + cpp_double(d.width) + ", .height = " + cpp_double(d.height) +
             ", .min_width = " + cpp_double(d.min_width) + ", .min_height = " + cpp_double(d.min_height) + ",");
      w.line("     .create = " + cpp_bool(d.create) + ", .center = " + cpp_bool(d.center) +
             ", .visible = " + cpp_bool(d.visible) + ",");
      w.line("     .resizable = " + cpp_bool(d.resizable) + ", .maximizable = " + cpp_bool(d.maximizable) +
             ", .minimizable = " + cpp_bool(d.minimizable) + ", .closable = " + cpp_bool(d.closable) + ",");
      w.line("     .decorations = " + cpp_bool(d.decorations) + ", .shadow = " + cpp_bool(d.shadow) + ",");
      w.line("     .fullscreen = " + cpp_bool(d.fullscreen) + ", .maximized = " + cpp_bool(d.maximized) +
             ", .transparent = " + cpp_bool(d.transparent) + ", .always_on_top = " + cpp_bool(d.always_on_top) + ",");
      w.line("     .background = {" + std::to_string(d.background.r) + ", " + std::to_string(d.background.g) + ", " +
             std::to_string(d.background.b) + ", " + std::to_string(d.background.a) + "}},");
    }
    w.line("};");
  }
  if (!in.grant.empty()) {
    w.line("constexpr compiled::Grant grant[] = {");
    for (const auto& g : in.grant)
      w.line("    {" + cpp_string(g.command) + "sv, " + cpp_bool(g.local) + ", " + cpp_string(g.window) + "sv},");
    w.line("};");
  }
  const auto bundle_icons = w.texts("bundle_icons", in.app.bundle_icons);
  w.line("");
  w.line("constexpr compiled::Configuration the_configuration{");
  w.line("    .product_name = " + cpp_string(in.app.product_name) + "sv,");
  w.line("    .version_text = " + cpp_string(in.app.version_text) + "sv,");
  w.line("    .identifier = " + cpp_string(in.app.identifier) + "sv,");
  w.line("    .authors = " + cpp_string(in.app.authors) + "sv,");
  w.line("    .description = " + cpp_string(in.app.description) + "sv,");
  w.line("    .package_name = " + cpp_string(in.app.package_name) + "sv,");
  // A member array is referred to by name only when it was declared above; otherwise "{}" is
  // written.
  w.line("    .windows = " + std::string(in.app.windows.empty() ? "{}" : "windows") + ",");
  w.line("    .csp = " + std::string(directive_lines.empty() ? "{}" : "csp") + ",");
  w.line("    .frontend_dist = " + cpp_string(in.app.frontend_dist) + "sv,");
  w.line("    .bundle_icons = " + bundle_icons + ",");
  w.line("    .default_window_icon_rgba = " + window_icon + ",");
  // The plugin settings are stored as their compact JSON text in a single literal.
  w.line("    .plugins_json = " + cpp_string(in.app.plugins.dump()) + "sv,");
  w.line("    .with_global_bridge = " + cpp_bool(in.app.with_global_bridge) + ",");
  w.line("    .grant = " + std::string(in.grant.empty() ? "{}" : "grant") + ",");
  w.line("};");
  w.line("");
  w.line("}  // namespace");
  w.line("");
  w.line("const compiled::Configuration& compiled::configuration() { return the_configuration; }");
  w.line("");
  w.line("AssetSet embedded_asset_set() {");
  // Passes the asset table, the shared script hashes and the page table, each as "{}" when empty.
  w.line("  return {" + std::string(entry_lines.empty() ? "{}" : "asset_entries") + ", " + script_hashes + ", " +
         (page_lines.empty() ? "{}" : "page_hashes") + "};");
  w.line("}");
  w.line("");
  w.line("std::span<const std::uint8_t> tray_icon_png() { return " + tray + "; }");
  w.line("");
  w.line("}  // namespace quor::embedded");
  return w.take();
}

}  // namespace quor::embed

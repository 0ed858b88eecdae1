// The build step: turns config/, the icons and the front-end folder into one generated C++
// source of constant data, and prints what the page costs in the program.
//
//   quor_embed --config config/quor.conf.json --tray-icon icons/tray-icon.png --out embedded_data.cpp
#include <algorithm>
#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app_description.hpp"
#include "asset_packer.hpp"
#include "permission_resolver.hpp"
#include "source_writer.hpp"

namespace {

namespace fs = std::filesystem;
using quor::embed::Capability;
using quor::embed::PermissionGroup;

// The raw icon is 32 by 32 pixels at four bytes each, 4096 bytes in all, and the window icon file
// must be exactly this size.
constexpr std::size_t window_icon_bytes = 32 * 32 * 4;
// The eight-byte signature that every PNG file starts with; only this prefix of the tray icon is
// checked.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

struct Arguments {
  fs::path config, tray_icon, out;
};

// Reads flag/value pairs, and a flag given twice keeps its last value. An even argc means some
// flag has no value, so quor_embed --config a --out is refused, as is a run that leaves out any of
// the three flags.
std::expected<Arguments, std::string> parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    fs::path* target = flag == "--config" ? &args.config : flag == "--tray-icon" ? &args.tray_icon
                                         : flag == "--out"     ? &args.out
                                                               : nullptr;
    if (!target) return std::unexpected("unknown argument " + std::string(flag));
    *target = argv[i + 1];
  }
  if (argc % 2 == 0 || args.config.empty() || args.tray_icon.empty() || args.out.empty())
    return std::unexpected("usage: quor_embed --config <file> --tray-icon <png> --out <cpp>");
  return args;
}

// Reads only the .json files directly in the folder, not in subfolders, in sorted name order, so
// the file reported as defining a group twice is the same on every run.
std::expected<std::vector<PermissionGroup>, std::string> read_groups(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
  std::ranges::sort(files);

  std::vector<PermissionGroup> groups;
  for (const auto& file : files) {
    auto doc = quor::embed::read_json(file);
    if (!doc) return std::unexpected(doc.error());
    auto group = quor::embed::read_permission_group(*doc);
    if (!group) return std::unexpected(file.string() + ": " + group.error());
    if (std::ranges::find(groups, group->group, &PermissionGroup::group) != groups.end())
      return std::unexpected(file.string() + ": group \"" + group->group + "\" is defined twice");
    groups.push_back(std::move(*group));
  }
  return groups;
}

// Reads the capability files in the order the config lists them, and the first bad file stops the
// read.
std::expected<std::vector<Capability>, std::string> read_capabilities(const std::vector<fs::path>& files) {
  std::vector<Capability> capabilities;
  for (const auto& file : files) {
    auto doc = quor::embed::read_json(file);
    if (!doc) return std::unexpected(doc.error());
    auto capability = quor::embed::read_capability(*doc);
    if (!capability) return std::unexpected(file.string() + ": " + capability.error());
    capabilities.push_back(std::move(*capability));
  }
  return capabilities;
}

// Writes to a .partial file beside the target and then renames it over the target, so a failed run
// never leaves a half-written output. The inner scope closes the stream before the rename.
std::expected<void, std::string> write_text(const fs::path& file, const std::string& text) {
  const fs::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return std::unexpected("cannot write " + partial.string());
  }
  std::error_code ec;
  fs::rename(partial, file, ec);
  if (ec) return std::unexpected("cannot write " + file.string() + ": " + ec.message());
  return {};
}

void print_sizes(const quor::embed::PackedSet& set, std::size_t grant_size) {
  std::size_t stored = 0, plain = 0;
  for (const auto& asset : set.assets) {
    std::printf("quor_embed: %-14s %8zu bytes stored %8zu plain\n", asset.key.c_str(), asset.stored.size(),
                asset.plain_size);
    stored += asset.stored.size();
    plain += asset.plain_size;
  }
  // The ratio is stored size over plain size: 30000 stored of 100000 plain prints 0.300, and an
  // empty page prints 0.
  const double ratio = plain ? static_cast<double>(stored) / static_cast<double>(plain) : 0.0;
  std::printf("quor_embed: page %zu bytes stored of %zu plain (ratio %.3f), %zu script hash(es), %zu granted "
              "command(s)\n",
              stored, plain, ratio, set.script_hashes.size(), grant_size);
}

// Checks every input before writing anything: the config, both icons, the permission groups and
// capabilities with their resolved grant, and then the packed front end. The output is written
// only when all of these succeed, and the sizes are printed only after the write.
std::expected<void, std::string> run(const Arguments& args) {
  auto app = quor::embed::read_app_description(args.config);
  if (!app) return std::unexpected(app.error());

  auto window_icon = quor::embed::read_bytes(app->default_window_icon);
  if (!window_icon) return std::unexpected(window_icon.error());
  if (window_icon->size() != window_icon_bytes)
    return std::unexpected(app->default_window_icon.string() + " must hold 32 x 32 RGBA pixels (" +
                           std::to_string(window_icon_bytes) + " bytes)");
  auto tray = quor::embed::read_bytes(args.tray_icon);
  if (!tray) return std::unexpected(tray.error());
  if (!std::string_view(reinterpret_cast<const char*>(tray->data()), tray->size()).starts_with(png_signature))
    return std::unexpected(args.tray_icon.string() + " is not a PNG file");

  auto groups = read_groups(app->permission_sets);
  if (!groups) return std::unexpected(groups.error());
  auto capabilities = read_capabilities(app->capabilities);
  if (!capabilities) return std::unexpected(capabilities.error());
  auto grant = quor::embed::resolve_grant(*groups, *capabilities);
  if (!grant) return std::unexpected(grant.error());

  // frontend_dist is joined to the config file's folder here, because AppDescription keeps it as
  // written.
  const auto folder = args.config.parent_path() / app->frontend_dist;
  auto assets = quor::embed::pack_folder(folder);
  if (!assets) return std::unexpected(assets.error());
  // Every unknown path is answered with the page, so the page must be there.
  if (std::ranges::find(assets->assets, "/index.html", &quor::embed::PackedAsset::key) == assets->assets.end())
    return std::unexpected(folder.string() + " has no index.html");

  const auto source = quor::embed::write_source({*app, *grant, *assets, *window_icon, *tray});
  if (auto written = write_text(args.out, source); !written) return written;
  print_sizes(*assets, grant->size());
  return {};
}

}  // namespace

// Exits with 2 for bad arguments, 1 for any failure during the build, including exceptions thrown
// by the libraries, and 0 on success.
int main(int argc, char** argv) {
  auto args = parse_arguments(argc, argv);
  if (!args) {
    std::fprintf(stderr, "quor_embed: %s\n", args.error().c_str());
    return 2;
  }
  try {
    if (auto done = run(*args); !done) {
      std::fprintf(stderr, "quor_embed: %s\n", done.error().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quor_embed: %s\n", e.what());
    return 1;
  }
  return 0;
}

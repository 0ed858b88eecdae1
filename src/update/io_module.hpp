// The updater's network and archive work lives in a module of its own, beside the program and
// loaded at the first update check: libcurl and libarchive, with the TLS, directory and
// compression libraries they bring, would otherwise cost every start about 18 ms and 4.5 MiB
// of mappings, for work that happens a few times a day.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "update/https_fetch.hpp"

namespace quor::update {

inline constexpr const char* io_module_file = "libquor-update-io.so";
inline constexpr const char* io_entry_symbol = "quor_update_io_entry";
// Raised whenever IoEntry changes; a module of another build is refused.
inline constexpr int io_interface_version = 2;

struct IoEntry {
  int interface_version;
  std::expected<FetchAnswer, std::string> (*https_get)(const FetchRequest&);
  std::expected<void, std::string> (*unpack_archive)(std::span<const std::uint8_t>, const std::filesystem::path&,
                                                     std::uint64_t, std::uint64_t);
};

using IoEntryFunction = const IoEntry* (*)();

}  // namespace quor::update

// The program's side of the I/O module: the same two calls, made through the module, which is
// opened from the program's own directory on first use and kept for the life of the process
// (a call on another thread may be inside it at exit).
#include <dlfcn.h>

#include "update/archive_unpack.hpp"
#include "update/https_fetch.hpp"
#include "update/io_module.hpp"
#include "update/own_program.hpp"

namespace quor::update {
namespace {

struct LoadedModule {
  const IoEntry* entry = nullptr;
  std::string failure;
};

LoadedModule open_module() {
  const auto self = own_program();
  if (!self) return {nullptr, "the updater cannot find its own program"};
  const std::filesystem::path file = self->parent_path() / io_module_file;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return {nullptr, "the updater's network module did not load: " + std::string(why ? why : file.string())};
  }
  const auto entry_function = reinterpret_cast<IoEntryFunction>(dlsym(handle, io_entry_symbol));
  const IoEntry* entry = entry_function ? entry_function() : nullptr;
  if (!entry || entry->interface_version != io_interface_version) {
    dlclose(handle);
    return {nullptr, "the updater's network module at " + file.string() + " belongs to another build"};
  }
  return {entry, {}};
}

const LoadedModule& io_module() {
  static const LoadedModule loaded = open_module();
  return loaded;
}

}  // namespace

std::expected<FetchAnswer, std::string> https_get(const FetchRequest& request) {
  const LoadedModule& io = io_module();
  if (!io.entry) return std::unexpected(io.failure);
  return io.entry->https_get(request);
}

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& into, std::uint64_t max_unpacked_bytes,
                                                std::uint64_t max_entries) {
  const LoadedModule& io = io_module();
  if (!io.entry) return std::unexpected(io.failure);
  return io.entry->unpack_archive(archive, into, max_unpacked_bytes, max_entries);
}

}  // namespace quor::update

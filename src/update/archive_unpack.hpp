// Unpacks a release archive (tar, optionally gzip- or xz-compressed) into an empty directory.
// Only plain files, directories and links that stay inside are taken; an absolute path, a
// ".." part, a path through a link, a link whose target leaves the tree, a hard link, a
// device, a pipe, more bytes or more entries than the bounds refuse the whole archive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quor::update {

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& into, std::uint64_t max_unpacked_bytes,
                                                std::uint64_t max_entries);

}  // namespace quor::update

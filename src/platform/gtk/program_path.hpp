// Where the program was started from, so a restart runs the file now on disk at that path
// (an update may have replaced it) rather than the image of this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::gtk {

// argv[0] with a slash is taken against the start directory; a bare name is looked up in
// the search path as the shell did. None when the name is found nowhere.
std::optional<std::filesystem::path> resolve_program_path(std::string_view argv0, const std::filesystem::path& cwd,
                                                          std::string_view search_path);

// Replaces the process with the program and the arguments; gives the error text if that fails.
// Every descriptor but the standard three is closed on the way: the new image opens its own.
std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Marks every descriptor from `first` on close-on-exec.
void close_on_exec_from(int first);

// Children this process image did not start (those of the image before a restart, such as
// its web processes) are waited for on a thread of their own, so none stays a zombie. Gives
// how many there were.
std::size_t reap_inherited_children();

}  // namespace quor::platform::gtk

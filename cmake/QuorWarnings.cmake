# Warnings on for our own targets only; third-party headers come in as SYSTEM.
add_library(quor_warnings INTERFACE)
target_compile_options(quor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(QUOR_WERROR)
  target_compile_options(quor_warnings INTERFACE -Werror)
endif()
# GCC 12 reports maybe-uninitialized for moves of std::variant and std::function members at
# -O2 (false positives inside libstdc++); it stays on at -O0 builds, where it is reliable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quor_warnings INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()

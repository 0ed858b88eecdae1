# Warnings on for our own targets only; third-party headers come in as SYSTEM.
add_library(quor_warnings INTERFACE)
target_compile_options(quor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(QUOR_WERROR)
  target_compile_options(quor_warnings INTERFACE -Werror)
endif()

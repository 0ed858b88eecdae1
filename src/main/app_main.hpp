// The program's main function: assembles the application and hands the main thread to the
// platform's event loop.
#pragma once

#include "platform/app.hpp"

namespace quor {

// Gives the exit status: the loop's code, or 101 after printing why the application could
// not be built. A failure on the start-up thread ends the process at once with 101.
int app_main(platform::App& app);

}  // namespace quor

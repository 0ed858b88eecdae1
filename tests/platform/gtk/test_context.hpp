// A configuration record like the real one around a small test page, compressed at test
// time: index.html loads app.js and carries one inline script the policy must block.
#pragma once

#include "embedded/app_context.hpp"

namespace quor::platform::gtk::testing {

embedded::AppContext test_context();

}  // namespace quor::platform::gtk::testing

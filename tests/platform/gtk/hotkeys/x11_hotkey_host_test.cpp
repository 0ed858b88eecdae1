// Real grabs on a real X server (the test runs under Xvfb), keys pressed with xdotool.
// GoogleTest first: X11's headers define None as a macro.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include "platform/accelerator.hpp"
#include "platform/gtk/hotkeys/hotkey_host.hpp"

namespace quor::platform::gtk {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// Another client of the same server, as a second program holding keys would be.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() { XCloseDisplay(display_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // Grabs the key with exactly this modifier state; tells whether the server granted it.
  bool grab(KeySym keysym, unsigned int state) {
    granted_ = true;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      granted_ = false;
      return 0;
    });
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), state, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return granted_;
  }

 private:
  static inline bool granted_ = true;
  Display* display_;
};

class X11HotkeyHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  }

  std::unique_ptr<HotkeyHost> make_host() {
    auto host = HotkeyHost::create([this](const Shortcut& s, ShortcutState state) {
      events_.push_back(s.key + (state == ShortcutState::pressed ? " pressed" : " released"));
    });
    EXPECT_TRUE(host) << (host ? "" : host.error());
    return host ? std::move(*host) : nullptr;
  }

  static Shortcut shortcut(const char* text) { return *parse_accelerator(text); }

  std::vector<std::string> events_;
};

TEST_F(X11HotkeyHostTest, DeliversPressAndReleaseWhateverTheLockKeysShow) {
  auto host = make_host();
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->register_shortcut(shortcut("CmdOrCtrl+Shift+N")));
  const std::vector<std::string> one_press{"N pressed", "N released"};

  for (const char* lock : {"", "Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(*lock ? lock : "no lock");
    events_.clear();
    if (*lock) xdotool(std::string("key ") + lock);
    xdotool("key ctrl+shift+n");
    EXPECT_TRUE(spin_until([&] { return events_.size() >= 2; }));
    EXPECT_EQ(events_, one_press);
    if (*lock) xdotool(std::string("key ") + lock);
  }

  // Another combination of the same key is not ours.
  events_.clear();
  xdotool("key ctrl+n");
  g_usleep(100'000);
  spin_until([] { return false; }, 200ms);
  EXPECT_TRUE(events_.empty());
}

TEST_F(X11HotkeyHostTest, AHeldKeyIsOnePressAndOneRelease) {
  auto host = make_host();
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->register_shortcut(shortcut("Ctrl+Shift+J")));
  // Held past the server's repeat delay, so repeats would come if they were let through.
  xdotool("keydown ctrl+shift+j sleep 1.2 keyup j sleep 0.1 keyup ctrl+shift");
  spin_until([&] { return events_.size() >= 2; });
  spin_until([] { return false; }, 200ms);
  EXPECT_EQ(events_, (std::vector<std::string>{"J pressed", "J released"}));
}

TEST_F(X11HotkeyHostTest, AKeyHeldByAnotherProgramFailsAndLeavesNothingGrabbed) {
  OtherClient holder;
  // The other program holds only the Num Lock variant: ours grabs the others first.
  ASSERT_TRUE(holder.grab(XK_n, ControlMask | ShiftMask | Mod2Mask));

  auto host = make_host();
  ASSERT_TRUE(host);
  const auto registered = host->register_shortcut(shortcut("CmdOrCtrl+Shift+N"));
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "another program holds Ctrl+Shift+N");

  OtherClient third;
  EXPECT_TRUE(third.grab(XK_n, ControlMask | ShiftMask));
  EXPECT_TRUE(third.grab(XK_n, ControlMask | ShiftMask | LockMask));

  // The host still works for other keys.
  ASSERT_TRUE(host->register_shortcut(shortcut("Ctrl+Alt+K")));
  xdotool("key ctrl+alt+k");
  EXPECT_TRUE(spin_until([&] { return events_.size() >= 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"K pressed", "K released"}));
}

TEST_F(X11HotkeyHostTest, RefusesTheSameShortcutTwiceAndGivesItBackWhenGone) {
  {
    auto host = make_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->register_shortcut(shortcut("Super+Space")));
    EXPECT_EQ(host->register_shortcut(shortcut("Meta+Space")).error(), "Super+Space is registered already");
  }
  OtherClient next;
  EXPECT_TRUE(next.grab(XK_space, Mod4Mask));
}

TEST(X11HotkeyHostCreate, SaysWhyWithoutADisplay) {
  const char* was = std::getenv("DISPLAY");
  const std::string saved = was ? was : "";
  unsetenv("DISPLAY");
  auto none = HotkeyHost::create({});
  setenv("DISPLAY", ":4711", 1);
  auto unreachable = HotkeyHost::create({});
  if (was) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");

  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no X11 display to grab keys on (DISPLAY is not set)");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "cannot open the X11 display \":4711\"");
}

}  // namespace
}  // namespace quor::platform::gtk

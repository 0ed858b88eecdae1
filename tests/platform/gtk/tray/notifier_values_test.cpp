#include "platform/gtk/tray/notifier_values.hpp"

#include <gtest/gtest.h>

namespace quor::platform::gtk {
namespace {

TEST(Argb32NetworkOrder, PutsAlphaFirstThenRedGreenBlue) {
  const Image image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0x01}};
  const auto argb = argb32_network_order(image);
  ASSERT_TRUE(argb) << argb.error();
  EXPECT_EQ(*argb, (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x01, 0xff, 0x00, 0x80}));
}

TEST(Argb32NetworkOrder, RefusesPixelsThatDoNotFitTheSize) {
  EXPECT_EQ(argb32_network_order(Image{2, 2, std::vector<std::uint8_t>(12)}).error(),
            "the icon's pixel data (12 bytes) does not fit 2 x 2 pixels");
  EXPECT_EQ(argb32_network_order(Image{0, 0, {}}).error(), "the icon's pixel data (0 bytes) does not fit 0 x 0 pixels");
}

TEST(SplitTooltip, FirstLineIsTheTitleTheRestTheDescription) {
  const struct {
    const char* tooltip;
    TooltipParts parts;
  } cases[] = {
      {"quorvalemint", {"quorvalemint", ""}},
      {"quorvalemint \u2014 today: 3h 10m\nShipped the parser", {"quorvalemint \u2014 today: 3h 10m", "Shipped the parser"}},
      {"title\nline two\nline three", {"title", "line two\nline three"}},
      {"title\n", {"title", ""}},
      {"", {"", ""}},
      // The description is markup to the host; the title is plain.
      {"a < b & c\nfixed x < y && y > z", {"a < b & c", "fixed x &lt; y &amp;&amp; y &gt; z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooltip);
    EXPECT_EQ(split_tooltip(c.tooltip), c.parts);
  }
}

}  // namespace
}  // namespace quor::platform::gtk

// Draws the program's pictures and writes them into icons/: the status-bar glyph, the raw
// window icon and the bundle PNGs. Run by hand (the `icons` target) when the artwork changes;
// the results are committed.
//
//   quor_draw_icons <icons folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "png_writer.hpp"

namespace {

struct Point {
  double x, y;
};

// Signed distance to a shape in the 32-unit design square: negative inside.
using Shape = std::function<double(Point)>;

double length(double x, double y) { return std::sqrt(x * x + y * y); }

Shape circle(Point c, double r) {
  return [=](Point p) { return length(p.x - c.x, p.y - c.y) - r; };
}

// First-order distance to an ellipse; close enough for strokes a pixel or two wide.
Shape ellipse(Point c, double rx, double ry) {
  return [=](Point p) {
    const double u = (p.x - c.x) / rx, v = (p.y - c.y) / ry;
    const double f = length(u, v);
    if (f == 0) return -std::min(rx, ry);
    const double gx = u / rx / f, gy = v / ry / f;
    return (f - 1) / length(gx, gy);
  };
}

Shape rounded_rect(Point c, double half_w, double half_h, double radius) {
  return [=](Point p) {
    const double qx = std::abs(p.x - c.x) - half_w + radius;
    const double qy = std::abs(p.y - c.y) - half_h + radius;
    return length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
  };
}

// The almond of an eye: the lens where two equal circles overlap.
Shape almond(Point c, double half_w, double half_h) {
  const double r = (half_w * half_w + half_h * half_h) / (2 * half_h);
  const double k = r - half_h;
  auto upper = circle({c.x, c.y + k}, r);
  auto lower = circle({c.x, c.y - k}, r);
  return [=](Point p) { return std::max(upper(p), lower(p)); };
}

Shape stroke(Shape s, double width) {
  return [=](Point p) { return std::abs(s(p)) - width / 2; };
}

struct Rgb {
  double r, g, b;
};

struct Layer {
  Shape shape;
  Rgb colour;
  double opacity;
};

// Renders the layers bottom to top with n x n samples per pixel, composited "over".
std::vector<std::uint8_t> render(const std::vector<Layer>& layers, int size, int samples) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  const double scale = 32.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied
      for (const auto& layer : layers) {
        int hits = 0;
        for (int sy = 0; sy < samples; ++sy)
          for (int sx = 0; sx < samples; ++sx) {
            const Point p{(x + (sx + 0.5) / samples) * scale, (y + (sy + 0.5) / samples) * scale};
            if (layer.shape(p) <= 0) ++hits;
          }
        const double cover = layer.opacity * hits / (samples * samples);
        r = layer.colour.r * cover + r * (1 - cover);
        g = layer.colour.g * cover + g * (1 - cover);
        b = layer.colour.b * cover + b * (1 - cover);
        a = cover + a * (1 - cover);
      }
      auto* px = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      auto channel = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      const double un = a > 0 ? 1 / a : 0;
      px[0] = channel(r * un);
      px[1] = channel(g * un);
      px[2] = channel(b * un);
      px[3] = channel(a);
    }
  }
  return rgba;
}

constexpr Rgb white{1, 1, 1};
constexpr Rgb amber{245 / 255.0, 166 / 255.0, 35 / 255.0};
constexpr Rgb dark{22 / 255.0, 17 / 255.0, 11 / 255.0};

// The status-bar glyph: white strokes only, so every pixel is white and only its opacity varies.
std::vector<Layer> tray_glyph() {
  const Point centre{14.5, 16};
  return {
      {stroke(ellipse(centre, 12, 9.5), 2.0), white, 0.95},
      {rounded_rect({28.9, 16}, 1.6, 3.2, 1.2), white, 0.7},
      {stroke(almond(centre, 8, 4.6), 1.5), white, 0.85},
      {circle(centre, 2.4), white, 1.0},
  };
}

// The application icon: an amber eye on a dark rounded square.
std::vector<Layer> app_icon() {
  const Point centre{16, 16};
  return {
      {rounded_rect(centre, 15.5, 15.5, 7), dark, 1.0},
      {stroke(almond(centre, 11.5, 6.8), 2.2), amber, 1.0},
      {circle(centre, 4.3), amber, 1.0},
      {circle(centre, 1.8), dark, 1.0},
  };
}

// Transparent pixels of the glyph keep the white colour so the picture is white throughout.
void whiten(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quor_draw_icons <icons folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    auto tray = render(tray_glyph(), 32, 8);
    whiten(tray);
    const auto tray_png = quor::icons::encode_png(tray, 32, 32);
    quor::icons::write_file(dir + "/tray-icon.png", tray_png);

    const auto window_rgba = render(app_icon(), 32, 8);
    quor::icons::write_file(dir + "/window-icon-32x32.rgba", window_rgba);
    quor::icons::write_file(dir + "/32x32.png", quor::icons::encode_png(window_rgba, 32, 32));
    quor::icons::write_file(dir + "/128x128.png", quor::icons::encode_png(render(app_icon(), 128, 4), 128, 128));
    quor::icons::write_file(dir + "/128x128@2x.png", quor::icons::encode_png(render(app_icon(), 256, 4), 256, 256));

    std::printf("tray-icon.png: %zu bytes\nwindow-icon-32x32.rgba: %zu bytes\n", tray_png.size(),
                window_rgba.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quor_draw_icons: %s\n", e.what());
    return 1;
  }
  return 0;
}

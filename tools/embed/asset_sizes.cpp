// Prints what the compiled-in page costs: stored and plain bytes per entry, the ratio, and
// how long one get (a fresh decompression, as every request does) takes.
//
//   ninja asset_sizes
#include <chrono>
#include <cstdio>
#include <string>

#include "embedded/app_context.hpp"

int main() {
  using Clock = std::chrono::steady_clock;
  constexpr int rounds = 200;
  const quor::embedded::AssetProvider provider(quor::embedded::embedded_asset_set());
  std::size_t stored = 0, plain = 0;
  for (const auto& entry : provider.list()) {
    const auto bytes = provider.get(entry.key);
    const std::size_t size = bytes ? bytes->size() : 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) (void)provider.get(entry.key);
    const std::chrono::duration<double, std::micro> each = (Clock::now() - start) / rounds;
    std::printf("%-14s %8zu stored %8zu plain  get %8.1f us\n", std::string(entry.key).c_str(), entry.stored.size(),
                size, each.count());
    stored += entry.stored.size();
    plain += size;
  }
  std::printf("total          %8zu stored %8zu plain  ratio %.3f\n", stored, plain,
              plain ? static_cast<double>(stored) / static_cast<double>(plain) : 0.0);
  return 0;
}

#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace quor::update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t legacy_sig_size = 2 + 8 + 64;

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (::sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines without their ending; a final line feed ends the last line rather than starting one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string decoded;
  if (!text.starts_with(untrusted_prefix)) {
    auto bytes = from_base64(text);
    if (!bytes) return std::unexpected("the public key is not base64");
    decoded.assign(bytes->begin(), bytes->end());
    text = decoded;
  }
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
    return std::unexpected("the public key is not a comment line and a key line");
  const auto key = from_base64(lines[1]);
  if (!key || key->size() != 2 + 8 + 32 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected("the public key line is not an Ed25519 minisign key");
  PublicKey out;
  std::memcpy(out.key_id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string out;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<std::string, std::string> verify_signature(std::span<const std::uint8_t> data,
                                                         std::string_view signature_file, const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected("the signature library cannot start");
  const auto lines = split_lines(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return std::unexpected("the signature is not in the minisign format");
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  if (!sig || sig->size() != legacy_sig_size) return std::unexpected("the signature line is damaged");
  if (!global || global->size() != crypto_sign_BYTES) return std::unexpected("the trusted comment's signature is damaged");

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
    return std::unexpected("the signature is of an unknown kind");
  std::array<std::uint8_t, 8> key_id{};
  std::memcpy(key_id.data(), sig->data() + 2, 8);
  if (key_id != key.key_id)
    return std::unexpected(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                       key_id_text(key_id), key_id_text(key.key_id)));

  const std::uint8_t* signature = sig->data() + 10;
  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    ::crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = ::crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    verified = ::crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected("the signature does not match the archive");

  const std::string_view trusted = lines[2].substr(trusted_prefix.size());
  std::vector<std::uint8_t> covered(signature, signature + crypto_sign_BYTES);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (::crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) != 0)
    return std::unexpected("the trusted comment does not match its signature");
  return std::string(trusted);
}

}  // namespace quor::update

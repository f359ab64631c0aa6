// minisign public keys and signatures, and the verification of a download against them:
// Ed25519 over the BLAKE2b-512 hash of the file ("ED") or over the file itself ("Ed"), then the
// global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The two-line text of a public key file.
std::expected<MinisignPublicKey, std::string> parse_public_key_text(std::string_view text);
// The four-line text of a signature file.
std::expected<MinisignSignature, std::string> parse_signature_text(std::string_view text);

// Both decode the base64 forms the updater configuration and the manifest carry.
std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64_text);
std::expected<MinisignSignature, std::string> decode_signature(std::string_view base64_text);

using Blake2b512 = std::array<std::uint8_t, 64>;

// What a signature is checked against: the bytes, and their BLAKE2b-512 hash when it is already
// known (a download hashes as it arrives), so that an "ED" signature never reads the bytes.
struct SignedData {
  std::span<const std::uint8_t> bytes;
  std::optional<Blake2b512> blake2b;
};

// BLAKE2b-512 over data that arrives in pieces.
class StreamingBlake2b {
 public:
  StreamingBlake2b();
  void update(std::span<const std::uint8_t> piece);
  Blake2b512 finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

// Checks `data` against the signature; on success answers the trusted comment.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        const SignedData& data);

// The remainder of the trusted comment's first tab-separated field that begins "version:" (a
// whole field: "note: version:1" names no version).
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The signed version (if any) must be the one the endpoint announced.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view announced_version,
                                                      bool require_signed_version);

// All of the above for one download: key and signature in base64, then the checks.
std::expected<void, std::string> verify_update(std::string_view public_key_base64,
                                               std::string_view signature_base64,
                                               const SignedData& data,
                                               std::string_view announced_version,
                                               bool require_signed_version);

}  // namespace updater

/*
 * Decodes minisign keys and signatures and decides whether a download is accepted under them.
 * verify_update runs the whole path: outer base64 to text, text to fixed-size structs, the two
 * Ed25519 checks, then the version comparison. The order matters because the version is read from
 * the trusted comment, which verify_minisign hands over only once it is verified. A failing step
 * returns an error text and ends the path. StreamingBlake2b computes the hash that an "ED"
 * signature covers.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "updater/semver.h"

namespace updater {
namespace {

const std::string invalid_encoding = "Invalid encoding in minisign data";

// Strict standard base64 (padding required, no whitespace).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Rounds down to whole groups of four and adds one spare group: 100 characters give room for 78
  // bytes, of which a signature line fills 74. The vector is then trimmed to what was written.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium accepts text that stops being base64 partway and only
  // reports where it stopped. The comparison with the end of the text is what rejects trailing
  // characters, a newline included.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Splits into lines (LF or CRLF); a final newline does not make an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, so the caller's buffer must outlive them. Empty input gives no
  // lines, while an inner empty line is kept and counts towards the line totals the parsers
  // demand.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key_text(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:"))
    return std::unexpected(invalid_encoding);
  auto bytes = base64_decode(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id from offset 2 and 32 of key from offset 10. The size
  // test comes first, so the indexing and the copies below stay in range.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(invalid_encoding);
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature_text(std::string_view text) {
  auto lines = lines_of(text);
  // The trailing space is part of the prefix, so the stored comment starts right after it. The
  // global signature covers those exact bytes, and one extra or missing space would make it fail.
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], trusted_prefix))
    return std::unexpected(invalid_encoding);
  auto bytes = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 + 8 + 64. The algorithm bytes are copied as they come, since verify_minisign is
  // where an unknown pair is refused.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64)
    return std::unexpected(invalid_encoding);
  MinisignSignature signature;
  std::copy_n(bytes->begin(), 2, signature.algorithm.begin());
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return std::unexpected(invalid_encoding);
  return parse_public_key_text(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

std::expected<MinisignSignature, std::string> decode_signature(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text)
    return std::unexpected(std::string(
        "The signature could not be decoded as base64: it must be the content of the release's "
        "signature file, given as text (not a path or an address)"));
  return parse_signature_text(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

// The header reserves plain bytes for the state and so needs no sodium.h. This stops the build if
// the state of the libsodium in use would not fit in them.
static_assert(sizeof(crypto_generichash_state) <= 384);

StreamingBlake2b::StreamingBlake2b() {
  if (sodium_init() < 0) return;
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void StreamingBlake2b::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            piece.data(), piece.size());
}

Blake2b512 StreamingBlake2b::finish() {
  Blake2b512 hash{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), hash.data(),
                           hash.size());
  return hash;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        const SignedData& data) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
  if (signature.key_id != key.key_id)
    return std::unexpected(
        std::string("The signature was created with a different key than the one provided"));
  const bool prehashed = signature.algorithm[0] == 'E' && signature.algorithm[1] == 'D';
  const bool legacy = signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("Unexpected signature algorithm"));

  const std::string failed = "The signature verification failed";
  int verified = -1;
  if (prehashed) {
    Blake2b512 hash{};
    if (data.blake2b) {
      // A ready hash is taken as given and bytes is not read, so the caller must have computed it
      // over the same download.
      hash = *data.blake2b;
    } else {
      StreamingBlake2b hasher;
      hasher.update(data.bytes);
      hash = hasher.finish();
    }
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                           key.key.data());
  } else {
    // The legacy form signs the file itself, so bytes must hold the whole file here even when a
    // hash was supplied.
    verified = crypto_sign_verify_detached(signature.signature.data(), data.bytes.data(),
                                           data.bytes.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected(failed);

  // The global signature binds the trusted comment to the signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  // The message is the 64 signature bytes followed directly by the comment: "version:1.2.0" has 13
  // characters, which makes 77 bytes.
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return std::unexpected(failed);
  return signature.trusted_comment;
}

// For "timestamp:1", a tab and "version:1.2.0", the first pass finds the tab at 11 and drops 12
// characters, and the second returns "1.2.0". A bare "version:" field gives an empty string, which
// is not the same as no version.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (true) {
    auto tab = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, tab);
    if (starts_with(field, "version:")) return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view announced_version,
                                                      bool require_signed_version) {
  auto signed_for = signed_version(trusted_comment);
  if (!signed_for) {
    if (!require_signed_version) return {};
    return std::unexpected(std::string(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`."));
  }
  auto signed_semver = parse_semver(strip_leading_v(*signed_for));
  auto announced_semver = parse_semver(strip_leading_v(announced_version));
  // If both parse, the parts are compared, so v1.2.0 matches 1.2.0, while 0.2.3+2 does not match
  // 0.2.3 because build metadata counts. If either does not parse, the two texts must be
  // identical, a leading v included.
  bool same = signed_semver && announced_semver ? *signed_semver == *announced_semver
                                                : *signed_for == announced_version;
  if (same) return {};
  return std::unexpected("The update was signed for version " + *signed_for +
                         " but the update endpoint announced version " +
                         std::string(announced_version) +
                         ". The endpoint response may have been tampered with to force "
                         "installing a different release.");
}

std::expected<void, std::string> verify_update(std::string_view public_key_base64,
                                               std::string_view signature_base64,
                                               const SignedData& data,
                                               std::string_view announced_version,
                                               bool require_signed_version) {
  auto key = decode_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  auto trusted_comment = verify_minisign(*key, *signature, data);
  if (!trusted_comment) return std::unexpected(trusted_comment.error());
  return check_signed_version(*trusted_comment, announced_version, require_signed_version);
}

}  // namespace updater

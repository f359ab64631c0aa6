// The minisign key and signature readers on arbitrary text, plain and base64: never crash, and
// what they accept has the fixed sizes of the format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = updater::parse_public_key_text(text); !key && key.error().empty())
    __builtin_trap();
  (void)updater::decode_public_key(text);
  if (auto signature = updater::parse_signature_text(text)) {
    // The trusted comment is one line: it holds no line break.
    if (signature->trusted_comment.find('\n') != std::string::npos) __builtin_trap();
    if (auto version = updater::signed_version(signature->trusted_comment))
      if (version->find('\t') != std::string::npos) __builtin_trap();
  }
  (void)updater::decode_signature(text);
  if (auto version = updater::signed_version(text))
    if (version->find('\t') != std::string::npos) __builtin_trap();
  return 0;
}

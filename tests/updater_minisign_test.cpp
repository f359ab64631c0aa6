// minisign verification against signatures made by the real minisign tool with the test key.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_files.h"
#include "updater/minisign.h"

namespace {

namespace fs = std::filesystem;
using test_files::base64;
using test_files::read_file;
using test_files::write_file;

// Opens no file: it turns the base64 text from `sign` back into the text of the signature file, so
// that a test can edit it and encode it again. The decoded bytes are not null-terminated, hence
// the explicit size.
std::string read_file_text(const std::string& base64_text) {
  gsize size = 0;
  g_autofree guchar* raw = g_base64_decode(base64_text.c_str(), &size);
  return std::string(reinterpret_cast<const char*>(raw), size);
}

// The span borrows the text and copies nothing, so the text must outlive its use. A temporary such
// as `content.substr(0, 5)` lives until the end of the full expression, which is enough for a
// direct call argument.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Signs with the real tool in a folder of its own and checks the result with
// `updater::verify_update`, so both sides have to agree on the file format.
class UpdaterMinisign : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-minisign-XXXXXX", nullptr);
    directory_ = made;
    // The verifier takes the key as base64 of the whole key file, comment line included, and not
    // just the key line inside it.
    public_key_ = base64(read_file(VELTO_TEST_PUBLIC_KEY));
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The base64 signature text minisign writes for `content` (legacy: "Ed" instead of "ED").
  std::string sign(std::string_view content, std::string_view trusted_comment,
                   const std::string& secret_key = VELTO_TEST_SECRET_KEY, bool legacy = false) {
    auto file = directory_ / "release.AppImage";
    write_file(file, content);
    // Both paths are the same on every call, so a later signature replaces the earlier file. The
    // returned text is a copy, which lets a test hold several signatures at once.
    auto signature = directory_ / "release.AppImage.minisig";
    // The arguments go to the program without a shell, so tabs in the trusted comment arrive
    // unchanged; they are what separates its fields.
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       secret_key,
                                     "-m",       file.string(),
                                     "-x",       signature.string(),
                                     "-t",       std::string(trusted_comment)};
    if (legacy) argv.push_back("-l");
    // These pointers refer to the strings in `argv`, which must not change from here until the
    // program has run. The null pointer marks the end of the list.
    std::vector<char*> args;
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    int status = 0;
    g_autoptr(GError) error = nullptr;
    // Success here only means that the program was started and waited for. The message is
    // evaluated only on failure, when `error` is set.
    EXPECT_TRUE(g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, &error))
        << error->message;
    // The exit status is a separate check: minisign can start properly and still fail, for example
    // on an unreadable key.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "minisign failed";
    return base64(read_file(signature));
  }

  // A second key pair, made by minisign for this test.
  std::string other_secret_key() {
    // `-W` makes a key without a password, so no prompt can block the test. The pair stays in the
    // test's folder until `TearDown` removes it.
    auto secret = directory_ / "other.key";
    auto pub = directory_ / "other.pub";
    auto command =
        "minisign -G -W -p '" + pub.string() + "' -s '" + secret.string() + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return secret.string();
  }

  // The default announced version is the one most signatures here carry, so a test that gives none
  // is about the signature itself. `std::nullopt` means that no ready hash is supplied and the
  // content has to be hashed or checked directly.
  std::expected<void, std::string> verify(std::string_view content, const std::string& signature,
                                          std::string_view announced = "0.2.5",
                                          bool require_version = false) {
    return updater::verify_update(public_key_, signature, {bytes_of(content), std::nullopt},
                                  announced, require_version);
  }

  fs::path directory_;
  std::string public_key_;
};

// The literal is split after the escape because `E` is a hex digit and would otherwise be read as
// part of it. The length 16 is one byte plus the 15 characters of `ELF new program`.
const std::string content = std::string(
    "\x7f"
    "ELF new program",
    16);

TEST_F(UpdaterMinisign, AcceptsPrehashedAndLegacySignatures) {
  EXPECT_TRUE(verify(content, sign(content, "timestamp:1\tversion:0.2.5")));
  EXPECT_TRUE(verify(content, sign(content, "timestamp:1\tversion:0.2.5", VELTO_TEST_SECRET_KEY,
                                   /*legacy=*/true)));
  // Empty content is valid input as long as it was signed as such.
  EXPECT_TRUE(verify("", sign("", "version:0.2.5")));
}

TEST_F(UpdaterMinisign, RejectsChangedBytesAndOtherKeys) {
  auto signature = sign(content, "version:0.2.5");
  auto changed = content;
  // Flipping one bit of the last byte keeps the length the same; the longer content below covers a
  // changed length.
  changed.back() ^= 1;
  auto result = verify(changed, signature);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The signature verification failed");
  EXPECT_FALSE(verify(content + "x", signature));

  // The signature is valid for its own key, so only the key differs. That gets its own message,
  // which tells a wrong key apart from damaged content.
  auto other = sign(content, "version:0.2.5", other_secret_key());
  result = verify(content, other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The signature was created with a different key than the one provided");
}

// The content and its signature stay intact and only the comment is edited, so the global
// signature is what has to catch the change.
TEST_F(UpdaterMinisign, TheTrustedCommentIsBoundByTheGlobalSignature) {
  auto file = read_file_text(sign(content, "timestamp:1\tversion:0.2.5"));
  auto at = file.find("version:0.2.5");
  ASSERT_NE(at, std::string::npos);
  // The 13 characters of `version:0.2.5` are replaced by as many, leaving the rest of the file in
  // place.
  file.replace(at, 13, "version:0.2.6");
  // The announced version matches the edited comment. A comparison of versions would pass, so the
  // refusal can only come from the signature.
  auto result = verify(content, base64(file), "0.2.6");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The signature verification failed");
}

// The signature itself is valid in each case, so every refusal here comes from comparing the
// signed version with the announced one.
TEST_F(UpdaterMinisign, SignedVersionMustMatchTheAnnouncedOne) {
  auto signature = sign(content, "timestamp:1766311200\tversion:0.2.5");
  auto result = verify(content, signature, "0.2.6");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The update was signed for version 0.2.5 but the update endpoint announced version "
            "0.2.6. The endpoint response may have been tampered with to force installing a "
            "different release.");
  // Semantic versions compare by value, v included, build metadata counting.
  EXPECT_TRUE(verify(content, sign(content, "version:v0.2.5"), "0.2.5"));
  // `0.2.5+1` and `0.2.5` differ only in build metadata, and that is enough to refuse.
  EXPECT_FALSE(verify(content, sign(content, "version:0.2.5+1"), "0.2.5"));
  // Texts that are not versions must be equal byte for byte.
  EXPECT_TRUE(verify(content, sign(content, "version:nightly"), "nightly"));
  // Neither text is a version, so the comparison falls back to the plain text, where a capital
  // letter counts.
  EXPECT_FALSE(verify(content, sign(content, "version:nightly"), "Nightly"));
  // The first version field counts.
  EXPECT_FALSE(verify(content, sign(content, "version:0.2.4\tversion:0.2.5"), "0.2.5"));
}

TEST_F(UpdaterMinisign, LargeInputsAndKnownHashesVerifyLikeTheBytes) {
  // Three MiB of one letter with a single odd byte, enough to need more than one read if the
  // content is taken in pieces.
  std::string large(3u << 20, 'x');
  large[12345] = 'y';
  for (bool legacy : {false, true}) {
    auto signature = sign(large, "version:0.2.5", VELTO_TEST_SECRET_KEY, legacy);
    EXPECT_TRUE(verify(large, signature)) << legacy;
    auto changed = large;
    // The changed byte lies just past 2 MiB, so a check that covered only the beginning of the
    // content would miss it.
    changed[(2u << 20) + 7] ^= 1;
    auto refused = verify(changed, signature);
    ASSERT_FALSE(refused) << legacy;
    EXPECT_EQ(refused.error(), "The signature verification failed");
  }
  // A hash handed in decides for an "ED" signature: the bytes are not read again.
  auto signature = sign(content, "version:0.2.5");
  // The content is fed as 5 and then 11 bytes. Where it is cut must not affect the hash, since a
  // download arrives in arbitrary pieces. `finish` comes after the last piece.
  updater::StreamingBlake2b hasher;
  hasher.update(bytes_of(content.substr(0, 5)));
  hasher.update(bytes_of(content.substr(5)));
  auto hash = hasher.finish();
  EXPECT_TRUE(updater::verify_update(public_key_, signature, {{}, hash}, "0.2.5", true));
  // One flipped bit in the hash is paired with the correct bytes below. The refusal shows that the
  // supplied hash is used even when the content would have verified.
  hash[0] ^= 1;
  EXPECT_FALSE(
      updater::verify_update(public_key_, signature, {bytes_of(content), hash}, "0.2.5", true));
}

// A signature without a version says nothing about the announced one, so it passes by default and
// is refused only when `require_version` is set.
TEST_F(UpdaterMinisign, NoVersionFieldPassesUnlessRequired) {
  auto signature = sign(content, "timestamp:1766311200\tfile:velto.AppImage");
  EXPECT_TRUE(verify(content, signature, "0.2.6"));
  auto result = verify(content, signature, "0.2.6", /*require_version=*/true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
  // A version inside another field is no version field: plain "minisign -S" comments and
  // free-text notes cannot stand in for the signed version.
  for (auto comment : {"note: version:0.2.6", "timestamp:1766311200\tfile:velto\thashed",
                       "timestamp:1 version:0.2.6"}) {
    // Each comment is properly signed, so the refusal is about the missing field. In `timestamp:1
    // version:0.2.6` a space stands where a tab would have to start a new field.
    auto without = verify(content, sign(content, comment), "0.2.6", true);
    ASSERT_FALSE(without) << comment;
    EXPECT_EQ(without.error().rfind("The update signature does not specify the version", 0), 0u)
        << comment;
  }
}

TEST_F(UpdaterMinisign, MalformedTexts) {
  auto signature_file = read_file_text(sign(content, "version:0.2.5"));
  auto lines = signature_file;
  // Searching backwards from the last but one character skips the final newline and finds the one
  // ending the line before. Everything up to it is kept: `a\nb\n` would become `a\n`. This drops
  // the last line, the global signature.
  auto without_global = lines.substr(0, lines.rfind('\n', lines.size() - 2) + 1);
  struct Case {
    std::string key;
    std::string signature;
    std::string error;
  };
  auto good_signature = base64(signature_file);
  // The cases break different layers: the signature's outer base64, a signature line that is too
  // short, a missing global signature, the key's outer base64, and a key line that is too short.
  // Only the first has a message of its own.
  const Case cases[] = {
      {public_key_, "not base64!", "The signature could not be decoded as base64"},
      {public_key_, base64("untrusted comment: x\nAAAA\n"), "Invalid encoding in minisign data"},
      {public_key_, base64(without_global), "Invalid encoding in minisign data"},
      {"%%%", good_signature, "Invalid encoding in minisign data"},
      {base64("untrusted comment: k\nRWQ=\n"), good_signature, "Invalid encoding in minisign data"},
  };
  for (auto& [key, signature, error] : cases) {
    auto result =
        updater::verify_update(key, signature, {bytes_of(content), std::nullopt}, "0.2.5", false);
    ASSERT_FALSE(result) << signature;
    // Only the beginning is compared, so an error may carry further detail after the expected
    // text.
    EXPECT_EQ(result.error().substr(0, error.size()), error);
  }
}

TEST_F(UpdaterMinisign, UnknownAlgorithm) {
  auto file = read_file_text(sign(content, "version:0.2.5"));
  // The signature is on the second line of the file, between the first and second newline.
  auto start = file.find('\n') + 1;
  auto end = file.find('\n', start);
  gsize size = 0;
  g_autofree guchar* raw = g_base64_decode(file.substr(start, end - start).c_str(), &size);
  // Two algorithm letters, an eight-byte key id and a 64-byte Ed25519 signature make 74 bytes. The
  // check also guarantees that `raw[1]` exists.
  ASSERT_EQ(size, 74u);
  // Changes the second algorithm letter, so the pair is neither `Ed` nor `ED`, while key id and
  // signature bytes stay as they were.
  raw[1] = 'X';
  g_autofree char* line = g_base64_encode(raw, size);
  file.replace(start, end - start, line);
  auto result = verify(content, base64(file));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unexpected signature algorithm");
}

// Fields are separated by tabs, and one counts only if it begins with `version:`. A field with
// nothing after the colon gives an empty text, which is different from having no field. Other
// fields before or after it do not matter, as in `note\tversion:0.3.0\tx`.
TEST(UpdaterMinisignFields, SignedVersionField) {
  EXPECT_EQ(updater::signed_version("timestamp:1\tversion:0.3.0"), "0.3.0");
  EXPECT_EQ(updater::signed_version("version:"), "");
  EXPECT_EQ(updater::signed_version("timestamp:1 version:0.3.0"), std::nullopt);
  EXPECT_EQ(updater::signed_version(""), std::nullopt);
  EXPECT_EQ(updater::signed_version("note: version:0.3.0"), std::nullopt);
  EXPECT_EQ(updater::signed_version("note\tversion:0.3.0\tx"), "0.3.0");
}

}  // namespace

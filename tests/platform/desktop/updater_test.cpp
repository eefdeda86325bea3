/*
 * Tests the desktop updater's pure functions and its file replacement: minisign signature and
 * public-key parsing, signature and release verification, semantic version parsing and ordering,
 * update manifest parsing, and installing a new executable over an old one. The helpers turn the
 * two shared test keys into parsed keys, collapse the parse-then-verify path into a single result
 * string, and corrupt one line of a signature text at a time. The install tests work in a fresh
 * temporary directory per test and check what is left in it afterwards.
 */
#include "platform/desktop/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/minisign.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/test_app.hpp"

namespace fs = std::filesystem;
using namespace qm::desktop::updater;

namespace {

// Two distinct keys from the shared test set; signatures made with other_key stand for packages
// signed by someone else.
const qm::test::MinisignKey& project_key() { return qm::test::shared_key(0); }
const qm::test::MinisignKey& other_key() { return qm::test::shared_key(1); }

// Goes through the setting form, the base64 of the whole public-key file, so every verifying test
// also exercises parse_public_key_setting.
PublicKey key_of(const qm::test::MinisignKey& k) {
  auto key = parse_public_key_setting(k.public_key_setting());
  EXPECT_TRUE(key) << key.error();
  return *key;
}

// Folds both stages into one string: the parse error if the text is refused, else the verify
// error, else "ok", always against the project key.
std::string verify_text(std::string_view signature_text, std::string_view data) {
  auto sig = parse_signature(signature_text);
  if (!sig) return sig.error();
  auto ok = verify(key_of(project_key()), *sig, data);
  return ok ? "ok" : ok.error();
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  // Splitting stops once start reaches the end, so a trailing newline adds no empty line; e.g.
  // "a\nb\n" gives {"a","b"}, and replacing index 1 with "c" yields "a\nc\n". lines.at throws when
  // index is past the last line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // On the last line without a newline, find gives npos; substr clamps the length and start
    // jumps to the end, ending the loop.
    start = end == std::string::npos ? text.size() : end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(UpdaterSignature, MinisignSignaturesOfBothFormsVerify) {
  // The literal is split because "\x7fELF" would read E and F as further hex digits; the explicit
  // length 12 (1+3+1+6+1) keeps the embedded NUL and the bytes after it.
  const std::string package = std::string(
      "\x7f"
      "ELF\0binary\xff",
      12);
  for (bool legacy : {false, true}) {
    auto text = project_key().sign(package, "timestamp:1765000000 file:quivermantle", legacy);
    auto sig = parse_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->algorithm, legacy ? Signature::Algorithm::Legacy : Signature::Algorithm::Prehashed);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1765000000 file:quivermantle");
    EXPECT_EQ(verify_text(text, package), "ok") << "legacy=" << legacy;
    // Windows line endings in the signature text change nothing.
    std::string crlf;
    // Every "\n" becomes "\r\n", so each line of the signature carries a trailing carriage return
    // that the parser must tolerate.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(verify_text(crlf, package), "ok");
  }
}

TEST(UpdaterSignature, RefusesTamperedDataKeysAndComments) {
  const std::string package = "the new program";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto text = project_key().sign(package, "timestamp:1 file:pkg", legacy);
    // One extra byte and a ten-byte prefix of the data both fail the main signature check.
    EXPECT_EQ(verify_text(text, "the new program!"), "Signature verification failed");
    EXPECT_EQ(verify_text(text, package.substr(0, 10)), "Signature verification failed");
    EXPECT_EQ(verify_text(with_line(text, 2, "trusted comment: timestamp:2 file:pkg"), package),
              "Trusted comment verification failed");

    auto foreign = other_key().sign(package, "timestamp:1 file:pkg", legacy);
    auto mismatch = verify_text(foreign, package);
    // A different key is reported by id before any cryptographic check, naming both ids.
    EXPECT_NE(mismatch.find("Signature made with key " + key_id_text(key_of(other_key()).key_id) + ", expected key " +
                            key_id_text(key_of(project_key()).key_id)),
              std::string::npos)
        << mismatch;

    // A foreign signature relabelled with our key id still fails on the signature itself.
    auto sig = parse_signature(foreign);
    ASSERT_TRUE(sig);
    // Forging the key id gets past the id comparison, so the failure must come from the signature
    // bytes themselves.
    sig->key_id = key_of(project_key()).key_id;
    auto relabelled = verify(key_of(project_key()), *sig, package);
    ASSERT_FALSE(relabelled);
    EXPECT_EQ(relabelled.error(), "Signature verification failed");
  }
}

TEST(UpdaterSignature, TheTrustedCommentNamesTheRelease) {
  struct Case {
    const char* comment;
    const char* version;  // nullptr: names no release
    const char* platform;
  };
  // A release comment needs the exact lowercase program name, then a version and a platform; runs
  // of spaces between tokens and trailing tokens are accepted, while a missing platform, other
  // capitalisation, other text or an empty comment names no release.
  const Case cases[] = {
      {"quivermantle 0.7.0 linux-x86_64", "0.7.0", "linux-x86_64"},
      {"quivermantle  1.0.0-rc.1  linux-aarch64 timestamp:1", "1.0.0-rc.1", "linux-aarch64"},
      {"quivermantle 0.7.0", nullptr, nullptr},
      {"Quivermantle 0.7.0 linux-x86_64", nullptr, nullptr},
      {"timestamp:1 file:pkg", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto release = parse_release_comment(c.comment);
    ASSERT_EQ(release.has_value(), c.version != nullptr) << c.comment;
    if (!release) continue;
    EXPECT_EQ(release->version, c.version);
    EXPECT_EQ(release->platform, c.platform);
  }

  // The comment is only believed once its global signature holds.
  auto text = project_key().sign_release("pkg", "0.7.0", "linux-x86_64");
  auto sig = parse_signature(text);
  ASSERT_TRUE(sig);
  const auto key = key_of(project_key());
  EXPECT_TRUE(verify_release(key, *sig, "0.7.0", "linux-x86_64"));
  EXPECT_EQ(verify_release(key, *sig, "0.7.1", "linux-x86_64").error(),
            "the package is signed as version 0.7.0, not 0.7.1");
  // Rewriting the comment to claim the asked-for version is caught by the global signature, so the
  // claim is never believed.
  sig->trusted_comment = "quivermantle 0.7.1 linux-x86_64";
  EXPECT_EQ(verify_release(key, *sig, "0.7.1", "linux-x86_64").error(), "Trusted comment verification failed");
}

TEST(UpdaterSignature, MalformedSignatureTextsAreRefused) {
  // A valid signature serves as the base for corruptions of one line each.
  auto good = project_key().sign("x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Invalid signature: not a minisign signature"},
      {"untrusted comment: a\nRWQ=\n", "Invalid signature: not a minisign signature"},
      {with_line(good, 2, "comment: x"), "Invalid signature: not a minisign signature"},
      {with_line(good, 1, "not base64!"), "Invalid signature: malformed signature line"},
      {with_line(good, 1, "RWRGWSZPAp4PHBufRoazXeT7gM07pjGw20iq/feGpgC+YVIGTtpuhqml"),
       "Invalid signature: malformed signature line"},
      {with_line(good, 1, encode_base64(std::string(2, 'X') + std::string(72, '\0'))),
       "Invalid signature: unsupported algorithm"},
      {with_line(good, 3, encode_base64(std::string(63, '\0'))),
       "Invalid signature: malformed trusted comment signature"},
  };
  for (const auto& [text, error] : cases) {
    auto sig = parse_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_EQ(sig.error(), error) << text;
  }
}

TEST(UpdaterPublicKey, ReadsTheFileTheKeyLineAndTheSettingAlike) {
  auto file = project_key().public_key_file();
  auto from_file = parse_public_key(file);
  ASSERT_TRUE(from_file) << from_file.error();
  // The text after the first newline is the bare base64 key line, which must parse to the same key
  // and id as the whole file.
  auto key_line = file.substr(file.find('\n') + 1);
  auto from_line = parse_public_key(key_line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_line->key, from_file->key);
  EXPECT_EQ(from_line->key_id, from_file->key_id);
  // minisign names the key id in the comment line.
  EXPECT_EQ(file.substr(0, file.find('\n')),
            "untrusted comment: minisign public key " + key_id_text(from_file->key_id));
  KeyId small{0x0f, 0xa0, 0, 0, 0, 0, 0, 0};
  // The id bytes are read as a little-endian number and printed in uppercase hex without leading
  // zeros: bytes 0x0f, 0xa0 give 0xA00F, so "A00F".
  EXPECT_EQ(key_id_text(small), "A00F");

  // Refused settings: empty, not base64, a file with no key line, a key line too short, and a
  // 42-byte key line whose first two bytes are "EE" rather than a known algorithm.
  for (std::string bad : {std::string(""), std::string("%%%"), encode_base64("untrusted comment: x\n"),
                          encode_base64("untrusted comment: x\nRWQ=\n"),
                          encode_base64("untrusted comment: x\n" + encode_base64(std::string(42, 'E')))}) {
    EXPECT_FALSE(parse_public_key_setting(bad)) << bad;
  }
}

TEST(UpdaterPublicKey, ProjectKeyInConfigIsAValidSetting) {
  auto file = qm::test::read_file(fs::path(qm::test::source_dir()) / "config" / "updater.pub");
  auto setting = encode_base64(file);
  // The shipped key file, base64-encoded as a setting, has a fixed 152-character length.
  EXPECT_EQ(setting.size(), 152u);
  EXPECT_TRUE(parse_public_key_setting(setting));
}

TEST(UpdaterVersion, OrdersBySemanticVersionPrecedence) {
  // Each is older than the next.
  const std::vector<std::string> chain = {
      "0.5.9",      "0.6.0-alpha", "0.6.0-alpha.1", "0.6.0-alpha.beta", "0.6.0-beta", "0.6.0-beta.2", "0.6.0-beta.11",
      "0.6.0-rc.1", "0.6.0",       "0.6.1",         "0.10.0",           "1.0.0",      "10.0.0"};
  // All ordered pairs are compared, including each version with itself, so the sign of compare is
  // checked in both directions and equality on the diagonal; e.g. beta.2 before beta.11 shows
  // numeric identifiers compare as numbers, and 0.10.0 after 0.6.1 shows numeric parts do too.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      auto a = parse_version(chain[i]), b = parse_version(chain[j]);
      ASSERT_TRUE(a && b) << chain[i] << " " << chain[j];
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(compare(*a, *b), expected) << chain[i] << " vs " << chain[j];
    }
  }
  // Build metadata after "+" has no effect on precedence.
  auto with_build = parse_version("0.6.0+build.7");
  ASSERT_TRUE(with_build);
  EXPECT_EQ(compare(*with_build, *parse_version("0.6.0")), 0);
}

TEST(UpdaterVersion, RefusesTextsThatAreNotVersions) {
  // Refused: too few or too many parts, a "v" prefix, leading zeros in numeric parts or numeric
  // prerelease identifiers, empty prerelease or build, empty identifiers, non-ASCII, a leading
  // space, letters in a numeric part, and a number beyond the 64-bit unsigned range.
  for (const char* text : {"", "0.6", "0.6.0.1", "v0.7.0", "01.0.0", "0.06.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                           "1.0.0-a..b", "1.0.0-ä", " 1.0.0", "1.x.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

TEST(UpdaterManifest, ReadsVersionNotesDateAndPlatforms) {
  auto m = parse_manifest(R"({"version":"0.7.0","notes":"Faster crawls","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://u.example/q","signature":"sig"},
                 "linux-aarch64":{"url":"https://u.example/a","signature":"sig2"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.7.0");
  EXPECT_EQ(m->notes, "Faster crawls");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://u.example/q");
  EXPECT_EQ(m->platforms.at("linux-aarch64").signature, "sig2");

  // Notes longer than the bound are cut to it, never inside a character.
  const std::string long_notes = "a" + std::string(kMaxNotesBytes, 'x') + "\xc3\xa9";
  const std::string odd_cut = std::string(kMaxNotesBytes - 1, 'x') + "\xc3\xa9 and more";
  for (const auto& [notes, kept] : {std::pair{long_notes, long_notes.substr(0, kMaxNotesBytes)},
                                    std::pair{odd_cut, odd_cut.substr(0, kMaxNotesBytes - 1)}}) {
    auto cut = parse_manifest(R"({"version":"0.7.0","platforms":{},"notes":")" + notes + "\"}");
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->notes, kept);
  }

  // A null "notes" and an absent "pub_date" both leave the fields empty rather than failing.
  auto bare = parse_manifest(R"({"version":"0.7.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(UpdaterManifest, RefusesMalformedManifests) {
  // Only the start of each error is fixed; "not JSON: " is followed by the parser's detail. A
  // leading byte-order mark is refused, and a non-text "version" reads as missing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<html>", "not JSON: "},
      {"\xEF\xBB\xBF{}", "not JSON: "},
      {"[]", "not a JSON object"},
      {R"({"platforms":{}})", "\"version\" is missing"},
      {R"({"version":7,"platforms":{}})", "\"version\" is missing"},
      {R"({"version":"0.7.0","notes":1,"platforms":{}})", "\"notes\" is not text"},
      {R"({"version":"0.7.0"})", "\"platforms\" is missing"},
      {R"({"version":"0.7.0","platforms":{"linux-x86_64":"x"}})", "platform \"linux-x86_64\" is not an object"},
      {R"({"version":"0.7.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "platform \"linux-x86_64\" needs \"url\" and \"signature\" texts"},
  };
  for (const auto& [text, why] : cases) {
    auto m = parse_manifest(text);
    ASSERT_FALSE(m) << text;
    // rfind from position 0 returning 0 means the error starts with the expected text.
    EXPECT_EQ(m.error().rfind("Invalid update manifest: " + why, 0), 0u) << m.error();
  }
}

// Each test gets its own temporary directory; entries lists it sorted, so any file left beside the
// target shows up in comparisons.
class UpdaterInstall : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  qm::test::TempDir temp;
  // dir is declared after temp, so temp is constructed first and its path is ready when dir is
  // initialised.
  fs::path dir = temp.path();
};

TEST_F(UpdaterInstall, ReplacesTheFileKeepingItsModeAndLeavesNothingBeside) {
  auto target = dir / "quivermantle";
  qm::test::write_file(target, "old program");
  ASSERT_EQ(chmod(target.c_str(), 0750), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  // The content holds a NUL, so the length 11 is given explicitly.
  auto ok = install_executable(target, std::string("new\0program", 11));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(qm::test::read_file(target), std::string("new\0program", 11));
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  // Masking with 07777 compares permission, setuid, setgid and sticky bits only, not the file
  // type.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed in, so a running process keeps the old one
  EXPECT_EQ(entries(), std::vector<std::string>{"quivermantle"});
}

TEST_F(UpdaterInstall, FailsCleanlyWhenTheTargetCannotBeReplaced) {
  // A missing target fails at reading the installed program, and the message names the path.
  auto missing = install_executable(dir / "absent", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().rfind(
          "Failed to install update at " + (dir / "absent").string() + ": cannot read the installed program: ", 0),
      0u)
      << missing.error();

  fs::create_directory(dir / "folder");
  auto folder = install_executable(dir / "folder", "x");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not a regular file"), std::string::npos);
  // After the failure the directory holds only the folder and the folder stays empty, so no
  // partial file is left behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(UpdaterInstallTarget, RunningExecutableIsThisTestProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(fs::is_regular_file(*exe));
  // program_invocation_short_name is glibc's basename of argv[0], so the running executable must
  // carry the name this test was started under.
  EXPECT_EQ(exe->filename().string(), program_invocation_short_name);
}

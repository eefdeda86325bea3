// What the opener may open of the disk: the files and folders inside its folder, links followed, and
// nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop/app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::desktop::opener_target;
using qm::desktop::OpenerFiles;

// Paths are taken relative to the base folder the callback returns, or as absolute paths, and are
// then resolved with links followed. Only something that exists inside output/ is granted, and the
// answer is its canonical path.
TEST(OpenerFiles, OpensWhatLiesInsideItsFolderAndRefusesTheRest) {
  qm::test::TempDir data;
  const stdfs::path root = data.path() / "output";
  stdfs::create_directories(root / "pdfs");
  std::ofstream(root / "pdfs" / "a.pdf") << "%PDF";
  std::ofstream(data.path() / "credentials.json") << "{}";
  stdfs::create_directory_symlink(data.path(), root / "way-out");
  stdfs::create_symlink(data.path() / "credentials.json", root / "pdfs" / "linked.pdf");
  // The callback supplies the base folder, and "output" names the opener's folder within it.
  const OpenerFiles files{[&] { return qm::Expected<stdfs::path, std::string>(data.path()); }, "output"};
  // Answers are canonical, so the expectations are built on the canonical root as well.
  const stdfs::path canonical_root = stdfs::canonical(root);

  struct Case {
    std::string path;
    std::string opened;  // empty when refused
  };
  // Both links resolve outside output/ and are refused, though their names lie inside it. The last
  // path is 19 bytes: 17 of name, a NUL and an x. It is refused rather than cut short at the NUL.
  const std::vector<Case> cases = {
      {"output/pdfs/a.pdf", "pdfs/a.pdf"},
      {(root / "pdfs" / "a.pdf").string(), "pdfs/a.pdf"},
      {"output/pdfs/../pdfs/a.pdf", "pdfs/a.pdf"},
      {"output", "."},
      {"output/pdfs", "pdfs"},
      {"output/../credentials.json", ""},
      {(data.path() / "credentials.json").string(), ""},
      {"credentials.json", ""},
      {"output/way-out/credentials.json", ""},
      {"output/pdfs/linked.pdf", ""},
      {"/etc/passwd", ""},
      {"output/pdfs/missing.pdf", ""},
      {"", ""},
      {std::string("output/pdfs/a.pdf\0x", 19), ""},
  };
  for (const auto& c : cases) {
    auto target = opener_target(files, c.path);
    if (c.opened.empty()) {
      EXPECT_FALSE(target) << c.path;
    } else {
      ASSERT_TRUE(target) << c.path << ": " << target.error();
      EXPECT_EQ(*target, c.opened == "." ? canonical_root : canonical_root / c.opened) << c.path;
    }
  }
  EXPECT_EQ(opener_target(files, "/etc/passwd").error(),
            "Only files and folders in the output folder can be opened: /etc/passwd");
  EXPECT_EQ(opener_target(files, "output/pdfs/missing.pdf").error(),
            "Could not open output/pdfs/missing.pdf: No such file or directory");
  // An opener without a folder opens nothing.
  EXPECT_FALSE(opener_target(OpenerFiles{}, (root / "pdfs" / "a.pdf").string()));
}

}  // namespace

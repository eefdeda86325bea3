/*
 * Tests how results are saved under output/: a file name built from a URL slug or label, a time
 * stamp and an extension, numbered suffixes when a name is taken, JSON layout, snapshot image and
 * HTML pairs, strict base64 decoding, and the error texts of failed writes. expect_stamped checks
 * a name whose stamp can only be bracketed by readings taken before and after the save.
 * within_one_second reruns a body until it runs inside one second, so exact stamped names can be
 * asserted. FileSizeLimit makes the system refuse writes. Each test holds a qm::test::TempWorkDir
 * and addresses files by paths relative to the current directory.
 */
#include "quivermantle/output/result_files.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/base/time_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "quivermantle/output/pdf_output.hpp"
#include "quivermantle/output/screenshot_output.hpp"
#include "tests/support/work_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) { return qm::fs::read_file(p).value(); }

// Checks that `path` is `prefix`, a time stamp taken between `before` and `after`, then `suffix`.
// Stamps ("%Y%m%d_%H%M%S") compare as text in time order.
void expect_stamped(const std::string& path, const std::string& prefix, const std::string& suffix,
                    const std::string& before, const std::string& after) {
  // Stamps have a fixed width (15 characters for "%Y%m%d_%H%M%S"), so the name must be exactly
  // prefix, stamp and suffix; ASSERT returns from this function at once, so the substr calls below
  // never run on a name that is too short.
  ASSERT_EQ(path.size(), prefix.size() + before.size() + suffix.size()) << path;
  EXPECT_EQ(path.substr(0, prefix.size()), prefix) << path;
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix) << path;
  // The stamp is cut out by the width of `before`, as both readings have the same format.
  std::string stamp = path.substr(prefix.size(), before.size());
  // Zero-padded fields from year down to second make text order the same as time order.
  EXPECT_LE(before, stamp) << path;
  EXPECT_LE(stamp, after) << path;
}

// Runs `body` with the stamp of `clock` it should see. A run that a second boundary fell into is tried
// again and its failures dropped; the failures of a run within one second are reported.
template <class Body>
void within_one_second(qm::time_text::Clock clock, Body body) {
  // Each attempt reads the stamp before and after the body; up to 20 attempts are made.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string stamp = qm::time_text::file_time_stamp(clock);
    testing::TestPartResultArray results;
    {
      // Failures raised by the body on this thread are captured in `results` instead of being
      // reported.
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // An ASSERT inside the body returns only from the lambda, so the second stamp reading below
      // still runs.
      body(stamp);
    }
    // An unchanged stamp means no second boundary fell inside the run; its captured failures are
    // then replayed at their own file and line.
    if (stamp == qm::time_text::file_time_stamp(clock)) {
      for (int i = 0; i < results.size(); ++i) {
        const auto& result = results.GetTestPartResult(i);
        ADD_FAILURE_AT(result.file_name() ? result.file_name() : "?", result.line_number()) << result.message();
      }
      return;
    }
    // A run that crossed a boundary is thrown away; clearing output lets the next attempt start
    // from the bare, unnumbered names again.
    fs::remove_all("output");
  }
  FAIL() << "clock kept crossing second boundaries";
}

// A limit on the size of files this process writes, so that writes fail even for root; lifted again at
// the end of the scope.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write past the limit fails with "File too large" instead of
  // killing the test process; the signal stays ignored after the scope ends.
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered; the hard limit is kept, so the destructor can raise the soft
    // limit back to its saved value.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  // Copies are deleted so the saved limit is restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

class ResultFilesTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
};

// The port, path and query become one slug ("example.com:8443/a/b?x=1" gives
// "example.com_8443_a_b_x=1"), and the content bytes, here a UTF-8 letter, are written unchanged.
TEST_F(ResultFilesTest, TextResultLandsUnderItsStemWithTheUtcStamp) {
  std::string before = qm::time_text::file_time_stamp(qm::time_text::Clock::Utc);
  auto path =
      qm::output::save_output("content", "https://example.com:8443/a/b?x=1", "<p>\xC3\xA9</p>", "html", std::nullopt);
  std::string after = qm::time_text::file_time_stamp(qm::time_text::Clock::Utc);
  ASSERT_TRUE(path) << path.error();
  // The stamp readings taken around the save bracket the stamp in its name.
  expect_stamped(*path, "output/content/example.com_8443_a_b_x=1_", ".html", before, after);
  EXPECT_EQ(read(*path), "<p>\xC3\xA9</p>");
}

TEST_F(ResultFilesTest, JsonResultIsPrettyWithSortedKeysAndNoFinalLineFeed) {
  // A JSON null is written as the bare text "null", with the ".json" extension even though the
  // kind is "json".
  auto null_path = qm::output::save_output("json", "https://a.b", qm::json::Value(nullptr), std::nullopt);
  ASSERT_TRUE(null_path);
  EXPECT_EQ(read(*null_path), "null");
  EXPECT_EQ(fs::path(*null_path).extension(), ".json");

  // Keys are sorted at every depth, including inside the array, and indented by two spaces.
  qm::json::Value value = qm::json::parse(R"({"b":[1,{"z":true,"a":null}],"a":"x"})").value();
  auto path = qm::output::save_output("scrape", "https://a.b", value, std::string("my label"));
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).parent_path(), "output/scrape");
  // A prefix test: the label, its space kept, starts the name in place of the slug.
  EXPECT_EQ(fs::path(*path).filename().string().rfind("my label_", 0), 0u);
  EXPECT_EQ(read(*path),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"a\": null,\n      \"z\": true\n    }\n  ]\n}");
}

// Saves of one name in one second each keep their own file: the later ones are numbered before the
// extension, and every path holds its own result.
TEST_F(ResultFilesTest, SavesOfOneNameInOneSecondEachKeepTheirOwnFile) {
  // Numbering counts per folder and name: the first markdown save takes the bare name and the
  // second gets "_2"; the first json save, in its own folder, takes the bare name again and the
  // fourth gets "_2".
  within_one_second(qm::time_text::Clock::Utc, [](const std::string& stamp) {
    auto first = qm::output::save_output("markdown", "https://a.b/x", "first", "md", std::nullopt);
    auto second = qm::output::save_output("markdown", "https://a.b/x", "second", "md", std::nullopt);
    auto third = qm::output::save_output("json", "https://a.b/x", qm::json::Value(3), std::nullopt);
    auto fourth = qm::output::save_output("json", "https://a.b/x", qm::json::Value(4), std::nullopt);
    ASSERT_TRUE(first && second && third && fourth);
    EXPECT_EQ(*first, "output/markdown/a.b_x_" + stamp + ".md");
    EXPECT_EQ(*second, "output/markdown/a.b_x_" + stamp + "_2.md");
    EXPECT_EQ(*fourth, "output/json/a.b_x_" + stamp + "_2.json");
    EXPECT_EQ(read(*first), "first");
    EXPECT_EQ(read(*second), "second");
    EXPECT_EQ(read(*fourth), "4");
  });
  // PDF and screenshot names take the local clock; a PDF label follows the slug, as "a.b_x_l_".
  within_one_second(qm::time_text::Clock::Local, [](const std::string& stamp) {
    auto first = qm::output::save_pdf("https://a.b/x", "%PDF-1", std::string("l"));
    auto second = qm::output::save_pdf("https://a.b/x", "%PDF-2", std::string("l"));
    auto shot = qm::output::save_screenshot("https://a.b/x", "img1", "image/png", std::nullopt);
    auto shot2 = qm::output::save_screenshot("https://a.b/x", "img2", "image/png", std::nullopt);
    ASSERT_TRUE(first && second && shot && shot2);
    EXPECT_EQ(*second, "output/pdfs/a.b_x_l_" + stamp + "_2.pdf");
    EXPECT_EQ(*shot2, "output/screenshots/a.b_x_" + stamp + "_2.png");
    EXPECT_EQ(read(*first), "%PDF-1");
    EXPECT_EQ(read(*second), "%PDF-2");
  });
}

// Many saves of one page at once (parallel page tasks): as many files as saves, each with its own result.
TEST_F(ResultFilesTest, ParallelSavesOfOnePageLoseNoResult) {
  constexpr std::size_t kSaves = 20;
  std::vector<std::string> paths(kSaves);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kSaves; ++i) {
    threads.emplace_back([&paths, i] {
      auto saved =
          qm::output::save_output("content", "https://a.b/same", "result " + std::to_string(i), "html", std::nullopt);
      // A failed save stores its error text in place of a path, so the failure shows in the
      // assertions below.
      paths[i] = saved ? *saved : "failed: " + saved.error();
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), kSaves);
  for (std::size_t i = 0; i < kSaves; ++i) EXPECT_EQ(read(paths[i]), "result " + std::to_string(i)) << paths[i];
  std::size_t files = 0;
  // Counting the regular files also shows that no temporary file was left beside the results.
  for (const auto& entry : fs::directory_iterator("output/content")) files += entry.is_regular_file();
  EXPECT_EQ(files, kSaves);
}

// Snapshots of one page at once: every image sits beside the HTML of the same snapshot.
TEST_F(ResultFilesTest, ParallelSnapshotsKeepTheirPairsTogether) {
  constexpr std::size_t kSnapshots = 30;
  std::vector<std::string> images(kSnapshots);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kSnapshots; ++i) {
    threads.emplace_back([&images, i] {
      // The image bytes are the snapshot's number; its HTML names the same number.
      std::string number = std::to_string(100 + i);
      std::string base64;
      static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      // The three bytes are packed big-endian into 24 bits; for "100" that is 0x313030.
      unsigned bits = (static_cast<unsigned>(number[0]) << 16) | (static_cast<unsigned>(number[1]) << 8) |
                      static_cast<unsigned>(number[2]);
      // Shifts 18, 12, 6 and 0 take four 6-bit groups, three bytes needing no padding: 0x313030
      // gives 12, 19, 0, 48, that is "MTAw".
      for (int shift = 18; shift >= 0; shift -= 6) base64 += alphabet[(bits >> shift) & 63];
      auto saved = qm::output::save_snapshot_files("https://a.b/same", "data:image/png;base64," + base64,
                                                   "<p>" + number + "</p>", std::nullopt);
      images[i] = saved ? saved->image : "failed: " + saved.error();
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct(images.begin(), images.end());
  EXPECT_EQ(distinct.size(), kSnapshots);
  // Unknown image bytes with no type asked are named ".png", as in
  // SnapshotImageIsNamedByItsFormat.
  for (const auto& image : images) {
    ASSERT_TRUE(image.ends_with(".png")) << image;
    // The HTML path is the image path with ".png" swapped for ".html"; wrapping the image bytes in
    // <p> must give that HTML, so each pair holds one snapshot's number.
    std::string html = image.substr(0, image.size() - 4) + ".html";
    EXPECT_EQ("<p>" + read(image) + "</p>", read(html)) << image;
  }
}

// A name that something else already holds (here a folder) is passed over.
TEST_F(ResultFilesTest, ATakenNameIsPassedOver) {
  within_one_second(qm::time_text::Clock::Utc, [](const std::string& stamp) {
    // A directory under the bare name takes that name as surely as a file would.
    fs::create_directories("output/links/a.b_" + stamp + ".json");
    auto saved = qm::output::save_output("links", "https://a.b", qm::json::Value::array(), std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "output/links/a.b_" + stamp + "_2.json");
    // An HTML file without its image blocks that pair's number too.
    fs::create_directories("output/snapshots");
    // Only the HTML half of the bare pair name exists, yet the save moves both halves to "_2" and
    // writes no image under the bare name.
    qm::fs::write_file_atomic("output/snapshots/a.b_" + stamp + ".html", "other").value();
    auto snap = qm::output::save_snapshot_files("https://a.b", "QUJD", "<html>", std::nullopt);
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(snap->image, "output/snapshots/a.b_" + stamp + "_2.png");
    EXPECT_EQ(snap->html, "output/snapshots/a.b_" + stamp + "_2.html");
    EXPECT_FALSE(fs::exists("output/snapshots/a.b_" + stamp + ".png"));
  });
}

// A link planted under a result's name is passed over like any taken name, never written through; an
// output folder that the user linked elsewhere is written as usual.
TEST_F(ResultFilesTest, PlantedLinksAreNeverWrittenThrough) {
  // The output folder is a link to another directory, and a link to `victim` is planted under the
  // name the save will pick first.
  const fs::path elsewhere = work.path() / "other-disk";
  fs::create_directories(elsewhere / "content");
  qm::fs::write_file_atomic(work.path() / "victim", "untouched").value();
  within_one_second(qm::time_text::Clock::Utc, [&](const std::string& stamp) {
    // std::filesystem::remove_all on the link removes the link itself, not the folder it points
    // to.
    if (!fs::is_symlink("output")) fs::create_symlink(elsewhere, "output");  // a retry starts afresh
    const fs::path planted = elsewhere / "content" / ("a.b_" + stamp + ".html");
    fs::create_symlink(work.path() / "victim", planted);
    auto saved = qm::output::save_output("content", "https://a.b", "<html>", "html", std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "output/content/a.b_" + stamp + "_2.html");
    EXPECT_EQ(read(elsewhere / "content" / ("a.b_" + stamp + "_2.html")), "<html>");
    EXPECT_TRUE(fs::is_symlink(planted));
    // Removed so a retry in a later second starts without it.
    fs::remove(planted);
  });
  EXPECT_EQ(read(work.path() / "victim"), "untouched");
}

TEST_F(ResultFilesTest, LabelsStayOneNameInsideTheFolder) {
  // A label of ".." is kept as literal text at the start of the name, not taken as a parent
  // folder.
  auto dots = qm::output::save_output("content", "https://a.b", "x", "html", std::string(".."));
  ASSERT_TRUE(dots);
  EXPECT_EQ(fs::path(*dots).parent_path(), "output/content");
  EXPECT_EQ(fs::path(*dots).filename().string().substr(0, 3), ".._");

  // Slashes in a label do not lead the file out of output/content.
  auto slashes = qm::output::save_output("content", "https://a.b", "x", "html", std::string("../../etc/x"));
  ASSERT_TRUE(slashes);
  EXPECT_EQ(fs::path(*slashes).parent_path(), "output/content");

  // A label too long for one name is cut at a character boundary, keeping stamp and extension.
  std::string long_label;
  // 240 bytes of label plus "_", a 15-character stamp and ".html" (21 bytes) make 261 bytes, over
  // 255; the cut leaves 234 bytes, 117 whole letters.
  for (int i = 0; i < 120; ++i) long_label += "\xC3\xA9";  // 240 bytes
  auto cut = qm::output::save_output("content", "https://a.b", "x", "html", long_label);
  ASSERT_TRUE(cut) << cut.error();
  std::string name = fs::path(*cut).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ((name.size() - 21) % 2, 0u);  // two-byte letters, then "_", the stamp and ".html": no half letter
  EXPECT_EQ(name.substr(name.size() - 5), ".html");
  EXPECT_EQ(read(*cut), "x");
}

TEST_F(ResultFilesTest, WriterFailuresCarryTheirTexts) {
  {
    // A regular file named output makes folder creation fail with "Not a directory"; save_output
    // and save_snapshot_files report a prefixed string, save_pdf an ApiError of kind Io with the
    // bare system text.
    qm::fs::write_file_atomic("output", "a file where the folder should be").value();
    auto blocked = qm::output::save_output("content", "https://a.b", "x", "html", std::nullopt);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Failed to create output directory: Not a directory");
    auto snap = qm::output::save_snapshot_files("https://a.b", "", "", std::nullopt);
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error(), "Failed to create output directory: Not a directory");
    auto pdf = qm::output::save_pdf("https://a.b", "%PDF", std::nullopt);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().kind, qm::api::ApiError::Kind::Io);
    EXPECT_EQ(pdf.error().text, "Not a directory");
    fs::remove("output");
  }
  // Writes that the system refuses (here: past a file-size limit of 4 bytes).
  FileSizeLimit limit(4);
  // The pretty JSON for [1, 2, 3] is longer than the 4-byte limit.
  auto too_big = qm::output::save_output("links", "https://a.b", qm::json::Value::array({1, 2, 3}), std::nullopt);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "Failed to write file: File too large");
  // This image is over the limit, so the failure comes at the image step.
  auto image_too_big = qm::output::save_snapshot_files("https://a.b", "QUJDREVG", "<html>", std::nullopt);
  ASSERT_FALSE(image_too_big);
  EXPECT_EQ(image_too_big.error(), "Failed to write screenshot: File too large");
  // Here the image fits and the 6-byte "<html>" does not, so the failure comes after the image was
  // written.
  auto html_too_big = qm::output::save_snapshot_files("https://a.b", "QUJD", "<html>", std::nullopt);
  ASSERT_FALSE(html_too_big);
  EXPECT_EQ(html_too_big.error(), "Failed to write HTML: File too large");
  // The image written before the failure stays, and no temporary is left.
  std::vector<std::string> names;
  // The folder holds just one entry: the image from the "QUJD" save, with no HTML and no temporary
  // beside it.
  for (const auto& entry : fs::directory_iterator("output/snapshots")) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".png"));
  EXPECT_EQ(read("output/snapshots/" + names[0]), "ABC");
}

// A snapshot's image is named by the format its bytes show, else by the type its request asked for; its HTML
// keeps the same name beside it.
TEST_F(ResultFilesTest, SnapshotImageIsNamedByItsFormat) {
  // The format the image bytes show wins over the asked type; an asked "jpeg" or "webp", in any
  // letter case, is used only for unknown bytes, and anything else falls back to "png".
  struct Case {
    const char* name;
    std::string base64;
    std::optional<std::string> asked;
    const char* extension;
  };
  const std::vector<Case> cases = {
      {"unknown bytes, nothing asked", "QUJD", std::nullopt, "png"},
      {"unknown bytes, jpeg asked", "QUJD", "jpeg", "jpeg"},
      {"unknown bytes, webp asked in capitals", "QUJD", "WEBP", "webp"},
      {"unknown bytes, unknown type asked", "QUJD", "gif", "png"},
      {"JPEG bytes, nothing asked", "/9j/4AAQ", std::nullopt, "jpeg"},
      {"PNG bytes, jpeg asked", "iVBORw0KGgoA", "jpeg", "png"},
      {"WebP bytes", "UklGRiQAAABXRUJQVlA4", "png", "webp"},
  };
  for (const auto& c : cases) {
    fs::remove_all("output");
    auto saved = qm::output::save_snapshot_files("https://a.b", c.base64, "<html>", std::nullopt, c.asked);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    const std::string suffix = std::string(".") + c.extension;
    EXPECT_TRUE(saved->image.ends_with(suffix)) << c.name << ": " << saved->image;
    // Image and HTML share one stem; ".html" is five characters.
    EXPECT_EQ(saved->image.substr(0, saved->image.size() - suffix.size()),
              saved->html.substr(0, saved->html.size() - 5))
        << c.name;
    EXPECT_TRUE(fs::exists(saved->image)) << c.name;
  }
}

// bytes_or_error holds the decoded bytes when ok is true, else the text expected after "Base64
// decode error: ".
struct Base64Case {
  const char* name;
  std::string screenshot;
  bool ok;
  std::string bytes_or_error;
};

// Everything up to the first comma is dropped as a prefix; whitespace is not skipped, padding is
// required, and the errors give the refused symbol's code and offset.
TEST_F(ResultFilesTest, SnapshotScreenshotIsStrictBase64) {
  const std::vector<Base64Case> cases = {
      {"data prefix", "data:image/png;base64,iVBORw0K", true, "\x89PNG\r\n"},
      {"no prefix", "QUJDRA==", true, "ABCD"},
      {"only the first comma ends the prefix", "a,QUI=", true, "AB"},
      {"ends with comma", "data:image/png;base64,", true, ""},
      {"empty", "", true, ""},
      {"line break", "data:,QUJD\nRA==", false, "Invalid symbol 10, offset 4."},
      {"space kept, refused", "data:, QUJD", false, "Invalid symbol 32, offset 0."},
      {"missing padding", "QUJDRA", false, "Invalid padding"},
      {"too much padding", "QUI==", false, "Invalid padding"},
      {"padding inside", "QU=I", false, "Invalid padding"},
      {"lone symbol", "QUJDR", false, "Invalid length"},
      {"non-zero trailing bits", "QR==", false, "Invalid last symbol 82, offset 1."},
      {"url-safe alphabet", "-_==", false, "Invalid symbol 45, offset 0."},
  };
  for (const auto& c : cases) {
    fs::remove_all("output");
    auto saved = qm::output::save_snapshot_files("https://a.b/p", c.screenshot, "<html>", std::nullopt);
    if (c.ok) {
      ASSERT_TRUE(saved) << c.name << ": " << saved.error();
      EXPECT_EQ(read(saved->image), c.bytes_or_error) << c.name;
      EXPECT_EQ(read(saved->html), "<html>") << c.name;
      EXPECT_EQ(saved->image.substr(0, 22), "output/snapshots/a.b_p") << c.name;
      // ".png" is four characters and ".html" five, so both paths share one stem.
      EXPECT_EQ(saved->image.substr(0, saved->image.size() - 4), saved->html.substr(0, saved->html.size() - 5));
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error(), "Base64 decode error: " + c.bytes_or_error) << c.name;
      // fs::is_empty needs the folder to exist: it is created, but a refused screenshot leaves
      // neither image nor HTML in it.
      EXPECT_TRUE(fs::is_empty("output/snapshots")) << c.name;
    }
  }
}

TEST_F(ResultFilesTest, PdfAndScreenshotNamesUseSlugsAndTheLocalStamp) {
  ::setenv("TZ", "UTC-03:00", 1);  // own process under ctest
  ::tzset();
  struct Case {
    std::string source;
    std::optional<std::string> label;
    std::string prefix;
  };
  // The source "html-input" is used as it stands; a label of only punctuation, or an empty label,
  // becomes "page"; the space in "c d" becomes "_".
  const std::vector<Case> cases = {
      {"html-input", std::nullopt, "output/pdfs/html-input_"},
      {"html-input", std::string("Annual report"), "output/pdfs/html-input_Annual_report_"},
      {"https://a.b/c d", std::string("?!"), "output/pdfs/a.b_c_d_page_"},
      {"https://a.b", std::string(""), "output/pdfs/a.b_page_"},
  };
  for (const auto& c : cases) {
    std::string before = qm::time_text::file_time_stamp(qm::time_text::Clock::Local);
    auto path = qm::output::save_pdf(c.source, "%PDF-1.7", c.label);
    std::string after = qm::time_text::file_time_stamp(qm::time_text::Clock::Local);
    ASSERT_TRUE(path);
    expect_stamped(*path, c.prefix, ".pdf", before, after);
    // TZ puts local time three hours from UTC, so the two stamps always differ in the hour.
    EXPECT_NE(before, qm::time_text::file_time_stamp(qm::time_text::Clock::Utc));  // local time, not UTC
    fs::remove(*path);
  }
  // The media type alone names the extension: parameters and letter case do not count.
  const std::vector<std::pair<std::string, std::string>> types = {{"image/jpeg", "jpeg"},
                                                                  {"image/webp", "webp"},
                                                                  {"image/png", "png"},
                                                                  {"", "png"},
                                                                  {"image/jpeg; charset=binary", "jpeg"},
                                                                  {" IMAGE/JPEG ;q=1", "jpeg"},
                                                                  {"Image/WebP", "webp"},
                                                                  {"image/jpegx", "png"},
                                                                  {"text/jpeg", "png"},
                                                                  {"image/", "png"}};
  // The media type is trimmed, its parameters after ";" dropped and its case ignored; only an
  // exact jpeg, webp or png subtype counts, and anything else, as in "image/jpegx" or "text/jpeg",
  // gives "png".
  for (const auto& [type, extension] : types) {
    std::string before = qm::time_text::file_time_stamp(qm::time_text::Clock::Local);
    auto path = qm::output::save_screenshot("https://a.b", "IMG", type, std::nullopt);
    std::string after = qm::time_text::file_time_stamp(qm::time_text::Clock::Local);
    ASSERT_TRUE(path);
    expect_stamped(*path, "output/screenshots/a.b_", "." + extension, before, after);
    EXPECT_EQ(read(*path), "IMG");
    fs::remove(*path);  // the next case may fall into the same second
  }
}

TEST_F(ResultFilesTest, LongSlugAndLabelFitOneName) {
  // 200 three-byte ideographs make 600 bytes each in the slug and in the label, far past one
  // 255-byte name.
  std::string ideographs;
  for (int i = 0; i < 200; ++i) ideographs += "\xE4\xB8\xAD";
  auto path = qm::output::save_pdf("https://a.b/" + ideographs, "%PDF", ideographs);
  ASSERT_TRUE(path) << path.error().text;
  std::string name = fs::path(*path).filename().string();
  EXPECT_LE(name.size(), 255u);
  // The name still starts with the slug and its first ideograph, so the cut is taken from later in
  // the name.
  EXPECT_EQ(name.rfind("a.b_\xE4\xB8\xAD", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
  EXPECT_EQ(read(*path), "%PDF");
}

}  // namespace

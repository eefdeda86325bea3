/*
 * Exercises the file layer's writes, each test in a fresh temporary folder: replacing a whole file
 * without leaving a temporary behind, keeping or setting its mode, error texts, concurrent and
 * killed writers, removing staged leftovers, giving new files and folders the first free name
 * without going through existing links, and a folder lock held per process. Several tests fork
 * children that write, stage or hold the lock and then end abruptly, and the parent then checks
 * what the folder holds. Listings from entries() confirm that nothing beyond the expected names is
 * left.
 */
#include "platform/fs/atomic_file.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/work_dir.hpp"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  // Lists only the direct entries of the test folder, so leftovers in subfolders need a recursive
  // walk.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  // A failed stat leaves the zeroed struct, so a missing file reads as mode 0; the mask keeps the
  // permission, setuid, setgid and sticky bits.
  mode_t mode_of(const fs::path& p) const {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  qm::test::TempDir temp_;
  // Declared after temp_, so it binds to the path only once temp_ has been built; swapping the two
  // members would bind it to an unbuilt object.
  const fs::path& dir_ = temp_.path();
};

TEST_F(AtomicFileTest, WritesAndReplacesWithoutLeavingTemporaryFiles) {
  fs::path target = dir_ / "log.json";
  ASSERT_TRUE(qm::fs::write_file_atomic(target, "first"));
  // Seven bytes with a NUL inside, to show the content is written by its length rather than as a C
  // string.
  ASSERT_TRUE(qm::fs::write_file_atomic(target, std::string("sec\0ond", 7)));
  auto read = qm::fs::read_file(target);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::string("sec\0ond", 7));
  ASSERT_TRUE(qm::fs::write_file_atomic(target, ""));
  EXPECT_EQ(*qm::fs::read_file(target), "");
  // After three writes the folder holds only the target: no temporary file outlives its write.
  EXPECT_EQ(entries(), std::vector<std::string>{"log.json"});
}

TEST_F(AtomicFileTest, ModeIsSetOrKept) {
  fs::path secret = dir_ / "secret";
  ASSERT_TRUE(qm::fs::write_file_atomic(secret, "token", {.mode = 0600}));
  EXPECT_EQ(mode_of(secret), 0600u);
  // A later save without a mode keeps the existing bits.
  ASSERT_TRUE(qm::fs::write_file_atomic(secret, "token2"));
  EXPECT_EQ(mode_of(secret), 0600u);
  // An explicit mode replaces the bits the file already had.
  ASSERT_TRUE(qm::fs::write_file_atomic(secret, "token3", {.mode = 0640}));
  EXPECT_EQ(mode_of(secret), 0640u);
}

TEST_F(AtomicFileTest, LongNamesStillGetATemporaryName) {
  // On common Linux file systems 255 bytes is the longest single name, so nothing can be appended
  // to it, yet the write still finds a temporary name that works.
  fs::path target = dir_ / std::string(255, 'n');
  ASSERT_TRUE(qm::fs::write_file_atomic(target, "x"));
  EXPECT_EQ(*qm::fs::read_file(target), "x");
}

TEST_F(AtomicFileTest, FailuresReportTheSystemTextAndKeepTheOldFile) {
  auto missing = qm::fs::write_file_atomic(dir_ / "no-such-folder" / "f.json", "x");
  ASSERT_FALSE(missing);
  // Errors carry the system's text for the failing call, here ENOENT's.
  EXPECT_EQ(missing.error(), "No such file or directory");

  fs::create_directory(dir_ / "folder");
  auto onto_folder = qm::fs::write_file_atomic(dir_ / "folder", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory");

  fs::path target = dir_ / "keep.json";
  ASSERT_TRUE(qm::fs::write_file_atomic(target, "old"));
  if (::geteuid() != 0) {  // root ignores folder permissions
    // Read and search but no write on the folder, so no temporary file can be created there;
    // permissions are restored before the assertions so the fixture can still remove the folder if
    // one fails.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = qm::fs::write_file_atomic(target, "new");
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Permission denied");
  }
  // Whether or not the denied case ran, the earlier content is intact.
  EXPECT_EQ(*qm::fs::read_file(target), "old");

  auto read_missing = qm::fs::read_file(dir_ / "absent");
  ASSERT_FALSE(read_missing);
  EXPECT_EQ(read_missing.error(), "No such file or directory");
}

TEST_F(AtomicFileTest, ConcurrentSavesToOnePathNeverMix) {
  fs::path target = dir_ / "shared.json";
  // Eight threads each save a 256 KiB file of one letter ('a' to 'h') ten times; any mixing of two
  // saves would show two letters in the final content.
  constexpr int kWriters = 8;
  const std::size_t size = 256 * 1024;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::string content(size, static_cast<char>('a' + w));
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(qm::fs::write_file_atomic(target, content));
    });
  }
  for (auto& t : threads) t.join();
  std::string final = *qm::fs::read_file(target);
  ASSERT_EQ(final.size(), size);
  EXPECT_EQ(final, std::string(size, final[0]));
  // No thread's temporary file is left once all saves are done.
  EXPECT_EQ(entries().size(), 1u);
}

// A writer killed at an arbitrary moment leaves the old whole file or the new whole file.
TEST_F(AtomicFileTest, KilledWriterLeavesAWholeFile) {
  fs::path target = dir_ / "big.json";
  // 8 MiB per write, so a write lasts long enough to be cut off partway.
  const std::size_t size = 8 * 1024 * 1024;
  const std::string a(size, 'a');
  const std::string b(size, 'b');
  ASSERT_TRUE(qm::fs::write_file_atomic(target, a));
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(qm::test::kill_child_after(
        [&, i = 0]() mutable {
          // Alternates b, a, b and so on (i = 0 gives b, unlike the current a), so each finished
          // write changes the file; a failed write ends the child with status 2.
          if (!qm::fs::write_file_atomic(target, i++ % 2 ? a : b)) ::_exit(2);
        },
        std::chrono::microseconds(20000 + round * 17000)));
    std::string content = *qm::fs::read_file(target);
    // Size and content together rule out a truncated or half-replaced file.
    ASSERT_EQ(content.size(), size);
    EXPECT_TRUE(content == a || content == b);
  }
}

// What a kill mid-write leaves behind is found and removed later; nothing else is touched.
TEST_F(AtomicFileTest, LeftoverTemporariesAreRemovedAndNothingElse) {
  fs::create_directories(dir_ / "output" / "content");
  for (const fs::path& target : {dir_ / "crawl_jobs.json", dir_ / "output" / "content" / "page.html"}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Staged and never placed: the process ends before the temporary file is renamed or removed.
      auto staged = qm::fs::StagedFile::write(target, std::string(1024, 'x'));
      ::_exit(staged ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 0 means the staging itself succeeded, so one leftover now sits beside each target.
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // A normal save of the same target still works with a leftover beside it.
  ASSERT_TRUE(qm::fs::write_file_atomic(dir_ / "crawl_jobs.json", "[]"));
  // Names that look close to temporary names but must not be taken for them.
  const std::vector<std::string> kept = {".hidden", ".notes.tmp", "page.tmp.1.a.b", ".x.tmp.12.zz.1", ".x.tmp..a.b"};
  for (const auto& name : kept) ASSERT_TRUE(qm::fs::write_file_atomic(dir_ / name, "mine"));
  std::size_t leftovers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    leftovers += qm::fs::is_staging_name(entry.path().filename().string());
  }
  // Exactly the two staged leftovers match, so none of the kept names is mistaken for one.
  ASSERT_EQ(leftovers, 2u);

  // The cleanup walks subfolders too: it finds the leftover under output/content and reports both.
  EXPECT_EQ(qm::fs::remove_staging_leftovers(dir_), 2u);
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"crawl_jobs.json", "output"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // Removing the leftover empties output/content without removing the folder itself.
  EXPECT_TRUE(fs::is_empty(dir_ / "output" / "content"));
}

// New files never replace one another: the first free name of the sequence is taken.
TEST_F(AtomicFileTest, NewFilesTakeTheFirstFreeName) {
  // Name 1 is r.txt, and any other n gives r_n.txt.
  auto name = [](unsigned n) { return n == 1 ? std::string("r.txt") : "r_" + std::to_string(n) + ".txt"; };
  auto first = qm::fs::write_new_file(dir_, name, "one");
  auto second = qm::fs::write_new_file(dir_, name, "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "r.txt");
  // The second write finds r.txt taken and moves on to r_2.txt instead of replacing it.
  EXPECT_EQ(second->filename(), "r_2.txt");
  EXPECT_EQ(*qm::fs::read_file(*first), "one");
  EXPECT_EQ(*qm::fs::read_file(*second), "two");
  EXPECT_EQ(entries().size(), 2u);
}

// What a write makes new is never a file or link that was there: a planted link is neither followed nor
// replaced, and a name taken by anything moves the new file or folder on to the next one.
TEST_F(AtomicFileTest, NewFilesAndFoldersNeverGoThroughWhatWasThere) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(qm::fs::write_file_atomic(outside / "victim", "untouched"));
  fs::create_symlink(outside / "victim", dir_ / "link.html");
  fs::create_symlink(outside / "gone", dir_ / "dangling.html");

  for (const char* name : {"link.html", "dangling.html"}) {
    for (auto taken : {qm::fs::Taken::Refused, qm::fs::Taken::Own}) {
      auto written = qm::fs::write_file_unsynced(dir_ / name, "planted through", taken);
      ASSERT_FALSE(written) << name;
      // Refused reports the name as taken even when it is a link; Own fails with ELOOP's text, so
      // the link is not followed.
      EXPECT_EQ(written.error(), taken == qm::fs::Taken::Refused ? "File exists" : "Too many levels of symbolic links")
          << name;
    }
  }
  EXPECT_EQ(*qm::fs::read_file(outside / "victim"), "untouched");
  // The dangling link's target was not created through it.
  EXPECT_FALSE(fs::exists(outside / "gone"));

  // A file of the caller's own is rewritten in place; a new one is refused over it.
  ASSERT_TRUE(qm::fs::write_file_unsynced(dir_ / "page.md", "first"));
  // Without Own, a write over an existing file is refused.
  EXPECT_FALSE(qm::fs::write_file_unsynced(dir_ / "page.md", "second"));
  ASSERT_TRUE(qm::fs::write_file_unsynced(dir_ / "page.md", "second", qm::fs::Taken::Own));
  EXPECT_EQ(*qm::fs::read_file(dir_ / "page.md"), "second");

  // Folders: a link to a folder, a dangling link and a file all take their names.
  fs::create_symlink(outside, dir_ / "crawl");
  // crawl is a link to a folder, crawl_2 a dangling link and crawl_3 a file, so the first three
  // names are all taken.
  fs::create_symlink(outside / "gone", dir_ / "crawl_2");
  ASSERT_TRUE(qm::fs::write_file_atomic(dir_ / "crawl_3", ""));
  auto folder = qm::fs::make_new_folder(
      dir_, [](unsigned n) { return n == 1 ? std::string("crawl") : "crawl_" + std::to_string(n); });
  ASSERT_TRUE(folder) << folder.error();
  // The new folder therefore gets crawl_4 and is made as a real folder, not through any of the
  // links.
  EXPECT_EQ(*folder, dir_ / "crawl_4");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(*folder)));
  EXPECT_EQ(fs::read_symlink(dir_ / "crawl"), outside);
  // outside still holds only victim: nothing was created through the crawl link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// One process holds the folder; another waits for it as long as it is told to, and gets it once the
// first has ended (as a restarted program does).
TEST_F(AtomicFileTest, FolderLockIsHeldByOneProcessAtATime) {
  int ready[2];
  // The pipe lets the parent wait until the child really holds the lock.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Zero wait: the child takes the lock at once or ends with status 1.
    if (!qm::fs::lock_folder_for_process(dir_, std::chrono::milliseconds(0))) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    // Holds the lock for 800 ms and ends without an unlock call; the later successful wait shows
    // that ending the process frees it.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // A 100 ms wait is shorter than the child's hold, so it fails as Busy rather than as an error.
  auto busy = qm::fs::lock_folder_for_process(dir_, std::chrono::milliseconds(100));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, qm::fs::LockFailure::Busy);

  // A 20 s wait outlasts the child's 800 ms, so it succeeds once the child ends.
  auto waited = qm::fs::lock_folder_for_process(dir_, std::chrono::seconds(20));
  EXPECT_TRUE(waited);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Taking the lock again from the process that already holds it succeeds.
  EXPECT_TRUE(qm::fs::lock_folder_for_process(dir_, std::chrono::milliseconds(0))) << "held by this process already";
  ::close(ready[0]);
  ::close(ready[1]);

  // A folder that does not exist is an Error, not Busy.
  auto missing = qm::fs::lock_folder_for_process(dir_ / "absent", std::chrono::milliseconds(0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qm::fs::LockFailure::Error);
}

}  // namespace

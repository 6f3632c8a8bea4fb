// The three state files: formats, defaults and atomic replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "support/temp_home.h"
#include "sync/state_files.h"

namespace vantrove {
namespace {

using test::kDataDirRel;


// Each call builds a fresh handle with a default BuildConfig over the temp home's paths, so every
// read or write resolves inside that scratch home.
AppHandle app_for(const test::TempHome& home) {
  return AppHandle::create({}, home.paths());
}

TEST(SyncStateFiles, CursorTextTable) {
  struct Case {
    const char* content;
    std::int64_t expected;
  };
  // Surrounding ASCII or Unicode spaces are trimmed and one leading sign is allowed. Anything else
  // reads as 0: values outside int64, hex, decimals, stray characters, blanks, bare signs or bytes
  // that are not UTF-8. For example "9223372036854775808" is INT64_MAX + 1 and gives 0.
  const Case cases[] = {
      {" 1234 \n", 1234},
      {"\t1234\r\n", 1234},
      {"+17", 17},
      {"-3", -3},
      {"0", 0},
      {"0042", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
      {"12a", 0},
      {"1 2", 0},
      {"", 0},
      {"   \n", 0},
      {"-", 0},
      {"+", 0},
      {"+-1", 0},
      {"--1", 0},
      {"0x10", 0},
      {"1.5", 0},
      {"\xe2\x80\x83"
       "77\xc2\xa0",
       77},  // Unicode spaces (em space, no-break space)
      {"\xff"
       "12",
       0},  // not UTF-8
  };
  for (const auto& c : cases) {
    // A new home for each row, so no row can read a cursor file left by another.
    test::TempHome home;
    home.write(kDataDirRel + kCursorFileName, c.content);
    EXPECT_EQ(read_cursor(app_for(home)), c.expected) << "content: \"" << c.content << "\"";
  }
}

TEST(SyncStateFiles, DefaultsWhenFilesAreMissing) {
  test::TempHome home;
  auto app = app_for(home);
  // Missing files give the defaults: cursor 0, no seeded flag and an empty backfill value.
  EXPECT_EQ(read_cursor(app), 0);
  EXPECT_FALSE(seeded_flag_exists(app));
  EXPECT_EQ(read_backfill_honored(app), "");
}

TEST(SyncStateFiles, WritesExactBytesAndCreatesTheDataDirectory) {
  test::TempHome home;
  auto app = app_for(home);
  // The data directory does not exist yet, so the first write must create it.
  ASSERT_FALSE(home.exists(kDataDirRel));

  write_cursor(app, 1234);
  // The cursor is stored as bare decimal text, with no newline.
  EXPECT_EQ(home.read(kDataDirRel + kCursorFileName), "1234");
  write_cursor(app, -5);
  EXPECT_EQ(home.read(kDataDirRel + kCursorFileName), "-5");
  EXPECT_EQ(read_cursor(app), -5);

  write_seeded_flag(app);
  EXPECT_EQ(home.read(kDataDirRel + kSeededFlagFileName), "1");

  // The backfill value is written byte for byte, but reading it trims the whitespace.
  write_backfill_honored(app, " 2024-05-01T00:00:00Z\n");
  EXPECT_EQ(home.read(kDataDirRel + kBackfillHonoredFileName), " 2024-05-01T00:00:00Z\n");
  EXPECT_EQ(read_backfill_honored(app), "2024-05-01T00:00:00Z");

  // Mode 0666 before the umask, and no temporary file left behind.
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/" + kDataDirRel + kCursorFileName).c_str(), &st), 0);
  // The umask can only be read by setting it, so it is put back at once. With umask 022 the
  // expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(home.path() + "/" + kDataDirRel)) {
    (void)e;
    ++files;
  }
  // Only the three state files may remain; a temporary file left by a replacing write would make
  // four.
  EXPECT_EQ(files, 3);
}

TEST(SyncStateFiles, SeededFlagCountsByExistenceOnly) {
  // The flag's content is ignored, even when it is empty or "0".
  for (const char* content : {"", "0", "anything"}) {
    test::TempHome home;
    home.write(kDataDirRel + kSeededFlagFileName, content);
    EXPECT_TRUE(seeded_flag_exists(app_for(home))) << content;
  }
  test::TempHome home;
  // A directory at the flag's path also counts, since only existence is checked.
  std::filesystem::create_directories(home.path() + "/" + kDataDirRel + kSeededFlagFileName);
  EXPECT_TRUE(seeded_flag_exists(app_for(home)));
}

TEST(SyncStateFiles, NoHomeMeansDefaultsAndNoWrites) {
  // An empty home gives no state-file path, so reads fall back to defaults and writes do nothing.
  auto app = AppHandle::create({}, Paths{""});
  EXPECT_FALSE(state_file_path(app, kCursorFileName).has_value());
  write_cursor(app, 99);  // must not write relative to the working directory
  write_seeded_flag(app);
  EXPECT_EQ(read_cursor(app), 0);
  EXPECT_FALSE(seeded_flag_exists(app));
  // The working directory must gain no Library entry from the writes above.
  EXPECT_FALSE(std::filesystem::exists("Library"));
}

}  // namespace
}  // namespace vantrove

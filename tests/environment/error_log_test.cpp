#include "environment/error_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

TEST(ErrorLog, NamesAndColumns) {
  EXPECT_EQ(environment::ErrorLog::file_name(1), "ZET.ERR");
  EXPECT_EQ(environment::ErrorLog::file_name(2), "ZET2.ERR");
  EXPECT_EQ(environment::ErrorLog::file_name(99), "ZET99.ERR");
  EXPECT_EQ(environment::ErrorLog::columns({-6, 1, 113, 3081}, 6), "    -6     1   113  3081");
}

TEST(ErrorLog, TakesTheFirstNameThatOpensAndWritesFromItsStart) {
  support::TempDir dir;
  environment::FileLayer files(environment::default_env());
  support::write_all(dir.file("ZET2.ERR"), "an older run\nwith two lines\n");
  // ZET.ERR cannot be opened as a file.
  ::mkdir(dir.file("ZET.ERR").c_str(), 0777);
  environment::ErrorLog log(files);
  ASSERT_EQ(log.open_in(dir.path()), 0);
  EXPECT_EQ(log.path(), dir.file("ZET2.ERR"));
  log.values("BASVWR : IRET, NAREA, NREC, IOS = ", {-6, 1, 113, 28});
  EXPECT_EQ(support::read_all(dir.file("ZET2.ERR")),
            "BASVWR : IRET, NAREA, NREC, IOS =     -6     1   113    28\n");
}

TEST(ErrorLog, ALogInUseElsewhereIsPassedOver) {
  support::TempDir dir;
  environment::FileLayer files_a(environment::default_env()), files_b(environment::default_env());
  environment::ErrorLog first(files_a), second(files_b);
  ASSERT_EQ(first.open_in(dir.path()), 0);
  ASSERT_EQ(second.open_in(dir.path()), 0);
  EXPECT_EQ(first.path(), dir.file("ZET.ERR"));
  EXPECT_EQ(second.path(), dir.file("ZET2.ERR"));
}

TEST(ErrorLog, NinetyEightUnavailableNamesLeaveTheLast) {
  support::TempDir dir;
  for (int n = 1; n <= 98; ++n)
    ::mkdir(dir.file(environment::ErrorLog::file_name(n)).c_str(), 0777);
  environment::FileLayer files(environment::default_env());
  environment::ErrorLog log(files);
  ASSERT_EQ(log.open_in(dir.path()), 0);
  EXPECT_EQ(log.path(), dir.file("ZET99.ERR"));
  support::TempDir none;
  for (int n = 1; n <= 99; ++n)
    ::mkdir(none.file(environment::ErrorLog::file_name(n)).c_str(), 0777);
  environment::FileLayer files2(environment::default_env());
  environment::ErrorLog log2(files2);
  EXPECT_EQ(log2.open_in(none.path()), 1);
  EXPECT_FALSE(log2.is_open());
}

}  // namespace

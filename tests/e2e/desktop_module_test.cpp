// The desktop module is found beside the program's real file and nowhere else: a copy of the
// program without it still converts, and its desktop run, show and PDF printout say why they
// cannot work, even when a good module lies in the current folder.

#include <filesystem>

#include "e2e.h"

namespace e2e {
namespace {

class DesktopModule : public E2ETest {
 protected:
  // The program copied alone into a folder of its own; the module is put into the run's
  // current folder, where it must not be taken from.
  void SetUp() override {
    E2ETest::SetUp();
    const std::filesystem::path built(binary_);
    const std::filesystem::path module = built.parent_path() / "zetvupdt-desktop.so";
    ASSERT_TRUE(std::filesystem::exists(module)) << module;
    folder("alone");
    std::filesystem::copy_file(built, path("alone/zetvupdt"));
    std::filesystem::copy_file(module, path("zetvupdt-desktop.so"));
    binary_ = path("alone/zetvupdt");
    write_survey(path("S"), 1.6);
  }
};

TEST_F(DesktopModule, WithoutItOnlyTheWindowsAndPicturesFail) {
  Result convert = run({"S"});
  EXPECT_EQ(convert.status, 0) << convert.err;

  Result show = run({"show", "S", "--svg", "s.svg"});
  EXPECT_EQ(show.status, 1);
  EXPECT_NE(show.err.find("the picture cannot be drawn: the desktop module: zetvupdt-desktop.so "
                          "is neither beside " +
                          path("alone/zetvupdt")),
            std::string::npos)
      << show.err;
  EXPECT_FALSE(std::filesystem::exists(path("s.svg")));

  Result desktop = run({}, {{"DISPLAY", ":0"}});
  EXPECT_EQ(desktop.status, 2);
  EXPECT_NE(desktop.err.find("the request window cannot be shown: the desktop module"),
            std::string::npos)
      << desktop.err;

  const std::string pdf = path("report.pdf");
  write_survey(path("T"), 1.6);
  Result printed = run_script("system printer PDF file | " + pdf + " | default\n" + kMain +
                              "set Survey name/mask = " + path("T") + "\npress OK\n" + kNote +
                              "key Enter\n" + kMain + "press Exit\n" + kViewer + "press Print\n");
  EXPECT_NE(printed.err.find("cannot print to a PDF file: the desktop module"), std::string::npos)
      << printed.err;
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST_F(DesktopModule, ADamagedOneIsRefusedWithTheLoadersReason) {
  support::write_all(path("alone/zetvupdt-desktop.so"), "not a shared object\n");
  Result show = run({"show", "S", "--svg", "s.svg"});
  EXPECT_EQ(show.status, 1);
  EXPECT_NE(show.err.find("the desktop module: " + path("alone/zetvupdt-desktop.so")),
            std::string::npos)
      << show.err;
  EXPECT_FALSE(std::filesystem::exists(path("s.svg")));
}

}  // namespace
}  // namespace e2e

// The recent files list's file as the program's start reads it into the toolkit's file
// history and its end writes it: damaged lines never reach the toolkit's configuration
// reader (whose assertions fail the test here, and whose error boxes would stand over the
// start), the good entries load, and the file written back holds them without the damage.
#include <gtest/gtest.h>
#include <wx/filehistory.h>

#include <string>

#include "app/gui/RecentFilesConfig.h"
#include "tests/common/TestUtil.h"

namespace {

TEST(RecentFilesConfig, DamagedLinesNeverReachTheToolkitAndAreWrittenOut) {
  const std::string good = "file1=/images/first.tif\nfile2=/images/second.tif\n";
  // "x=" is no damage: the toolkit itself writes an unused place so.
  const std::string lines[] = {"=x", "x=", "=", "junk line", "[broken", "[]", "[/]", "[..]", "[Recent]\n[Recent]",
                                 "file3=" + std::string(6000, 'x'), "file3=caf\xE9.tif", "file1=/dup.tif"};
  for (const std::string& bad : lines) {
    SCOPED_TRACE(bad.substr(0, 30));
    orbtest::TempDir dir;
    const std::string path = (dir.path() / "RecentFiles.ini").string();
    orbtest::WriteFile(path, good + bad + "\nfile4=/images/fourth.tif\n");
    orb::gui::RecentFilesConfig recent = orb::gui::LoadRecentFiles(path);
    ASSERT_TRUE(recent.config);
    EXPECT_EQ(recent.damagedLines.empty(), bad == "x=");
    wxFileHistory history(4);
    history.Load(*recent.config);
    // file3 is missing (or damaged), so the history stops after file2.
    ASSERT_EQ(history.GetCount(), 2u);
    EXPECT_EQ(history.GetHistoryFile(0), "/images/first.tif");
    EXPECT_EQ(history.GetHistoryFile(1), "/images/second.tif");
    // The end writes the list back: the damage is gone, the good lines stay.
    history.AddFileToHistory("/images/new.tif");
    history.Save(*recent.config);
    ASSERT_TRUE(orb::gui::SaveRecentFiles(recent, path));
    const std::string text = orbtest::ReadFile(path);
    EXPECT_NE(text.find("file1=/images/new.tif\n"), std::string::npos) << text;
    EXPECT_NE(text.find("file2=/images/first.tif\n"), std::string::npos) << text;
    EXPECT_NE(text.find("file3=/images/second.tif\n"), std::string::npos) << text;
    EXPECT_EQ(orb::gui::LoadRecentFiles(path).damagedLines, std::vector<int>{}) << text;
  }
}

// A list that holds nothing new is not written again; a missing one is an empty list.
TEST(RecentFilesConfig, AnUnchangedListIsNotRewrittenAndAMissingOneIsEmpty) {
  orbtest::TempDir dir;
  const std::string path = (dir.path() / "RecentFiles.ini").string();
  orb::gui::RecentFilesConfig none = orb::gui::LoadRecentFiles(path);
  ASSERT_TRUE(none.config);
  EXPECT_TRUE(none.damagedLines.empty());
  EXPECT_TRUE(orb::gui::SaveRecentFiles(none, path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // As the toolkit writes a list of one: the unused places empty.
  const std::string one4 = "file1=/images/a.tif\nfile2=\nfile3=\nfile4=\n";
  orbtest::WriteFile(path, one4);
  const auto before = std::filesystem::last_write_time(path);
  orb::gui::RecentFilesConfig one = orb::gui::LoadRecentFiles(path);
  wxFileHistory history(4);
  history.Load(*one.config);
  history.Save(*one.config);
  EXPECT_TRUE(orb::gui::SaveRecentFiles(one, path));
  EXPECT_EQ(orbtest::ReadFile(path), one4);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

}  // namespace

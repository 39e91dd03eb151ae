// A document's save, copy and Save As run the pending filters with the values they are
// handed (the document's store, a batch file's), not with the program's records: a grey
// scan-sized image with a brightness/contrast pending, its values set only in a store over
// tool records of its own, is written and read back by ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Document.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/SettingsStore.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestUtil.h"

namespace {

constexpr int32_t kWidth = 1001;  // odd, as scans are
constexpr int32_t kHeight = 1500;  // not a multiple of 8

// Brightness 10 with contrast 50, from the filter's description: contrast 50 maps 0..63 to
// 0, 64 + j to 2j and 192..255 to 255; brightness 10 then adds trunc(10 x 2.55) = 25 and
// clamps to 255.
uint8_t Brightness10Contrast50(uint8_t v) {
  const int contrasted = v < 64 ? 0 : v >= 192 ? 255 : 2 * (v - 64);
  return static_cast<uint8_t>(std::min(contrasted + 25, 255));
}

class SaveHandedFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::SetTempFilesFolder(dir_.path().string());
    saved_ = program_.brightCont;
    // The program's records would leave every pixel as it is.
    program_.brightCont.Brightness = 0;
    program_.brightCont.Contrast = 0;
    handed_.brightCont.Brightness = 10;
    handed_.brightCont.Contrast = 50;
  }
  void TearDown() override {
    program_.brightCont = saved_;
    orb::SetTempFilesFolder("");
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  orbtest::TempDir dir_;
  orb::SettingsStore& program_ = orbtest::ProgramSettings();
  orb::BrightContRecord saved_;
  orb::ToolRecordValues own_;
  orb::SettingsStore handed_{program_, own_};
};

TEST_F(SaveHandedFilters, PendingBrightnessIsWrittenWithTheHandedValues) {
  using Write = std::function<orb::SaveResult(orb::ImageDocument&, const std::string& target)>;
  struct Case {
    const char* name;
    const char* target;  // empty: the opened file itself
    Write write;
  };
  const Case cases[] = {
      {"save over the file", "",
       [&](orb::ImageDocument& d, const std::string&) { return d.Save(nullptr, handed_); }},
      {"save as", "as.tif",
       [&](orb::ImageDocument& d, const std::string& t) { return d.SaveAs(OF_TIFF, t, nullptr, handed_); }},
      {"copy", "copy.png",
       [&](orb::ImageDocument& d, const std::string& t) { return d.WriteCopy(OF_PNG, t, nullptr, handed_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Path(std::string("grey_") + c.target + ".tif");
    ASSERT_EQ(orbtest::ShellExit("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                 " gradient:black-white -type Grayscale -depth 8 -density 300 -units "
                                 "PixelsPerInch -compress none '" +
                                 source + "'"),
              0);
    const std::string before = orbtest::Samples(source, "gray");
    ASSERT_EQ(before.size(), static_cast<size_t>(kWidth) * kHeight);
    orb::ImageDocument doc;
    ASSERT_EQ(orb::OpenImageIntoDocument(doc.working(), source, nullptr, nullptr, program_), orb::OpenResult::Opened);
    ASSERT_EQ(doc.working()->kind, IK_GREY);
    doc.working()->brightnessPending = 1;
    doc.working()->edited = 1;
    const std::string target = *c.target ? Path(c.target) : source;
    ASSERT_EQ(c.write(doc, target), orb::SaveResult::Saved);

    EXPECT_EQ(orbtest::ImageSize(target), std::to_string(kWidth) + " " + std::to_string(kHeight));
    const std::string after = orbtest::Samples(target, "gray");
    ASSERT_EQ(after.size(), before.size());
    size_t wrong = 0, changed = 0, first = before.size();
    for (size_t i = 0; i < before.size(); ++i) {
      const auto v = static_cast<uint8_t>(before[i]);
      changed += Brightness10Contrast50(v) != v;
      if (static_cast<uint8_t>(after[i]) != Brightness10Contrast50(v) && wrong++ == 0) first = i;
    }
    // The gradient reaches every grey, so the handed values change most pixels.
    EXPECT_GT(changed, before.size() / 2);
    EXPECT_EQ(wrong, 0u) << "first at x " << first % kWidth << ", y " << first / kWidth << ": "
                         << int(static_cast<uint8_t>(after[first])) << " for "
                         << int(static_cast<uint8_t>(before[first]));
  }
}

}  // namespace

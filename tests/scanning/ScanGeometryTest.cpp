// Whole scans measured on the simulated sheet: the solid colour blocks of the sheet (half an
// inch square, a quarter inch into each inch of the paper) must come out half an inch square
// and where the sheet has them, whatever the resolution and the high-resolution window; the
// window's brightness must show in the scan. The files are read back by ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ImageState.h"
#include "tests/common/ProgramRecords.h"
#include "scanner_library/trennic.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScsiScanControl.h"
#include "tests/scanning/FakeScanHost.h"
#include "tests/scanning/ScanReadBack.h"
#include "tests/scanning/ScanTestSupport.h"

namespace orb {
namespace {

// An 8-bit RGB picture as ImageMagick decodes a file.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Picture ReadWithImageMagick(const std::string& path, const std::string& dir) {
  Picture p;
  const std::string ppm = dir + "/measured.ppm";
  std::string out;
  if (scantest::RunShell("convert '" + path + "' -depth 8 ppm:'" + ppm + "'", &out) != 0) {
    ADD_FAILURE() << "convert: " << out;
    return p;
  }
  std::ifstream f(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> p.width >> p.height >> maxval;
  f.get();
  if (magic != "P6" || maxval != 255 || p.width <= 0 || p.height <= 0) {
    ADD_FAILURE() << "not an 8-bit PPM: " << magic << " " << maxval;
    return Picture{};
  }
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  f.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  if (!f) ADD_FAILURE() << "short PPM";
  return p;
}

// Whether a pixel shows one of the sheet's blocks in the first block column: red (first
// row) or blue (second row) in colour; their grey (87 and 71) in grey, black in bilevel.
bool BlockLike(const uint8_t* px, int mode) {
  const int r = px[0], g = px[1], b = px[2];
  switch (mode) {
    case 0: return (r > 160 && g < 90 && b < 90) || (r < 90 && g < 110 && b > 150);
    case 3: return r >= 55 && r <= 115;
    default: return r < 128;
  }
}

struct Span {
  int first, last;  // inclusive
};

// Runs of block-like samples along a line of `count` samples, leaving out runs that touch
// either end (they are cut by the window, or backing for a bilevel scan) and runs of a few
// samples (edges between backing and paper).
std::vector<Span> Runs(int count, int minLength, const std::function<bool(int)>& like) {
  std::vector<Span> runs;
  int start = -1;
  for (int i = 0; i <= count; ++i) {
    const bool on = i < count && like(i);
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      if (start > 0 && i < count && i - start >= minLength) runs.push_back({start, i - 1});
      start = -1;
    }
  }
  return runs;
}

struct GeometryCase {
  int mode;    // colour mode
  int dpi;
  bool box;    // the colour mode's high-resolution box
  int top;     // AreaTop, hundredths of an inch
};

std::string Name(const GeometryCase& c) {
  std::ostringstream s;
  s << "mode " << c.mode << ", " << c.dpi << " dpi, box " << (c.box ? "on" : "off") << ", top "
    << c.top / 100.0 << " inch";
  return s.str();
}

class SheetScan : public test::ScanTestBase {
 protected:
  void SetUp() override {
    ScanTestBase::SetUp();
    SetDefaultClock(&host_.clock);
    // A series-3 scanner of 400 dpi; the paper begins half an inch down and an inch in.
    sim::SimScannerConfig cfg;
    cfg.sheet.paperTop = 600;
    cfg.sheet.paperLeft = 1200;
    sti_ = std::make_unique<sim::ScopedStiScanner>(std::move(cfg));
    trennic_ = std::make_unique<CTrennic>();
    DeviceInfoType info{};
    ASSERT_TRUE(trennic_->Open(info));
    ASSERT_EQ(trennic_->ScannerInfoGetScannerSeriesType(), 3);
    control_ = std::make_unique<ScsiScanControl>(*trennic_, host_);
    ScanSettingsRecord& s = ScanSettings;
    s = ScanSettingsRecord{};
    s.ScannerType = 1;
    s.ModelCode = 19;
    s.ScannerSubType = 1;
    s.OpticalDpi = 400;
    s.MaxDpi = 800;
    s.MaxWidth = 5399;
    s.HighResWindow = 1;
    s.ResolutionIndex = 0;
    s.SizeMode = 2;
    s.AreaLeft = 100;  // the paper's left edge
    s.CustomWidth = 101;
    s.LeftOffsetMode = 1;
    s.ScanBrightness = 5;
    s.GammaRed = s.GammaGreen = s.GammaBlue = 1.0f;
    s.HardwareThreshold = 1;
    BWThresholdSettings.SoftwareThreshold = 0;
    BWThresholdSettings.ThresholdingType = 0;
    BWThresholdSettings.FixedThreshhold = 32;
  }
  void TearDown() override {
    control_.reset();
    trennic_.reset();
    sti_.reset();
    SetDefaultClock(nullptr);
    ScanTestBase::TearDown();
  }

  // One scan into an uncompressed TIFF; the image state is the scan's.
  bool Scan(int mode, int dpi, bool box, int top, int length, const std::string& name) {
    ScanSettingsRecord& s = ScanSettings;
    s.ColourMode = mode;
    s.HighResRgb = s.HighResGrey = s.HighResBilevel = box ? 1 : 0;
    s.AreaTop = top;
    s.CustomLength = length;
    SetTextField(s.ResolutionText, std::to_string(dpi) + " dpi");
    const auto& list = OutputFormatList(mode);
    int32_t index = -1;
    for (size_t i = 0; i < list.size(); ++i)
      if ((list[i] & 0xFFFF) == 1 && index < 0) index = static_cast<int32_t>(i);
    EXPECT_GE(index, 0);
    s.FormatIndexRgb = s.FormatIndexPalette = s.FormatIndexGrey = s.FormatIndexBilevel = index;
    out_ = dir_ + "/" + name + ".tif";
    SetTextField(s.OutputFileName, out_);
    image_.reset(NewImageState());
    if (!control_->StartScan(image_.get())) {
      for (const auto& t : host_.texts) ADD_FAILURE() << "text: " << t;
      return false;
    }
    control_->WaitForScan();
    return true;
  }

  struct ImageDeleter {
    void operator()(ImageState* p) const { FreeImageChain(p); }
  };
  test::FakeScanHost host_;
  std::unique_ptr<sim::ScopedStiScanner> sti_;
  std::unique_ptr<CTrennic> trennic_;
  std::unique_ptr<ScsiScanControl> control_;
  std::unique_ptr<ImageState, ImageDeleter> image_;
  std::string out_;
};

// Colour, grey and bilevel at every resolution inside the band of the high-resolution
// window (above a quarter of the optical resolution, up to it), box on and off, from the top
// of the scan and half an inch down (the top then counts in the scanner's band).
TEST_F(SheetScan, BlocksOfTheSheetKeepTheirSizeAndPlace) {
  std::vector<GeometryCase> cases;
  for (int mode : {0, 3, 4})
    for (int dpi : {150, 200, 300, 400})
      for (bool box : {true, false})
        for (int top : {0, 50}) cases.push_back({mode, dpi, box, top});
  int n = 0;
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(Name(c));
    const int length = 300;  // three inches
    ASSERT_TRUE(Scan(c.mode, c.dpi, c.box, c.top, length, "geometry" + std::to_string(n++)));
    // The window asks for the high-resolution lines exactly when the box is on.
    EXPECT_EQ((control_->LastPlan().window.Flags & 8) != 0, c.box);
    const ScanResult r = control_->LastResult();
    EXPECT_EQ(r.end, ScanEnd::Complete);
    EXPECT_FALSE(r.cut);
    const Picture p = ReadWithImageMagick(out_, dir_);
    ASSERT_GT(p.width, 0);
    const double dpi = c.dpi;
    EXPECT_EQ(p.height, c.dpi * length / 100);
    const double tolerance = 2.0 / dpi + 0.004;
    const double top = c.top / 100.0;

    // Down the middle of the first block column: a block from 0.75 inch into the scan (a
    // quarter inch into the paper) and one an inch after it, each half an inch tall.
    const int column = static_cast<int>(0.5 * dpi);
    ASSERT_LT(column, p.width);
    const auto down = Runs(p.height, static_cast<int>(0.2 * dpi),
                           [&](int y) { return BlockLike(p.at(column, y), c.mode); });
    std::vector<double> wantTops;
    // The first two rows of blocks (red, blue: both dark in grey); the third is light cyan.
    for (int k = 0; k < 2; ++k) {
      const double t = 0.75 + k - top;
      if (t > 0 && t + 0.5 < length / 100.0) wantTops.push_back(t);
    }
    std::string found;
    for (const Span& run : down) found += " " + std::to_string(run.first / dpi) + "-" + std::to_string((run.last + 1) / dpi);
    ASSERT_EQ(down.size(), wantTops.size()) << "blocks found at" << found;
    for (size_t k = 0; k < down.size(); ++k) {
      EXPECT_NEAR(down[k].first / dpi, wantTops[k], tolerance) << "block " << k << " top";
      EXPECT_NEAR((down[k].last + 1) / dpi, wantTops[k] + 0.5, tolerance) << "block " << k << " bottom";
    }

    // Across the middle of the first block: from a quarter to three quarters of an inch.
    const int row = static_cast<int>((wantTops[0] + 0.25) * dpi);
    const auto across = Runs(p.width, static_cast<int>(0.2 * dpi),
                             [&](int x) { return BlockLike(p.at(x, row), c.mode); });
    ASSERT_EQ(across.size(), 1u);
    EXPECT_NEAR(across[0].first / dpi, 0.25, tolerance);
    EXPECT_NEAR((across[0].last + 1) / dpi, 0.75, tolerance);
  }
}

// A window of the high-resolution lines that the sheet fills ends with every line planned:
// the last line the scanner sends stands for the window's last two lines.
TEST_F(SheetScan, HighResolutionWindowEndsWithThePlannedHeight) {
  struct Case {
    int mode, dpi, length;
  };
  const Case cases[] = {{0, 300, 500}, {0, 150, 500}, {3, 200, 333}, {4, 300, 401}, {0, 400, 251}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.dpi) + " dpi, " +
                 std::to_string(c.length) + " hundredths");
    ScanSettings.CustomWidth = 400;
    ASSERT_TRUE(Scan(c.mode, c.dpi, true, 0, c.length, "height" + std::to_string(n++)));
    ASSERT_NE(control_->LastPlan().window.Flags & 8, 0);
    const int planned = c.dpi * c.length / 100;
    EXPECT_EQ(control_->LastPlan().heightPx, planned);
    const ScanResult r = control_->LastResult();
    EXPECT_EQ(r.end, ScanEnd::Complete);
    EXPECT_FALSE(r.cut);
    EXPECT_EQ(r.linesReceived, planned);
    std::string size = scantest::OutsideSize(out_, 1, dir_);
    EXPECT_EQ(size, std::to_string(control_->LastPlan().widthPx) + " " + std::to_string(planned));
  }
}

// The brightness of the scan settings' extended page (1 to 50, 5 the factory setting) goes
// out in the scan window and lightens the scan step by step, in colour and in grey, with the
// high-resolution window on and off.
TEST_F(SheetScan, BrightnessLightensTheScan) {
  for (int mode : {0, 3}) {
    for (bool box : {false, true}) {
      double previous = -1;
      double at5 = 0, at50 = 0;
      for (int brightness : {1, 5, 20, 35, 50}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", box " + (box ? "on" : "off") + ", brightness " +
                     std::to_string(brightness));
        ScanSettings.ScanBrightness = brightness;
        ASSERT_TRUE(Scan(mode, 200, box, 0, 200, "bright" + std::to_string(mode) + std::to_string(brightness)));
        EXPECT_EQ(control_->LastPlan().window.Brightness, brightness);
        const Picture p = ReadWithImageMagick(out_, dir_);
        ASSERT_GT(p.width, 0);
        double sum = 0;
        for (uint8_t v : p.rgb) sum += v;
        const double mean = sum / static_cast<double>(p.rgb.size());
        EXPECT_GT(mean, previous + 1.0);
        previous = mean;
        if (brightness == 5) at5 = mean;
        if (brightness == 50) at50 = mean;
      }
      // Over the whole range the difference is plain to see.
      EXPECT_GT(at50 - at5, 40.0);
    }
  }
}

}  // namespace
}  // namespace orb

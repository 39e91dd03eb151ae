// Every image tool over every image kind, at an odd and an even width and a height that ends
// inside a strip, along both roads a user takes: the tool's own apply on the active document
// (what its page's OK runs, then File, Save As) and a batch file run by the batch engine (one
// batch over every source, so every file of the run is checked). Each result is read back
// by ImageMagick (and tiffinfo for the saved TIFF's layout) and compared with ImageMagick
// doing the same operation, or with the filter's formula computed here, apart from the
// program. A kind a tool does not take is checked too: its button is hidden for that kind,
// a conversion it does not offer changes nothing, and a batch passes the image through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Document.h"
#include "app/batch/BatchEngine.h"
#include "app/batch/BatchFile.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tools/ApplyPipeline.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolPageModels.h"
#include "tools/ToolTable.h"
#include "tools/join/JoinOutput.h"
#include "tools/transform/Crop.h"
#include "tools/transform/PaletteConvert.h"
#include "tools/transform/ReduceRes.h"
#include "tools/transform/Rotate90.h"
#include "tools/transform/Split.h"
#include "tests/common/ProgramSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::tools;
using orbtest::Shell;

// 300 lines: more than one strip of these narrow lines (a strip holds at most 256 lines); not
// a multiple of 8, so that a quarter turn's 300 columns end inside a byte of a bilevel line.
constexpr int kHeight = 300;
static_assert(kHeight % 8 != 0);
constexpr int kWidths[] = {37, 38};

// ----- the sources -----------------------------------------------------------------------

// The kinds, as ImageMagick makes them ("%S" the size). The bilevel page is a drawing: two
// specks (1 x 1 and 2 x 2) among shapes far larger, so that despeckle has something to take.
// "kept as grey" is a black-and-white scan whose lines are still grey (the program
// thresholds it itself when it saves): the same drawing in grey, far from the threshold.
enum class Kind { Colour, Grey, P256, P16, Bilevel, KeptGrey };
struct Source {
  Kind id;
  const char* name;
  int kind;         // the ImageKind the program opens it as
  const char* map;  // the samples compared: the colours a palette stands for
};
const Source kSources[] = {
    {Kind::Colour, "colour", IK_RGB, "rgb"},       {Kind::Grey, "grey", IK_GREY, "gray"},
    {Kind::P256, "256 colours", IK_PALETTE256, "rgb"}, {Kind::P16, "16 colours", IK_PALETTE16, "rgb"},
    {Kind::Bilevel, "bilevel", IK_BW, "gray"},     {Kind::KeptGrey, "bilevel kept as grey", IK_BW, "gray"},
};

const char* Plan(Kind k) {
  switch (k) {
    case Kind::Colour: return "-size %S -seed 3 plasma: -type TrueColor -depth 8";
    case Kind::Grey: return "-size %S -seed 4 plasma: -colorspace gray -type grayscale -depth 8";
    case Kind::KeptGrey:
      // The bilevel drawing in grey: shapes of 60 on a background from 250 down to 140.
      return "-size %S 'gradient:gray(250)-gray(140)' +antialias -fill 'gray(60)' -draw 'rectangle 3,10 33,60' "
             "-draw 'circle 18,150 18,168' -draw 'polygon 0,200 36,230 0,262' -draw 'rectangle 30,100 30,100' "
             "-draw 'rectangle 8,283 9,284' -type grayscale -depth 8";
    case Kind::P256:
      return "-size 31x41 -seed 5 plasma: +dither -colors 200 -sample %S! -fill white -draw 'point 0,0' -type Palette "
             "-depth 8";
    case Kind::P16:
      return "-size 31x41 -seed 6 plasma: +dither -colors 15 -sample %S! -fill white -draw 'point 0,0' -type Palette "
             "-depth 4";
    case Kind::Bilevel:
      return "-size %S xc:white +antialias -fill black -draw 'rectangle 3,10 33,60' -draw 'circle 18,150 18,168' "
             "-draw 'polygon 0,200 36,230 0,262' -draw 'rectangle 30,100 30,100' -draw 'rectangle 8,283 9,284' "
             "-threshold 50% -type Bilevel -depth 1";
  }
  return "";
}
// The bilevel drawing without its specks: what despeckle leaves.
const char* kBilevelWithoutSpecks =
    "-size %S xc:white +antialias -fill black -draw 'rectangle 3,10 33,60' -draw 'circle 18,150 18,168' "
    "-draw 'polygon 0,200 36,230 0,262' -threshold 50% -type Bilevel -depth 1";

std::string Sized(std::string plan, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  for (size_t at; (at = plan.find("%S")) != std::string::npos;) plan.replace(at, 2, size);
  return plan;
}

// ----- pixels as ImageMagick reads them ----------------------------------------------------

struct Pixels {
  int w = 0, h = 0, ch = 1;
  std::string bytes;
  uint8_t At(int x, int y, int c) const { return static_cast<uint8_t>(bytes[(static_cast<size_t>(y) * w + x) * ch + c]); }
  void Set(int x, int y, int c, int v) { bytes[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<char>(v); }
};

Pixels Read(const std::string& path, const std::string& map, const std::string& op = "") {
  Pixels p;
  p.ch = map == "rgb" ? 3 : 1;
  const std::string size = Shell("convert '" + path + "' " + op + " -format '%w %h' info: 2>&1");
  if (std::sscanf(size.c_str(), "%d %d", &p.w, &p.h) != 2) ADD_FAILURE() << path << ": " << size;
  p.bytes = orbtest::Samples(path, map, op);
  EXPECT_EQ(p.bytes.size(), static_cast<size_t>(p.w) * p.h * p.ch) << path;
  return p;
}

// How closely a result must match: exact unless a resampler or a quantiser lies between.
struct Tolerance {
  int margin = 0;          // pixels left out at the left, right and top edge
  int left = 0, right = 0; // columns left out besides
  int bottom = 0;          // lines left out at the bottom
  int maxDiff = 0;         // largest difference of a sample allowed
  double meanDiff = 0;     // mean difference allowed
  double minPsnr = 0;      // instead of the above: the least PSNR (dB) against the expected
  int maxColours = 0;      // and at most this many colours
};

struct Expected {
  Pixels pixels;
  Tolerance tol;
};

// Compares `got` with `want`; an empty string when they agree, else what differs.
std::string Compare(const Pixels& got, const Expected& want) {
  const Pixels& e = want.pixels;
  if (got.w != e.w || got.h != e.h || got.ch != e.ch) {
    return "size " + std::to_string(got.w) + "x" + std::to_string(got.h) + " against " + std::to_string(e.w) + "x" +
           std::to_string(e.h);
  }
  const Tolerance& t = want.tol;
  double sum = 0, sq = 0;
  long n = 0;
  int worst = 0, wx = 0, wy = 0;
  for (int y = t.margin; y < e.h - t.bottom; ++y) {
    for (int x = t.margin + t.left; x < e.w - t.margin - t.right; ++x) {
      for (int c = 0; c < e.ch; ++c) {
        const int d = std::abs(int(got.At(x, y, c)) - int(e.At(x, y, c)));
        sum += d;
        sq += double(d) * d;
        ++n;
        if (d > worst) worst = d, wx = x, wy = y;
      }
    }
  }
  if (n == 0) return "nothing compared";
  if (t.minPsnr > 0) {
    const double psnr = sq == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sq);
    if (psnr < t.minPsnr) return "PSNR " + std::to_string(psnr) + " dB";
    return {};
  }
  if (worst > t.maxDiff || sum / n > t.meanDiff) {
    return "largest difference " + std::to_string(worst) + " at (" + std::to_string(wx) + ", " + std::to_string(wy) +
           "), mean " + std::to_string(sum / n);
  }
  return {};
}

// ----- the filters' formulas, written from their descriptions --------------------------------

// Brightness and contrast: the 256-entry table.
std::vector<int> BrightContTable(int brightness, int contrast) {
  std::vector<int> t(256);
  if (contrast >= 0) {
    const double w = contrast / 100.0 * 256;
    const int n = static_cast<int>(256 - w), z = static_cast<int>(w * 0.5);
    const double r = n > 0 ? 256 / (256 - w) : 0;
    for (int i = 0; i < 256; ++i) t[i] = i < z ? 0 : i < z + n ? static_cast<int>((i - z) * r) : 255;
  } else {
    const double a = contrast / -100.0, o = a * 256 * 0.5, step = (256 - o - o) * 0.00390625;
    double s = o;
    for (int i = 0; i < 256; ++i) t[i] = static_cast<int>(s += step);
  }
  const int d = static_cast<int>(brightness * 2.55);
  for (int& v : t) v = std::clamp(v + d, 0, 255);
  return t;
}

// A cubic Bezier curve sampled at t = i / 256, y taken to the nearest integer and clamped.
std::vector<int> CurveTable(const int (&pts)[8]) {
  std::vector<int> t(256);
  for (int i = 0; i < 256; ++i) {
    const double u = i / 256.0, v = 1 - u;
    const double y = v * v * v * pts[1] + 3 * v * v * u * pts[3] + 3 * v * u * u * pts[5] + u * u * u * pts[7];
    t[i] = std::clamp(static_cast<int>(y + 0.5), 0, 255);
  }
  return t;
}
constexpr int kCurve[8] = {0, 0, 40, 230, 200, 255, 255, 255};

Pixels MapSamples(Pixels p, const std::vector<int>& table) {
  for (char& b : p.bytes) b = static_cast<char>(table[static_cast<uint8_t>(b)]);
  return p;
}

// White and black point: the level of a pixel (the mean of its samples) decides for all.
Pixels BWPoint(Pixels p, int white, int black) {
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      int level = 0;
      for (int c = 0; c < p.ch; ++c) level += p.At(x, y, c);
      level /= p.ch;
      const int to = level > white ? 255 : level < black ? 0 : -1;
      if (to >= 0)
        for (int c = 0; c < p.ch; ++c) p.Set(x, y, c, to);
    }
  }
  return p;
}

// The fixed threshold: below 255 - 5 x level is black.
Pixels Threshold(Pixels p, int level) {
  const int t = 255 - 5 * level;
  for (char& b : p.bytes) b = static_cast<uint8_t>(b) < t ? '\0' : '\xff';
  return p;
}

// 3 x 3 neighbourhoods with the first line standing in for the line above it and the last
// for the line below it. The first and last pixel of a line have no full neighbourhood and
// keep their own values.
template <typename F>
Pixels Neighbourhood(const Pixels& s, F f) {
  Pixels o = s;
  for (int y = 0; y < s.h; ++y) {
    for (int x = 1; x + 1 < s.w; ++x) {
      for (int c = 0; c < s.ch; ++c) {
        int v[9], k = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) v[k++] = s.At(x + dx, std::clamp(y + dy, 0, s.h - 1), c);
        o.Set(x, y, c, f(v));
      }
    }
  }
  return o;
}
Pixels Median3(const Pixels& s) {
  return Neighbourhood(s, [](int* v) {
    std::nth_element(v, v + 4, v + 9);
    return v[4];
  });
}
Pixels Sharpen(const Pixels& s, int level) {
  const double k = level * 10.0 / 100.0;
  return Neighbourhood(s, [k](int* v) {
    const int c = v[4], sum = v[0] + v[1] + v[2] + v[3] + v[5] + v[6] + v[7] + v[8];
    const int d = static_cast<int>((sum - 8 * c) * k);
    return std::clamp(c - d, 0, 255);
  });
}

// Nearest pixel at half the resolution: every second pixel of every second line.
Pixels EverySecond(const Pixels& s) {
  Pixels o;
  o.w = s.w / 2, o.h = s.h / 2, o.ch = s.ch;
  o.bytes.resize(static_cast<size_t>(o.w) * o.h * o.ch);
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x)
      for (int c = 0; c < o.ch; ++c) o.Set(x, y, c, s.At(2 * x, 2 * y, c));
  return o;
}

// The mean of a pixel's samples, truncated, as one grey sample (or repeated as colour).
Pixels MeanGrey(const Pixels& s, int outChannels) {
  Pixels o;
  o.w = s.w, o.h = s.h, o.ch = outChannels;
  o.bytes.resize(static_cast<size_t>(o.w) * o.h * o.ch);
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      int sum = 0;
      for (int c = 0; c < s.ch; ++c) sum += s.At(x, y, c);
      for (int c = 0; c < o.ch; ++c) o.Set(x, y, c, sum / s.ch);
    }
  }
  return o;
}

// ----- the program's side --------------------------------------------------------------------

// The active document as the tool pages find it.
class DocumentHost final : public ToolDocumentHost {
 public:
  explicit DocumentHost(orb::ImageDocument& doc) : doc_(doc) {}
  ImageState* ActiveImage() override { return doc_.working(); }
  void SetWorkingImage(ImageState* image) override { doc_.SetWorking(image); }
  void UpdateView(int) override {}
  void ImageChanged() override {}
  std::unique_ptr<IApplyProgress> MakeProgress(int, int) override { return nullptr; }

 private:
  orb::ImageDocument& doc_;
};


// One source file of the run.
struct Made {
  const Source* source;
  int width;
  std::string path;
};

// What the tool does on the program's road: the page's settings and its OK on the active
// document. False when the tool refused the image (nothing may change then).
using Apply = std::function<bool(const Made&, orb::ImageDocument&, ToolDocumentHost&)>;
// The expected picture of a source through the tool (read by ImageMagick from the source).
using Expect = std::function<Expected(const Made&)>;

struct ToolCase {
  const char* name;
  int toolId;                       // its button on the tools page (0: the other tools page)
  std::vector<Kind> applyKinds;     // what its page takes
  Apply apply;
  std::string batch;                // its batch section (empty: not in batch files)
  std::vector<Kind> batchKinds;     // what a batch changes (every other kind passes through)
  Expect expect;
  std::function<void()> settings = {};  // the records, as the page leaves them
};

// Rows that show a fault not mended yet: left out of the comparison until it is, each with
// what is wrong. Remove a line when its fault is mended; the row then shows the mend.
enum class Road { Page, Batch };
struct KnownFault {
  const char* tool;
  Road road;
  std::vector<Kind> kinds;
  const char* fault;
};
// None now: every row is compared on every kind it takes.
const std::vector<KnownFault> kKnownFaults = {};
const KnownFault* Known(const char* tool, Road road, Kind kind) {
  for (const KnownFault& f : kKnownFaults) {
    if (std::string(f.tool) == tool && f.road == road && std::find(f.kinds.begin(), f.kinds.end(), kind) != f.kinds.end())
      return &f;
  }
  return nullptr;
}

bool Takes(const std::vector<Kind>& kinds, Kind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); }

const std::vector<Kind> kAll = {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel};
const std::vector<Kind> kTone = {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16};
const std::vector<Kind> kColourGrey = {Kind::Colour, Kind::Grey};

class ImageToolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orbtest::FreshTestFolder("tooltable");
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "src");
    orb::SetTempFilesFolder((dir_ / "work").string());
    saved_ = Records::Take();
    CancelFlag = 0;
  }
  void TearDown() override {
    saved_.Put();
    orb::SetTempFilesFolder("");
    CancelFlag = 0;
    fs::remove_all(dir_);
  }

  // The process-wide records the tools read, put back after the test.
  struct Records {
    orb::BrightContRecord brightCont;
    orb::BWPointRecord bwPoint;
    orb::BWThresholdRecord threshold;
    orb::DescreenRecord noise;
    orb::DespeckleRecord despeckle;
    orb::GammaRecord gamma;
    orb::SharpenRecord sharpen;
    orb::PaletteRecord palette;
    orb::Rotate90Record rotate;
    static Records Take() {
      return {BrightContSettings, BWPointSettings, BWThresholdSettings, DescreenSettings, DespeckleSettings,
              GammaSettings,      SharpenSettings, PaletteSettings,     Rotate90Settings};
    }
    void Put() const {
      BrightContSettings = brightCont, BWPointSettings = bwPoint, BWThresholdSettings = threshold;
      DescreenSettings = noise, DespeckleSettings = despeckle, GammaSettings = gamma;
      SharpenSettings = sharpen, PaletteSettings = palette, Rotate90Settings = rotate;
    }
  };

  std::vector<Made> MakeSources() {
    std::vector<Made> out;
    for (const Source& s : kSources) {
      for (int w : kWidths) {
        Made m{&s, w, (dir_ / "src" / (std::string(s.name) + " " + std::to_string(w) + ".tif")).string()};
        std::replace(m.path.begin(), m.path.end(), ' ', '-');
        const std::string cmd = "convert " + Sized(Plan(s.id), w, kHeight) +
                                " -density 300 -units PixelsPerInch -compress none '" + m.path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        out.push_back(m);
      }
    }
    return out;
  }

  // Opens the source as the user opens a file; the kept-grey kind as a black-and-white scan
  // whose lines are still grey.
  bool OpenInto(orb::ImageDocument& doc, const Made& m) {
    if (orb::OpenImageIntoDocument(doc.working(), m.path, nullptr, nullptr, orbtest::ProgramSettings()) != orb::OpenResult::Opened) return false;
    if (m.source->id == Kind::KeptGrey) {
      ImageState* f = doc.fileImage();
      f->state = VS_NORMAL;
      f->kind = IK_BW;
      f->linesOneBytePerPixel = 1;
      f->thresholdPending = 1;
    }
    return true;
  }

  fs::path dir_;
  Records saved_;
};

// The threshold level every case uses and what it means: below 125 is black.
constexpr int kLevel = 26;

void ThresholdRecord() {
  BWThresholdSettings = orb::BWThresholdRecord();
  BWThresholdSettings.ThresholdingType = 0;
  BWThresholdSettings.FixedThreshhold = kLevel;
  BWThresholdSettings.SoftwareThreshold = 1;
}

// The source as the user sees it: a kept-grey scan is the black and white it becomes.
Pixels Seen(const Made& m, const std::string& op = "", std::string map = "") {
  if (map.empty()) map = m.source->map;
  if (m.source->id != Kind::KeptGrey) return Read(m.path, map, op);
  Pixels p = Threshold(Read(m.path, "gray", op), kLevel);
  if (map == "gray") return p;
  Pixels rgb = p;
  rgb.ch = 3;
  rgb.bytes.clear();
  for (char b : p.bytes) rgb.bytes.append(3, b);
  return rgb;
}

Expected Exact(Pixels p) { return Expected{std::move(p), {}}; }


std::vector<ToolCase> Cases() {
  auto pipeline = [](ApplyPlan (*plan)()) {
    return [plan](const Made&, orb::ImageDocument&, ToolDocumentHost& host) { return ApplyToolToActiveImage(host, plan(), orbtest::ProgramSettings().Filters(), orbtest::ProgramSettings().TiffTexts()) == 0; };
  };
  auto pending = [](PendingFilter which) {
    return [which](const Made&, orb::ImageDocument&, ToolDocumentHost& host) { return PreviewPendingFilter(host, which); };
  };
  // The record as a scan at 300 x 150 dpi leaves it (a file holds one resolution).
  auto turn = [](int direction) {
    return [direction](const Made&, orb::ImageDocument& doc, ToolDocumentHost& host) {
      doc.working()->yDpi = 150;
      Rotate90Settings.Direction = direction;
      return TurnActiveImage(orb::tools::ToolContext{host, orbtest::ProgramSettings()}, Rotate90Settings.Direction) == 0;
    };
  };
  auto convert = [](int mode) {
    return [mode](const Made&, orb::ImageDocument&, ToolDocumentHost& host) {
      PaletteSettings.ConvertTo = static_cast<uint32_t>(mode);
      return ConvertActiveImage(orb::tools::ToolContext{host, orbtest::ProgramSettings()}, mode) == 0;
    };
  };
  const std::string curve = [] {
    std::string s;
    for (int v : kCurve) s += std::to_string(v) + ",";
    return s;
  }();
  return {
      {"invert", kToolInvert, {Kind::Colour, Kind::Grey, Kind::Bilevel, Kind::KeptGrey}, pipeline(&InvertApply),
       "[Invert]\nInvert=True\n", kAll,
       [](const Made& m) {
         if (m.source->id == Kind::KeptGrey) return Exact(Threshold(Read(m.path, "gray", "-negate"), kLevel));
         return Exact(Read(m.path, m.source->map, "-negate"));
       }},
      {"mirror", kToolMirror, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       pipeline(&MirrorApply), "[Mirror]\nMirror=True\n", kAll, [](const Made& m) { return Exact(Seen(m, "-flop")); }},
      {"turn right", kToolRotate90, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       turn(kTurnRight), "[Rotate90]\nDirection=1\n", kAll,
       [](const Made& m) { return Exact(Seen(m, "-rotate 90")); }},
      {"turn left", kToolRotate90, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       turn(kTurnLeft), "[Rotate90]\nDirection=0\n", kAll,
       [](const Made& m) { return Exact(Seen(m, "-rotate -90")); }},
      {"half turn", kToolRotate90, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       turn(kTurnHalf), "[Rotate90]\nDirection=2\n", kAll, [](const Made& m) { return Exact(Seen(m, "-rotate 180")); }},
      // To the last column and the last row, and a rectangle inside the image whose width
      // is no multiple of 8 and starts inside a byte of a bilevel line: exactly what was chosen.
      {"crop", kToolCrop, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       [](const Made& m, orb::ImageDocument&, ToolDocumentHost& host) {
         return CropActiveImage(orb::tools::ToolContext{host, orbtest::ProgramSettings()}, CropRect{5, 9, m.width - 5, kHeight - 9}) == 0;
       },
       "", {},
       [](const Made& m) {
         return Exact(Seen(m, "-crop " + std::to_string(m.width - 5) + "x" + std::to_string(kHeight - 9) + "+5+9 +repage"));
       }},
      {"crop inside", kToolCrop, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       [](const Made& m, orb::ImageDocument&, ToolDocumentHost& host) {
         return CropActiveImage(orb::tools::ToolContext{host, orbtest::ProgramSettings()}, CropRect{3, 7, m.width - 15, kHeight - 20}) == 0;
       },
       "", {},
       [](const Made& m) {
         return Exact(Seen(m, "-crop " + std::to_string(m.width - 15) + "x" + std::to_string(kHeight - 20) + "+3+7 +repage"));
       }},
      // 300 to 150 dpi: Lanczos-3 for colour and grey (compared with ImageMagick's, away from
      // the edges, where the two feed different pixels), the nearest pixel for the others.
      {"reduce", kToolReduceRes, {Kind::Colour, Kind::Grey, Kind::P256, Kind::P16, Kind::Bilevel, Kind::KeptGrey},
       [](const Made&, orb::ImageDocument&, ToolDocumentHost& host) { return ReduceActiveImage(orb::tools::ToolContext{host, orbtest::ProgramSettings()}, 150) == 0; }, "", {},
       [](const Made& m) {
         const int w = m.width / 2, h = kHeight / 2;
         if (m.source->id == Kind::Colour || m.source->id == Kind::Grey) {
           // Exactly half: an odd width's last column lies beyond the last result pixel.
           return Expected{Read(m.path, m.source->map,
                                "-crop " + std::to_string(2 * w) + "x" + std::to_string(kHeight) +
                                    "+0+0 +repage -filter Lanczos -resize " + std::to_string(w) + "x" +
                                    std::to_string(h) + "!"),
                           Tolerance{.margin = 3, .bottom = 3, .maxDiff = 12, .meanDiff = 1.5}};
         }
         return Exact(EverySecond(Seen(m)));
       }},
      {"brightness and contrast", kToolBrightCont, kTone, pending(PendingFilter::BrightCont),
       "[BrightnessContrast]\nBrightness=20\nContrast=30\n", kTone,
       [](const Made& m) { return Exact(MapSamples(Seen(m), BrightContTable(20, 30))); },
       [] {
         BrightContSettings.Brightness = 20;
         BrightContSettings.Contrast = 30;
       }},
      {"white and black point", kToolBWPoint, kTone, pending(PendingFilter::BWPoint),
       "[WhiteBlackPoint]\nWhite=200\nBlack=60\n", kTone, [](const Made& m) { return Exact(BWPoint(Seen(m), 200, 60)); },
       [] {
         BWPointSettings.White = 200;
         BWPointSettings.Black = 60;
       }},
      {"tone curve", kToolGamma, kTone, pending(PendingFilter::ToneCurve),
       "[Gamma]\nChannel=0\nBezierControlPointsAll=" + curve + "\n", kTone,
       [](const Made& m) { return Exact(MapSamples(Seen(m), CurveTable(kCurve))); },
       [] {
         GammaSettings.Channel = 0;
         for (int i = 0; i < 4; ++i) GammaSettings.curves[0][i] = orb::CurvePoint{kCurve[2 * i], kCurve[2 * i + 1]};
       }},
      {"sharpen", kToolSharpen, kColourGrey,
       [](const Made&, orb::ImageDocument&, ToolDocumentHost& host) { return ApplyToolToActiveImage(host, SharpenApply(SharpenSettings.Level), orbtest::ProgramSettings().Filters(), orbtest::ProgramSettings().TiffTexts()) == 0; },
       "[SharpenBlur]\nLevel=5\n", kColourGrey,
       [](const Made& m) { return Exact(Sharpen(Seen(m), 5)); }, [] { SharpenSettings.Level = 5; }},
      {"blur", kToolSharpen, kColourGrey,
       [](const Made&, orb::ImageDocument&, ToolDocumentHost& host) { return ApplyToolToActiveImage(host, SharpenApply(SharpenSettings.Level), orbtest::ProgramSettings().Filters(), orbtest::ProgramSettings().TiffTexts()) == 0; },
       "[SharpenBlur]\nLevel=-4\n", kColourGrey,
       [](const Made& m) { return Exact(Sharpen(Seen(m), -4)); }, [] { SharpenSettings.Level = -4; }},
      {"noise removal", kToolDescreen, kColourGrey, pipeline(&NoiseRemovalApply), "[NoiseRemoval]\nLevel=1\n",
       kColourGrey, [](const Made& m) { return Exact(Median3(Seen(m))); },
       [] { DescreenSettings.Level = 1; }},
      {"despeckle", kToolDespeckle, {Kind::Bilevel, Kind::KeptGrey}, pipeline(&DespeckleApply),
       "[BinaryDespeckle]\nSpeckWidth=3\nSpeckHeight=3\n", {Kind::Bilevel},
       [](const Made& m) {
         const std::string clean = m.path + ".clean.tif";
         EXPECT_EQ(std::system(("convert " + Sized(kBilevelWithoutSpecks, m.width, kHeight) + " '" + clean + "'").c_str()),
                   0);
         return Exact(Read(clean, "gray"));
       },
       [] {
         DespeckleSettings.SpeckWidth = 3;
         DespeckleSettings.SpeckHeight = 3;
       }},
      // The threshold page works on a scan kept as grey; a batch thresholds grey images it
      // converts to black and white.
      {"threshold", kToolThreshold, {Kind::KeptGrey}, pending(PendingFilter::Threshold),
       "[Palette]\nConvertTo=4\n[BinaryThreshold]\nThresholdingType=0\nFixedThreshhold=26\n", {Kind::Grey},
       [](const Made& m) { return Exact(Threshold(Read(m.path, "gray"), kLevel)); }},
      // Palette conversion, each mode to the kinds the page offers it for.
      {"to 24-bit colour", kToolPalette, {Kind::P256, Kind::P16, Kind::Grey, Kind::Bilevel},
       convert(kToRgb), "[Palette]\nConvertTo=0\n", {}, [](const Made& m) { return Exact(Seen(m, "", "rgb")); }},
      {"to 256 colours", kToolPalette, {Kind::Colour, Kind::P16, Kind::Grey, Kind::Bilevel},
       convert(kTo256), "[Palette]\nConvertTo=1\n", {Kind::Colour},
       [](const Made& m) {
         if (m.source->id == Kind::Colour) return Expected{Read(m.path, "rgb"), Tolerance{.minPsnr = 30, .maxColours = 256}};
         return Exact(Seen(m, "", "rgb"));
       }},
      {"to 16 colours", kToolPalette, {Kind::Colour}, convert(kTo16), "[Palette]\nConvertTo=2\n", {Kind::Colour},
       [](const Made& m) { return Expected{Read(m.path, "rgb"), Tolerance{.minPsnr = 18, .maxColours = 16}}; }},
      {"to grey", kToolPalette, {Kind::Colour, Kind::P256, Kind::P16, Kind::Bilevel}, convert(kToGrey),
       "[Palette]\nConvertTo=3\n", {Kind::Colour}, [](const Made& m) { return Exact(MeanGrey(Seen(m, "", "rgb"), 1)); }},
      {"to black and white", kToolPalette, {Kind::Grey}, convert(kToBilevel), "", {},
       [](const Made& m) { return Exact(Threshold(Read(m.path, "gray"), kLevel)); }},
  };
}

// The conversion a palette row asks for.
int ModeOf(const ToolCase& c) {
  const std::string n = c.name;
  return n == "to 24-bit colour" ? kToRgb : n == "to 256 colours" ? kTo256 : n == "to 16 colours" ? kTo16
         : n == "to grey" ? kToGrey : kToBilevel;
}

// The result's colours as the expected picture counts them.
std::string ResultMap(const Made& m, const ToolCase& c) {
  if (std::string(c.name) == "to 24-bit colour" || std::string(c.name) == "to 256 colours" ||
      std::string(c.name) == "to 16 colours")
    return "rgb";
  if (std::string(c.name) == "to grey" || std::string(c.name) == "to black and white") return "gray";
  return m.source->map;
}

// One row of the table a test, so that the rows run side by side.
class ImageToolRow : public ImageToolTable, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> RowNames() {
  std::vector<std::string> names;
  for (const ToolCase& c : Cases()) names.push_back(c.name);
  return names;
}

TEST(ImageToolRows, HeightEndsInsideAStripForEveryKindsLines) {
  for (int w : kWidths)
    for (int bytes : {w, 3 * w}) EXPECT_NE(kHeight % StripLines(static_cast<size_t>(bytes)), 0) << bytes;
}

TEST_P(ImageToolRow, OnEveryKindThroughItsPageAndThroughABatch) {
  const std::vector<Made> sources = MakeSources();
  ASSERT_EQ(sources.size(), std::size(kSources) * std::size(kWidths));
  const std::vector<ToolCase> cases = Cases();
  const auto row = std::find_if(cases.begin(), cases.end(), [](const ToolCase& t) { return t.name == GetParam(); });
  ASSERT_NE(row, cases.end());
  {
    const ToolCase& c = *row;
    // ----- the page's OK on the active document, then Save As (uncompressed TIFF)
    for (const Made& m : sources) {
      SCOPED_TRACE(std::string(m.source->name) + ", width " + std::to_string(m.width));
      saved_.Put();
      ThresholdRecord();
      if (c.settings) c.settings();
      orb::ImageDocument doc;
      doc.SetDiscardChanges(true);
      ASSERT_TRUE(OpenInto(doc, m));
      DocumentHost host(doc);
      ImageState* const before = doc.working();
      const bool offered = Takes(c.applyKinds, m.source->id);
      // The tools page shows the tool's button for the kinds it takes, and hides it for the
      // others; the palette page offers a conversion only for the kinds it takes.
      const int state = m.source->id == Kind::KeptGrey ? VS_NORMAL : VS_OPENED;
      const ToolButtonPlan buttons = ViewToolButtons(true, m.source->kind, state);
      const bool shown = std::find(buttons.shown.begin(), buttons.shown.end(), c.toolId) != buttons.shown.end();
      // A conversion of a scan still in grey lines (it thresholds on the way, as the save does)
      // is checked as the scan ends in the running frame (UneditedScanRoads), not here.
      if (c.toolId == kToolPalette && m.source->id == Kind::KeptGrey) {
        continue;
      }
      if (c.toolId == kToolPalette) {
        EXPECT_TRUE(shown);
        EXPECT_EQ(IsOfferedConversion(m.source->kind, ModeOf(c)), offered);
      } else {
        EXPECT_EQ(shown, offered);
      }
      if (!offered) {
        // A conversion the page does not offer is refused and changes nothing.
        if (c.toolId == kToolPalette) {
          EXPECT_FALSE(c.apply(m, doc, host));
          EXPECT_EQ(doc.working(), before);
        }
        continue;
      }
      if (Known(c.name, Road::Page, m.source->id)) {
        continue;
      }
      if (!c.apply(m, doc, host)) {
        ADD_FAILURE() << "the tool refused the image";
        continue;
      }
      const std::string saved = (dir_ / "saved.tif").string();
      fs::remove(saved);
      ASSERT_EQ(doc.WriteCopy(OF_TIFF, saved, nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
      const Expected want = c.expect(m);
      const std::string map = ResultMap(m, c);
      const Pixels got = Read(saved, map);
      EXPECT_EQ(Compare(got, want), "") << "page; against the source: " << Compare(got, Exact(Seen(m)));
      const std::string info = Shell("tiffinfo '" + saved + "' 2>&1");
      EXPECT_NE(info.find("Image Width: " + std::to_string(want.pixels.w) + " Image Length: " +
                          std::to_string(want.pixels.h)),
                std::string::npos)
          << info;
      if (want.tol.maxColours > 0) {
        EXPECT_LE(std::stoi(Shell("identify -format '%k' '" + saved + "'")), want.tol.maxColours);
      }
      // A quarter turn swaps the resolutions: the 150 dpi down the page go across it.
      if (std::string(c.name) == "turn right" || std::string(c.name) == "turn left") {
        EXPECT_NE(info.find("Resolution: 150, 300"), std::string::npos) << info;
      }
    }

    // ----- one batch file over every source that can be opened as a file
    if (c.batch.empty()) return;
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    std::string files;
    int n = 0;
    for (const Made& m : sources) {
      if (m.source->id == Kind::KeptGrey) continue;
      files += "File" + std::to_string(n++) + "=" + m.path + "\n";
    }
    const std::string bch = (dir_ / "run.bch").string();
    std::ofstream(bch, std::ios::binary) << "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" +
                                                (dir_ / "out").string() +
                                                "\nSaveAsFormat=tif-uncompressed\n[Files]\n" + files + c.batch;
    fs::remove(orb::batch::LogPathFor(bch));
    saved_.Put();
    const orb::batch::BatchSummary summary = orb::batch::RunBatch(bch, orbtest::ProgramSettings());
    EXPECT_EQ(summary.files, n);
    EXPECT_EQ(summary.saved, n) << orbtest::ReadFile(orb::batch::LogPathFor(bch));
    for (const Made& m : sources) {
      if (m.source->id == Kind::KeptGrey) continue;
      SCOPED_TRACE(std::string("batch, ") + m.source->name + ", width " + std::to_string(m.width));
      const std::string out = (dir_ / "out" / fs::path(m.path).filename()).string();
      ASSERT_TRUE(fs::exists(out));
      if (Known(c.name, Road::Batch, m.source->id)) continue;
      const bool changes = Takes(c.batchKinds, m.source->id);
      Expected want = changes ? c.expect(m) : Exact(Read(m.path, m.source->map));
      const Pixels got = Read(out, changes ? ResultMap(m, c) : std::string(m.source->map));
      EXPECT_EQ(Compare(got, want), "") << "against the source: " << Compare(got, Exact(Read(m.path, m.source->map)));
      const std::string info = Shell("tiffinfo '" + out + "' 2>&1");
      EXPECT_NE(info.find("Image Width: " + std::to_string(want.pixels.w) + " Image Length: " +
                          std::to_string(want.pixels.h)),
                std::string::npos)
          << info;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ImageToolRow, ::testing::ValuesIn(RowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char ch : info.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// The split of a fresh scan into two pages, and the join of colour images side by side; the
// join takes uncompressed colour TIFFs only.
TEST_F(ImageToolTable, SplitAndJoinOnEveryKind) {
  const std::vector<Made> sources = MakeSources();
  ThresholdRecord();
  for (const Made& m : sources) {
    SCOPED_TRACE(std::string(m.source->name) + ", width " + std::to_string(m.width));
    // A vertical line at column 18 and a horizontal one at line 100. Page widths go down to a
    // multiple of 8; page 2 follows page 1's columns.
    const int w2 = (m.width - 18 - 1) / 8 * 8;
    const std::string vertical1 = "-crop 16x" + std::to_string(kHeight) + "+0+0 +repage";
    const std::string vertical2 = "-crop " + std::to_string(w2) + "x" + std::to_string(kHeight) + "+16+0 +repage";
    const std::string horizontal1 = "-crop " + std::to_string(m.width) + "x100+0+0 +repage";
    const std::string horizontal2 = "-crop " + std::to_string(m.width) + "x" + std::to_string(kHeight - 101) + "+0+101 +repage";
    const struct {
      int orientation, position;
      std::string page1, page2;
    } splits[] = {{kSplitVertical, 18, vertical1, vertical2}, {kSplitHorizontal, 100, horizontal1, horizontal2}};
    for (const auto& s : splits) {
      const fs::path scanDir = dir_ / ("split-" + std::to_string(s.orientation));
      fs::remove_all(scanDir);
      fs::create_directories(scanDir);
      const std::string scan = (scanDir / "scan.tif").string();
      fs::copy_file(m.path, scan);
      orb::ImageDocument doc;
      doc.SetDiscardChanges(true);
      ASSERT_EQ(orb::OpenImageIntoDocument(doc.working(), scan, nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
      if (m.source->id == Kind::KeptGrey) {
        ImageState* f = doc.fileImage();
        f->kind = IK_BW;
        f->linesOneBytePerPixel = 1;
        f->thresholdPending = 1;
      }
      doc.fileImage()->state = VS_NORMAL;
      ASSERT_EQ(SplitScan(doc.working(), orbtest::ProgramSettings(), s.orientation, s.position, {}, SplitOutput{scan, OF_TIFF}),
                SplitResult::Split);
      std::string page1, page2;
      MakeSplitPageNames(scan, ScanSettings, &page1, &page2);
      for (const auto& [page, op] : {std::pair{page1, s.page1}, std::pair{page2, s.page2}}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(fs::exists(page));
        EXPECT_EQ(Compare(Read(page, m.source->map), Exact(Seen(m, op))), "");
        EXPECT_NE(Shell("tiffinfo '" + page + "' 2>&1").find("Image Width:"), std::string::npos);
      }
    }

    // Join: the source and its mirror image side by side.
    const std::string other = m.path + ".flop.tif";
    ASSERT_EQ(std::system(("convert '" + m.path + "' -flop -compress none '" + other + "'").c_str()), 0);
    orb::join::JoinModel model;
    model.MakeCanvas(orb::JoinImagesRecord{});
    model.SetMode(orb::join::kModeFree);
    const bool joins = m.source->id == Kind::Colour;
    EXPECT_EQ(model.AddItem(m.path), joins);
    if (!joins) continue;
    ASSERT_TRUE(model.AddItem(other));
    for (size_t i = 0; i < 2; ++i) {
      orb::Rect& r = model.items[i].rect;
      const int left = static_cast<int>(i) * m.width;
      r = orb::Rect{left, 0, left + r.Width(), r.Height()};
    }
    const std::string joined = (dir_ / "joined.tif").string();
    orb::join::JoinOptions options;
    options.outputPath = joined;
    ASSERT_EQ(orb::join::WriteJoinedImage(model, options, nullptr).result, orb::join::JoinResult::Written);
    EXPECT_EQ(Compare(Read(joined, "rgb"), Exact(Read(m.path, "rgb", "'" + other + "' +append"))), "");
  }
}

}  // namespace

#include "tools/join/JoinRotate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "tools/join/JoinRgbRun.h"
#include "tools/transform/Deskew.h"
#include "tools/transform/Rotate90.h"

namespace orb::join {
namespace {

// The join's turn is the deskew tool's: the same bounding box, laid centred on the turned
// item, and the same source pixel for every result pixel (the one under its centre).
using Turn = tools::DeskewGeometry;

Turn MakeTurn(int32_t w, int32_t h, double angle, uint8_t direction) {
  return tools::DeskewSize(w, h, tools::SignedDeskewAngle(tools::DeskewAngle{angle, direction}));
}

// Source lines by number, each read once while the rows they serve move on: a ring
// indexed by line number modulo its size.
class LineWindow {
 public:
  LineWindow(LineReader* reader, size_t lineBytes, int32_t lines)
      : reader_(reader), bytes_(lineBytes), rows_(static_cast<size_t>(lines), -1),
        data_(lineBytes * static_cast<size_t>(lines)) {}
  const uint8_t* Line(int32_t row) {
    const size_t slot = static_cast<size_t>(row) % rows_.size();
    uint8_t* p = data_.data() + slot * bytes_;
    if (rows_[slot] != row) {
      if (ReadLines(reader_, p, kReadByNumber, row) != 1) return nullptr;
      rows_[slot] = row;
    }
    return p;
  }

 private:
  LineReader* reader_;
  size_t bytes_;
  std::vector<int32_t> rows_;
  std::vector<uint8_t> data_;
};

class TurnRun {
 public:
  TurnRun(ImageState* source, const Turn& t) : src_(source), t_(t), run_(source, kReadByNumber) {}
  ImageState* Run(Point* tracked, size_t trackedCount);

 private:
  bool Rows();

  ImageState* src_;
  Turn t_;
  RgbRun run_;
};

// The operation code a turned join item carries.
constexpr uint32_t kOpJoinTurn = 6;

bool TurnRun::Rows() {
  const int32_t W = src_->width;
  const int32_t H = src_->height;
  // Each result row reaches the source rows between its two ends' rows: a window of
  // that many lines (and a few for the truncations) serves every row.
  const int32_t span = static_cast<int32_t>(std::ceil(std::fabs(t_.width * t_.s))) + 4;
  const int32_t windowLines = std::min(H, span);
  std::vector<uint8_t> out(static_cast<size_t>(t_.width) * 3);
  const size_t lineBytes = static_cast<size_t>(W) * 3;
  LineWindow window(run_.Reader(), lineBytes, windowLines);
  for (int32_t y = 0; y < t_.height; ++y) {
    if ((y & 15) == 0) PumpMessages();
    if (IsCancelled()) return false;
    std::fill(out.begin(), out.end(), uint8_t{255});
    for (int32_t x = 0; x < t_.width; ++x) {
      const double sxf = t_.SampleX(x, y);
      const double syf = t_.SampleY(x, y);
      // Negative positions are outside (a cast would round them up to 0).
      if (sxf < 0 || syf < 0) continue;
      const auto sx = static_cast<int32_t>(std::min(sxf, 2e9));
      const auto sy = static_cast<int32_t>(std::min(syf, 2e9));
      if (sx >= W || sy >= H) continue;
      const uint8_t* line = window.Line(H - 1 - sy);
      if (!line) return false;
      std::copy_n(line + static_cast<size_t>(sx) * 3, 3, out.data() + static_cast<size_t>(x) * 3);
    }
    if (!run_.Write(out.data())) return false;
  }
  return true;
}

ImageState* TurnRun::Run(Point* tracked, size_t trackedCount) {
  bool ok = false;
  try {
    ok = run_.Open(t_.width, t_.height) && Rows();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // A run not kept takes its record and raw image file with it.
  ImageState* result = ok ? run_.Keep(kOpJoinTurn) : nullptr;
  if (!result) return nullptr;
  const int32_t H = src_->height;
  for (size_t i = 0; i < trackedCount; ++i) {
    // The result pixel that holds the centre of the point's pixel turned.
    const double sx = tracked[i].x + 0.5;
    const double sy = (H - 1 - tracked[i].y) + 0.5;
    const double xx = sx * t_.c - sy * t_.s;
    const double yy = sx * t_.s + sy * t_.c;
    tracked[i] = Point{static_cast<int32_t>(std::floor(xx - t_.x0)),
                       static_cast<int32_t>(std::floor(t_.y0 + t_.height - yy))};
  }
  return result;
}

// A whole quarter turn moves every pixel whole: it goes through the tool's quarter turn
// (tile file, bounded memory), exactly the turned size, not through sines that miss the
// pixel grid by a rounding.
ImageState* TurnByQuarters(ImageState* source, int quarters, Point* tracked, size_t trackedCount) {
  const int direction = quarters == 1 ? tools::kTurnLeft : quarters == 3 ? tools::kTurnRight : tools::kTurnHalf;
  const int32_t W = source->width;
  const int32_t H = source->height;
  // A colour source's kind never depends on the threshold: no record is needed for it. The
  // turned item is the join's working material, never a file of the user's: no TIFF texts.
  const tools::ApplyOutcome out = tools::TurnImage(source, BWThresholdRecord{}, TiffTexts{}, direction);
  if (out.result != tools::ApplyResult::Applied || out.working == source) return nullptr;
  for (size_t i = 0; i < trackedCount; ++i) {
    const Point p = tracked[i];
    if (direction == tools::kTurnLeft) {
      tracked[i] = Point{p.y, W - 1 - p.x};
    } else if (direction == tools::kTurnRight) {
      tracked[i] = Point{H - 1 - p.y, p.x};
    } else {
      tracked[i] = Point{W - 1 - p.x, H - 1 - p.y};
    }
  }
  return out.working;
}

}  // namespace

int WholeQuarterTurns(double angle, uint8_t direction) {
  const double degrees = direction ? angle : -angle;
  const double quarters = std::round(degrees / 90);
  if (std::fabs(degrees - quarters * 90) > 1e-9) return 0;
  return ((static_cast<int>(quarters) % 4) + 4) % 4;
}

TurnedSize TurnedSizeOf(int32_t width, int32_t height, double angle) {
  if (const int quarters = WholeQuarterTurns(angle, 1)) {
    return quarters == 2 ? TurnedSize{width, height} : TurnedSize{height, width};
  }
  const Turn t = MakeTurn(width, height, angle, 1);
  return TurnedSize{t.width, t.height};
}

ImageState* RotateRgbRecord(ImageState* source, double angle, uint8_t direction, Point* tracked,
                            size_t trackedCount) {
  if (!source || source->kind != IK_RGB || source->width <= 0 || source->height <= 0) return nullptr;
  if (const int quarters = WholeQuarterTurns(angle, direction)) return TurnByQuarters(source, quarters, tracked, trackedCount);
  TurnRun run(source, MakeTurn(source->width, source->height, angle, direction));
  return run.Run(tracked, trackedCount);
}

}  // namespace orb::join

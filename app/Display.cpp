/*
 * Draws an image record into pictures fitted to its view's window. A display gets them in one of
 * two ways: progressively, where DrawIncomingBand or SequentialPass feed StartBand, BandRows and
 * EndBand for the image's family, or by a rebuild that reads rows by number through RowSource. The
 * magnifier and print renders sample the image in the same way. A scale factor f is image pixels
 * per display pixel times 10000, so display row r shows image row r·f/10000. One band state per
 * family lives in g_bandStates; g_sharedLock guards the thumbnail, full-size and statistics values
 * that other threads read, and g_passes tracks running passes so commands can wait for them to
 * end.
 */
#include "app/Display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "engine/VersionViews.h"
#include "engine/ToolSettings.h"
#include "engine/filters/FilterChain.h"
#include "scanning/ScanPlan.h"

// Read by the show entry points: when it equals kDragMagnifier, a show renders the magnifier
// instead of rebuilding the fitted display.
std::atomic<uint16_t> ViewDragMode{0};

namespace orb {
namespace {

// Message identifier given to Notify when a print render finds too little free memory for its
// picture.
constexpr int kMsgPrintMemory = 33063;

// Each enumerator, None included, indexes one entry of g_bandStates, so runs of different families
// keep separate state.
enum class Family { None, Colour, Indexed, BilevelGrey, BilevelAny };

// Maps an image kind to its drawing family; an unknown kind gives None, which every entry point
// treats as nothing to draw. With `forBand` false a bilevel kind is always BilevelAny, e.g. IK_BW
// for the magnifier or print, and only band drawing picks the grey variant from the settings.
Family FamilyOf(uint16_t kind, bool forBand, const MiscSettingsRecord& misc) {
  switch (kind) {
    case IK_RGB:
      return Family::Colour;
    case IK_PALETTE256:
    case IK_PALETTE16:
    case IK_GREY:
    case IK_GREY_FROM_GREEN:
      return Family::Indexed;
    case IK_BW:
    case IK_BW_FROM_GREEN:
    case IK_BW_SAVED_AS_4:
      if (!forBand) return Family::BilevelAny;  // callers pick the variant themselves
      return BilevelGreyDisplay(misc) ? Family::BilevelGrey : Family::BilevelAny;
    default:
      return Family::None;
  }
}

// trunc(a x 10000.0 / f) and trunc(a x f / 10000) in 64 bits.
inline int32_t ToDisplay(int64_t a, int32_t f) {
  // Rounds toward zero through a double. For example a=250, f=25000 gives 250·10000/25000 = 100,
  // and a=249 gives 99.6, which becomes 99.
  return static_cast<int32_t>(static_cast<double>(a) * 10000.0 / static_cast<double>(f));
}
// The product is taken in 64 bits because `a` is int64_t. For example x=100, f=25000 gives
// 2500000/10000 = 250.
inline int32_t ToImage(int64_t a, int32_t f) { return static_cast<int32_t>(a * f / 10000); }

// Copies all 256 palette entries, keeping only the low byte of each channel, so any byte value an
// 8-bit picture holds finds a colour.
void FillColourTable(DisplayImage& img, const ImageState& image) {
  for (size_t i = 0; i < 256; ++i) {
    img.colours[i] = ColourBytes{static_cast<uint8_t>(image.palette[i].red & 0xFF),
                                 static_cast<uint8_t>(image.palette[i].green & 0xFF),
                                 static_cast<uint8_t>(image.palette[i].blue & 0xFF)};
  }
}

// Bytes of memory the system could still give, from /proc/meminfo (0 when unknown).
uint64_t AvailablePhysicalMemory() {
  // Each line reads as "Key: value unit", and getline consumes the rest of the line. MemAvailable
  // is given in kB, hence the ×1024. If the key is missing, or a line breaks the number
  // extraction, the loop ends and the sysconf page count is used instead.
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  // The fallback is available pages times page size. It is 0 when either query fails, and
  // PrintImage then refuses to print.
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

// Guards the four values below. The accessors return copies of the shared pointers, so a reader
// keeps its picture alive even after a new one is published.
std::mutex g_sharedLock;
DisplaySurface* g_thumbSurface = nullptr;
DisplayImagePtr g_thumbImage;
DisplayImagePtr g_fullImage;
// Per-channel minimum, maximum and mean of the last RGB rebuild, zeroed at the start of each one.
std::array<ChannelStatistics, 3> g_stats;

// Publish functions swap the pointer under the lock. The previous picture lives on in any copy a
// reader already took.
void PublishThumb(DisplayImagePtr img) {
  std::lock_guard<std::mutex> l(g_sharedLock);
  g_thumbImage = std::move(img);
}
void PublishFull(DisplayImagePtr img) {
  std::lock_guard<std::mutex> l(g_sharedLock);
  g_fullImage = std::move(img);
}

// ----- progressive band drawing ------------------------------------------------------

struct BandDrawState {
  // Set only when StartBand succeeds. BandRows and EndBand do nothing for an inactive state, so a
  // failed start leaves nothing to release.
  bool active = false;
  Family family = Family::None;
  ImageState* image = nullptr;
  ViewState* view = nullptr;  // the state the view keeps of it, drawn into
  // The view's region captured when the run starts, in image pixels; width and height are its
  // extent.
  int32_t left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
  int32_t imageWidth = 0, imageHeight = 0;
  // Also the stride between the rows handed to BandRows, and the size of each kept early row.
  size_t lineBytes = 0;  // bytes of one delivered row
  DisplayFit fit;
  // A scan of unknown length: the picture is a strip as high as the window and rows wrap to its
  // top.
  bool openEnded = false;
  // The fitted picture being drawn, also installed as the view's bitmaps[2].
  DisplayImagePtr display;
  std::vector<int32_t> columns;  // source column of every display column
  // Full-size following.
  DisplayImagePtr client;
  // The full-size ring is as high as the window; clientRow is its next row and wraps to 0 at the
  // bottom.
  int32_t clientWidth = 0, clientHeight = 0, clientRow = 0;
  bool fullSizeStarted = false;
  // Thumbnail.
  DisplaySurface* thumb = nullptr;
  DisplayImagePtr thumbImage;
  // Scale of the thumbnail picture; lastThumbRow is the last thumbnail row written, or -1 before
  // any.
  int32_t thumbFactor = 0, lastThumbRow = -1;
  bool thumbWrapped = false;
  // Rows.
  int64_t rowCounter = 0;
  // Last display row written, -1 before the first. The enlargement path instead uses it as the
  // next row to fill.
  int32_t lastDisplayRow = -1;
  // Make the next fitted paint re-centre and prepare the view: once at the start, and again after
  // full-size drawing has used the window.
  bool viewNeedsClearing = true, thumbNeedsClearing = true, fullSizeDrawn = false;
  // Whether PrepareView ran during the run; EndBand asks for an erasing invalidate when it never
  // did.
  bool prepared = false;
  // Grey-level bilevel.
  std::vector<uint32_t> counts;
  int32_t rowsAccumulated = 0;
  int32_t accumulatedRow = -1;
  // Image columns summed per display column in grey bilevel, f/10000 but at least 1.
  int32_t step = 1;
  // The first rows as they came, while they are few, when the window had only a stand-in
  // size at the start: once it gets its real one (a new document's first layout) they are
  // drawn again at its fit rather than enlarged from what the provisional fit kept of them.
  std::vector<uint8_t> earlyRows;
  bool keepingEarlyRows = false;
  bool replaying = false;
};

// Up to this much of a run's first rows is kept for a refit.
constexpr size_t kEarlyRowsBytes = size_t{16} << 20;

// One state per Family value. A new start of the same family overwrites the state of the run
// before it.
BandDrawState g_bandStates[5];

// The window the band is shown in, as the view's state names it now: a view that closes
// takes its window out of the state, and a run still going then draws into no window.
DisplaySurface* Surface(const BandDrawState& st) { return st.view ? SurfaceOf(*st.view) : nullptr; }

BandDrawState& StateOf(Family f) { return g_bandStates[static_cast<int>(f)]; }

// Colour pictures hold 24-bit RGB; every other family draws into 8-bit pictures indexed through
// the colour table.
uint32_t BitsFor(Family f) { return f == Family::Colour ? 24u : 8u; }

// On the first paint, or after full-size drawing, re-centres the viewport on the fit, prepares the
// view and shows rows 0..row-1 already filled. For example a first paint at row 5 shows rows 0–4
// and then row 5.
void PaintDisplayRow(BandDrawState& st, int32_t row) {
  // A replay is shown whole by the refit that asked for it.
  if (!Surface(st) || st.replaying) return;
  if (st.viewNeedsClearing || st.fullSizeDrawn) {
    st.viewNeedsClearing = false;
    st.fullSizeDrawn = false;
    Rect rect = Surface(st)->ClientRect();
    CentreViewportOrigin(rect, nullptr, st.fit.width, st.fit.height, st.fit.horizontalLarger);
    st.view->clientRect = rect;
    Surface(st)->PrepareView();
    st.prepared = true;
    if (row > 0) Surface(st)->ShowDisplayRows(0, row);
  }
  Surface(st)->ShowDisplayRows(row, 1);
}

// Colour and indexed drawing pass false, so only FittedDisplay paints them; bilevel drawing also
// paints under ViewRefresh.
bool FittedPaintWanted(bool refreshToo) {
  const uint32_t status = AppStatus.load();
  if (HasStatus(status, StatusBit::FittedDisplay)) return true;
  return refreshToo && HasStatus(status, StatusBit::ViewRefresh);
}

// Writes image row `src` into display row `d` for the colour and indexed families.
void FillSampledRow(BandDrawState& st, int32_t d, const uint8_t* src) {
  DisplayImage& img = *st.display;
  std::lock_guard<std::mutex> l(img.lock);
  uint8_t* dst = img.Row(d);
  const int32_t w = st.fit.width;
  if (st.family == Family::Colour) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t c = st.columns[static_cast<size_t>(x)];
      if (c >= st.imageWidth) break;
      std::memcpy(dst + static_cast<size_t>(x) * 3, src + static_cast<size_t>(c) * 3, 3);
    }
  } else {
    for (int32_t x = 0; x < w; ++x) {
      int32_t c = st.columns[static_cast<size_t>(x)];
      if (c >= st.imageWidth) c = st.imageWidth - 1;
      if (c < 0) c = 0;
      dst[x] = src[c];
    }
  }
}

// Grey = 255 − 255·b/(n−b), where n is the bytes looked at per column and b the black ones. For
// example step 4 over 4 rows gives n=16: b=4 gives 170, b=8 gives 0, and more clamps to 0. The
// counts reset even when nothing is painted.
void ConvertGreyRow(BandDrawState& st) {
  if (st.accumulatedRow < 0 || st.rowsAccumulated == 0) return;
  if (FittedPaintWanted(true)) {
    DisplayImage& img = *st.display;
    {
      std::lock_guard<std::mutex> l(img.lock);
      uint8_t* dst = img.Row(st.accumulatedRow);
      const int64_t n = static_cast<int64_t>(st.rowsAccumulated) * st.step;
      for (int32_t x = 0; x < st.fit.width; ++x) {
        const int64_t b = st.counts[static_cast<size_t>(x)];
        int64_t dnm = n - b;
        // An all-black column would divide by zero; with 1 the result is far below zero and clamps
        // to black.
        if (dnm == 0) dnm = 1;
        double g = 255.0 - 255.0 * static_cast<double>(b) / static_cast<double>(dnm);
        int32_t v = static_cast<int32_t>(g);
        dst[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    PaintDisplayRow(st, st.accumulatedRow);
  }
  std::fill(st.counts.begin(), st.counts.end(), 0u);
  st.rowsAccumulated = 0;
}

// Maps image row y to a thumbnail row. When several image rows fall on one thumbnail row, only the
// first is drawn: with thumbFactor 40000, image rows 0–3 give row 0 once.
void DrawThumbnailRow(BandDrawState& st, int64_t y, const uint8_t* src) {
  if (!st.thumb || !st.thumbImage || st.thumbFactor <= 0) return;
  DisplayImage& t = *st.thumbImage;
  int32_t row = ToDisplay(y, st.thumbFactor);
  bool wrapped = false;
  // An open-ended strip wraps. Returning to row 0 after a later row resets lastThumbRow so the top
  // is drawn again.
  if (st.openEnded && t.height > 0) {
    row %= t.height;
    if (row == 0 && st.lastThumbRow > 0) {
      st.lastThumbRow = -1;
      wrapped = true;
    }
  }
  if (row >= t.height) return;
  if (row <= st.lastThumbRow && !wrapped) return;
  st.lastThumbRow = row;
  {
    std::lock_guard<std::mutex> l(t.lock);
    uint8_t* dst = t.Row(row);
    for (int32_t x = 0; x < t.width; ++x) {
      int32_t c = ToImage(x, st.thumbFactor);
      if (c > st.imageWidth - 1) c = st.imageWidth - 1;
      if (c < 0) c = 0;
      if (st.family == Family::Colour) {
        std::memcpy(dst + static_cast<size_t>(x) * 3, src + static_cast<size_t>(c) * 3, 3);
      } else {
        dst[x] = src[c];
      }
    }
  }
  // A bottom-up picture is filled but not shown row by row.
  if (st.image->rowOrder != 0) return;
  if (st.thumbNeedsClearing) {
    st.thumbNeedsClearing = false;
    st.thumb->PrepareView();
  }
  st.thumb->ShowDisplayRows(row, 1);
}

// Copies the image row 1:1 from the view's visible left edge into the ring row. For example an
// image 1000 wide in a 1204-wide ring copies 1000 pixels and leaves 204 white. It sets
// fullSizeDrawn so the fitted view is prepared again before its next paint.
void DrawFullSizeRow(BandDrawState& st, const uint8_t* src) {
  if (!st.client) return;
  DisplayImage& c = *st.client;
  if (!st.fullSizeStarted) {
    st.fullSizeStarted = true;
    st.clientRow = 0;
  }
  st.fullSizeDrawn = true;
  const size_t bpp = st.family == Family::Colour ? 3 : 1;
  const int32_t from = std::max(st.view->visibleSource.left, 0);
  const int32_t avail = std::max(0, st.imageWidth - from);
  const int32_t n = std::min(c.width, avail);
  {
    std::lock_guard<std::mutex> l(c.lock);
    uint8_t* dst = c.Row(st.clientRow);
    if (n > 0) std::memcpy(dst, src + static_cast<size_t>(from) * bpp, static_cast<size_t>(n) * bpp);
    // The rest of a row narrower than the window stays white.
    std::memset(dst + static_cast<size_t>(n) * bpp, 255, static_cast<size_t>(c.width - n) * bpp);
  }
  if (Surface(st)) Surface(st)->ShowFullSizeRow(st.clientRow);
  if (++st.clientRow >= c.height) st.clientRow = 0;
}

// Resets the family's state, captures the region, fits it to the window and creates the display
// picture, column map, full-size ring, thumbnail and grey counters. It returns Nothing with the
// state left inactive when the window or region gives no fit, and OutOfMemory when the picture
// cannot be made.
RebuildOutcome StartBand(Family family, ProgressiveDisplay* pd) {
  BandDrawState& st = StateOf(family);
  st = BandDrawState{};
  st.family = family;
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  st.image = &image;
  st.view = &view;
  // Without a window, the size comes from the view's last client rectangle, moved to the origin.
  Rect client = Surface(st) ? Surface(st)->ClientRect()
                           : Rect{0, 0, view.clientRect.Width(), view.clientRect.Height()};
  view.clientRect = client;
  const int32_t cw = client.Width(), ch = client.Height();
  st.left = view.region.left;
  st.top = view.region.top;
  st.right = view.region.right;
  st.bottom = view.region.bottom;
  st.width = st.right - st.left;
  st.height = st.bottom - st.top;
  st.imageWidth = image.width;
  st.imageHeight = image.height;
  st.lineBytes = static_cast<size_t>(std::max(image.storedLineWidth, 0));
  st.openEnded = IsOpenEndedScan(pd->settings.scan, image);
  // Early rows are kept only while the window reports a provisional size.
  st.keepingEarlyRows = Surface(st) && Surface(st)->SizeIsProvisional();
  st.fit = ComputeDisplayFit(st.width, st.height, cw, ch, st.openEnded,
                             st.openEnded ? FitRule::Contain : ViewFitRule(view.region, image.width, image.height, cw, ch));
  // The strip's extent is the window height, so the region's bottom follows it until EndBand sets
  // the whole image.
  if (st.openEnded) view.region.bottom = ch;
  view.fitScale = st.fit.factor;
  // Full-size drawing copies from this left edge; its width is the window's, rounded.
  view.visibleSource = PixelRect{0, 0, RoundUp4(std::max(cw, 0)), 0};
  if (st.fit.factor <= 0) return RebuildOutcome::Nothing;

  // The old display picture is dropped unless the navigator shares it; a shared pointer then keeps
  // it alive there.
  if (view.bitmaps[2] && view.bitmaps[2] != view.bitmaps[0])
    view.bitmaps[2].reset();
  DisplayImagePtr disp = MakeDisplayImage(st.fit.width, st.fit.height, BitsFor(family), image.rowOrder != 0);
  if (!disp) return RebuildOutcome::OutOfMemory;
  if (family != Family::Colour) FillColourTable(*disp, image);
  view.bitmaps[2] = disp;
  st.display = disp;
  st.columns.resize(static_cast<size_t>(st.fit.width));
  // Display column x shows image column left + x·f/10000. For example left 100, f 25000 gives
  // columns 100, 102, 105 for x = 0, 1, 2.
  for (int32_t x = 0; x < st.fit.width; ++x) st.columns[static_cast<size_t>(x)] = st.left + ToImage(x, st.fit.factor);

  // The full-size ring is made only for a window with extent; it is published even when its
  // allocation failed, which then clears the shared value.
  if (cw > 0 && ch > 0) {
    st.clientWidth = RoundUp4(cw);
    st.clientHeight = ch;
    st.client = MakeDisplayImage(st.clientWidth, st.clientHeight, BitsFor(family), false);
    if (st.client && family != Family::Colour) FillColourTable(*st.client, image);
    PublishFull(st.client);
  }

  const uint32_t status = AppStatus.load();
  // A thumbnail is drawn only while scanning or opening, and only when a thumbnail window is
  // registered.
  if ((ScanStateOf(status) == ScanState::Scanning || HasStatus(status, StatusBit::Opening)) && ThumbnailSurface()) {
    st.thumb = ThumbnailSurface();
    Rect tr = st.thumb->ClientRect();
    DisplayFit tf = ComputeDisplayFit(st.width, st.height, tr.Width(), tr.Height(), st.openEnded);
    st.thumbFactor = tf.factor;
    if (tf.factor > 0) {
      st.thumbImage = MakeDisplayImage(tf.width, tf.height, BitsFor(family), image.rowOrder != 0);
      if (st.thumbImage && family != Family::Colour) FillColourTable(*st.thumbImage, image);
      // The thumbnail stands in as the navigator picture during the run; EndBand takes it out if
      // it is still there.
      view.bitmaps[0] = st.thumbImage;
      PublishThumb(st.thumbImage);
    }
  }
  if (family == Family::BilevelGrey) {
    // For example f 35000 sums 3 image columns per display column.
    st.step = std::max(1, st.fit.factor / 10000);
    st.counts.assign(static_cast<size_t>(st.fit.width), 0u);
  }
  st.active = true;
  return RebuildOutcome::Rebuilt;
}

// Draws image row `src`, the run's next, into the fitted display. False when it falls
// below the display: the band ends there.
bool DrawFittedRow(BandDrawState& st, const uint8_t* src) {
  const int32_t f = st.fit.factor;
  const int32_t dh = st.fit.height;
  const int64_t y = st.rowCounter;
  // An open-ended scan is never enlarged (its width fit is at least 1:1); at 1:1 its rows
  // still come into view as they arrive, wrapping like a chart.
  if (f <= 10000 && !st.openEnded) {
    // Enlargement or 1:1: every display row up to this image row shows it; painted at the end.
    int32_t r = std::max(st.lastDisplayRow, 0);
    while (r < dh) {
      FillSampledRow(st, r, src);
      if (ToImage(r, f) <= y) {
        ++r;
      } else {
        break;
      }
    }
    st.lastDisplayRow = r;
    return true;
  }
  // Reduction: the image row's own display row. An open-ended strip wraps it modulo the height,
  // and at the wrap lastDisplayRow goes back to -1 so row 0 is drawn again.
  int32_t d = ToDisplay(y, f);
  if (st.openEnded && dh > 0) {
    d %= dh;
    if (d == 0 && st.lastDisplayRow > 0) st.lastDisplayRow = -1;
  }
  // An image longer than the picture ends the band here; BandRows stops the batch.
  if (d >= dh) return false;
  switch (st.family) {
    case Family::Colour:
    case Family::Indexed:
      // Only the first image row landing on a display row is sampled. The row is painted at once
      // only for a top-down picture.
      if (d <= st.lastDisplayRow) break;
      FillSampledRow(st, d, src);
      st.lastDisplayRow = d;
      if (FittedPaintWanted(false) && st.image->rowOrder == 0) PaintDisplayRow(st, d);
      break;
    case Family::BilevelAny: {
      DisplayImage& img = *st.display;
      // A display pixel turns black when any byte in [c−k, c+k) of any image row on this display
      // row is 0; the row starts white when first reached. For example f 160000 gives k=2.
      const int32_t k = std::max(1, (f / 10000) / 8);
      {
        std::lock_guard<std::mutex> l(img.lock);
        uint8_t* dst = img.Row(d);
        if (d != st.lastDisplayRow) std::memset(dst, 255, static_cast<size_t>(img.width));
        for (int32_t x = 0; x < st.fit.width; ++x) {
          if (dst[x] == 0) continue;
          int32_t c = std::min(st.columns[static_cast<size_t>(x)], st.imageWidth - 1);
          const int32_t lo = std::max(0, c - k);
          const int32_t hi = std::min(st.imageWidth, c + k);
          if (hi > lo && std::memchr(src + lo, 0, static_cast<size_t>(hi - lo))) dst[x] = 0;
        }
      }
      st.lastDisplayRow = d;
      if (FittedPaintWanted(true)) PaintDisplayRow(st, d);
      break;
    }
    case Family::BilevelGrey: {
      // A new display row first converts and paints the one gathered so far, then starts gathering
      // this row's black counts over step columns.
      if (d != st.accumulatedRow) {
        ConvertGreyRow(st);
        st.accumulatedRow = d;
      }
      for (int32_t x = 0; x < st.fit.width; ++x) {
        const int32_t c = st.columns[static_cast<size_t>(x)];
        const int32_t end = std::min(st.imageWidth, c + st.step);
        uint32_t zeros = 0;
        for (int32_t j = std::max(c, 0); j < end; ++j) zeros += src[j] == 0;
        st.counts[static_cast<size_t>(x)] += zeros;
      }
      ++st.rowsAccumulated;
      st.lastDisplayRow = d;
      break;
    }
    case Family::None:
      break;
  }
  return true;
}

// Appends the raw row. Once the total would pass the cap, or the row width is unknown, keeping
// stops for the rest of the run and the buffer is freed.
void KeepEarlyRow(BandDrawState& st, const uint8_t* src) {
  if (!st.keepingEarlyRows) return;
  if (st.lineBytes == 0 || st.earlyRows.size() + st.lineBytes > kEarlyRowsBytes) {
    st.keepingEarlyRows = false;
    std::vector<uint8_t>().swap(st.earlyRows);
    return;
  }
  st.earlyRows.insert(st.earlyRows.end(), src, src + st.lineBytes);
}

// Rows are contiguous at lineBytes each, and the status is read once per batch. Per row the order
// is fitted display, early-row keeping, full-size, thumbnail, then the counter. A colour run
// ignores rows past the image's height.
void BandRows(Family family, const uint8_t* rows, int count) {
  BandDrawState& st = StateOf(family);
  if (!st.active || !rows || count <= 0) return;
  const size_t stride = st.lineBytes;
  if (family == Family::Colour && st.rowCounter >= st.imageHeight) return;
  const uint32_t status = AppStatus.load();
  const bool fullSize = HasStatus(status, StatusBit::FullSizeDisplay);
  const bool thumb =
      st.thumb && (ScanStateOf(status) == ScanState::Scanning || HasStatus(status, StatusBit::Opening));

  for (int i = 0; i < count; ++i) {
    const uint8_t* src = rows + stride * static_cast<size_t>(i);
    // Falling below the display ends the batch without counting the row.
    if (!DrawFittedRow(st, src)) return;
    KeepEarlyRow(st, src);
    if (fullSize) DrawFullSizeRow(st, src);
    if (thumb) DrawThumbnailRow(st, st.rowCounter, src);
    ++st.rowCounter;
  }
}

// Draws the kept first rows again into a fresh fit; true when every row of the run so far
// was kept, so the new picture holds them all at its own scale.
bool ReplayEarlyRows(BandDrawState& st) {
  if (!st.keepingEarlyRows || st.lineBytes == 0 || st.rowCounter <= 0 ||
      st.earlyRows.size() != st.lineBytes * static_cast<size_t>(st.rowCounter))
    return false;
  const int64_t rows = st.rowCounter;
  st.rowCounter = 0;
  st.lastDisplayRow = -1;
  st.replaying = true;
  for (int64_t r = 0; r < rows; ++r) {
    if (!DrawFittedRow(st, st.earlyRows.data() + st.lineBytes * static_cast<size_t>(r))) break;
    ++st.rowCounter;
  }
  st.replaying = false;
  st.rowCounter = rows;
  return true;
}

// The rows an earlier fit has drawn, sampled into a new picture of the same region: a view
// laid out while the first bands arrive keeps them (the navigator's picture is the display's
// at the end of the run, so rows lost here would stay white there). Row r of the new picture
// takes row r x `toFactor` / `fromFactor` of the old one: the rows of the same image lines
// (an open-ended scan's pictures are as high as their windows, not as the image).
void CarryOverRows(const DisplayImage& from, int32_t fromLastRow, int32_t fromFactor, DisplayImage& to,
                   int32_t toLastRow, int32_t toFactor, size_t bytesPerPixel) {
  // For example an old fit of 20000 and a new one of 10000 (twice as large) gives new row r = old
  // row r/2, capped at the old last drawn row; columns scale by the width ratio. scoped_lock takes
  // both picture locks together.
  if (fromLastRow < 0 || from.width <= 0 || from.height <= 0 || to.width <= 0 || fromFactor <= 0) return;
  const int32_t last = std::min(toLastRow, to.height - 1);
  std::scoped_lock both(from.lock, to.lock);
  for (int32_t r = 0; r <= last; ++r) {
    const int32_t fr = std::min<int32_t>(fromLastRow, static_cast<int32_t>(int64_t{r} * toFactor / fromFactor));
    const uint8_t* src = from.Row(std::min(fr, from.height - 1));
    uint8_t* dst = to.Row(r);
    for (int32_t x = 0; x < to.width; ++x) {
      const int32_t fx = static_cast<int32_t>(int64_t{x} * from.width / to.width);
      std::memcpy(dst + static_cast<size_t>(x) * bytesPerPixel, src + static_cast<size_t>(fx) * bytesPerPixel,
                  bytesPerPixel);
    }
  }
}

// Fits an active run to its surface's present size (see RefitProgressiveDisplay).
bool RefitBand(BandDrawState& st) {
  // Does nothing, returning false, when the run is inactive, the size gives no fit, the fitted
  // size is unchanged, or the new picture cannot be made. The old picture then stays in use.
  if (!st.active || !Surface(st) || !st.display) return false;
  const Rect client = Surface(st)->ClientRect();
  const int32_t cw = client.Width(), ch = client.Height();
  ImageState& image = *st.image;
  ViewState& view = *st.view;
  const FitRule rule = st.openEnded ? FitRule::Contain : ViewFitRule(view.region, image.width, image.height, cw, ch);
  const DisplayFit fit = ComputeDisplayFit(st.width, st.height, cw, ch, st.openEnded, rule);
  if (fit.factor <= 0 || (fit.width == st.fit.width && fit.height == st.fit.height)) return false;
  DisplayImagePtr disp = MakeDisplayImage(fit.width, fit.height, BitsFor(st.family), image.rowOrder != 0);
  if (!disp) return false;  // keep drawing into the old picture
  if (st.family != Family::Colour) FillColourTable(*disp, image);
  view.clientRect = client;
  if (st.openEnded) view.region.bottom = ch;
  view.fitScale = fit.factor;
  view.visibleSource = PixelRect{0, 0, RoundUp4(std::max(cw, 0)), 0};
  view.bitmaps[2] = disp;
  // The old picture is kept alive here until its rows have been carried over.
  const DisplayImagePtr old = std::exchange(st.display, disp);
  const int32_t oldLastRow = st.lastDisplayRow;
  const int32_t oldFactor = st.fit.factor;
  st.fit = fit;
  st.columns.resize(static_cast<size_t>(fit.width));
  for (int32_t x = 0; x < fit.width; ++x) st.columns[static_cast<size_t>(x)] = st.left + ToImage(x, fit.factor);
  // Grey counters gathered for the old fit are discarded; gathering starts afresh at the next
  // display row.
  if (st.family == Family::BilevelGrey) {
    st.step = std::max(1, fit.factor / 10000);
    st.counts.assign(static_cast<size_t>(fit.width), 0u);
    st.rowsAccumulated = 0;
    st.accumulatedRow = -1;
  }
  // The replay is tried before early rows are dropped, so a window getting its real size still
  // replays the rows kept under the provisional one.
  const bool replayed = ReplayEarlyRows(st);
  if (!Surface(st)->SizeIsProvisional()) {
    // The window has its real size: later refits are the user's, and carry rows over.
    st.keepingEarlyRows = false;
    std::vector<uint8_t>().swap(st.earlyRows);
  }
  if (!replayed) {
    // The next row lands on the display row of its own image row in the new fit.
    st.lastDisplayRow = st.rowCounter > 0 ? ToDisplay(st.rowCounter - 1, fit.factor) : -1;
    // The enlargement path fills from this row onward, so it must not be negative.
    if (fit.factor <= 10000) st.lastDisplayRow = std::max(st.lastDisplayRow, 0);
    // An open-ended strip that has wrapped holds no rows in order to carry: it starts again
    // at the row the next line takes.
    const bool wrapped =
        st.openEnded && (st.lastDisplayRow >= fit.height ||
                         (old && st.rowCounter > 0 && ToDisplay(st.rowCounter - 1, oldFactor) >= old->height));
    if (st.openEnded && st.lastDisplayRow >= 0 && fit.height > 0) st.lastDisplayRow %= fit.height;
    if (old && st.rowCounter > 0 && !wrapped)
      CarryOverRows(*old, oldLastRow, oldFactor, *disp, st.lastDisplayRow, fit.factor, BitsFor(st.family) / 8);
  }
  // The full-size ring restarts at the new window's size, and the whole window is invalidated.
  if (cw > 0 && ch > 0) {
    st.clientWidth = RoundUp4(cw);
    st.clientHeight = ch;
    st.clientRow = 0;
    st.client = MakeDisplayImage(st.clientWidth, st.clientHeight, BitsFor(st.family), false);
    if (st.client && st.family != Family::Colour) FillColourTable(*st.client, image);
    PublishFull(st.client);
  }
  Surface(st)->Invalidate(true);
  return true;
}

// The display rows that show the image's rows down to `height`: all of them unless the image
// ended short of the band's planned bottom (a scan cut at the sheet's end).
int32_t RowsHolding(const BandDrawState& st, int32_t height) {
  // A band that reached its planned bottom keeps the whole picture.
  const int32_t all = st.display ? st.display->height : 0;
  if (height >= st.bottom || st.fit.factor <= 0) return all;
  // For example top 0, bottom 1000, an image ended at 600 rows and f 20000 give ⌈600·10000/20000⌉
  // = 300 display rows, clamped to 1..all.
  const int64_t imageRows = std::max<int64_t>(height - st.top, 1);
  const int64_t rows = (imageRows * 10000 + st.fit.factor - 1) / st.fit.factor;
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 1, all));
}

// A copy of the top `rows` rows of the picture (the whole picture when it has no more).
DisplayImagePtr CopyDisplayRows(const DisplayImagePtr& source, int32_t rows) {
  // Asking for as many rows as the picture has, or more, copies it whole.
  if (!source || rows >= source->height) return CopyDisplayImage(source);
  const DisplayImage& src = *source;
  DisplayImagePtr copy = MakeDisplayImage(src.width, rows, src.bitsPerPixel, src.bottomUp);
  if (!copy) return nullptr;
  std::lock_guard<std::mutex> l(src.lock);
  copy->colours = src.colours;
  for (int32_t y = 0; y < rows; ++y) {
    // A bottom-up picture stores its top rows last, so picture row y moves from stored row
    // height−1−y to the copy's rows−1−y.
    const int32_t from = src.bottomUp ? src.height - 1 - y : y;
    const int32_t to = src.bottomUp ? rows - 1 - y : y;
    std::memcpy(copy->Row(to), src.Row(from), src.stride);
  }
  return copy;
}

// Lets go of the runs drawing `gone`, a record already freed, without looking at it or at
// the window it was shown in.
void AbandonBands(const ImageState* gone) {
  // Compares only the pointer and never reads the freed record or its view; a run with a full-size
  // ring clears the published one.
  for (BandDrawState& st : g_bandStates) {
    if (!st.active || st.image != gone) continue;
    if (st.client) PublishFull(nullptr);
    st = BandDrawState{};
  }
}

// The whole-image passes letting events through now, innermost last, and the commands
// waiting for them to end.
std::vector<const ImageState*> g_passes;
// Commands queued by AfterDisplayPasses; when a poster is set, they are handed to it instead of
// being run inside the pass's destructor.
std::vector<std::function<void()>> g_afterPasses;
std::function<void(std::function<void()>)> g_passPoster;

// Pushes the record for the life of a pass. When the outermost pass ends, the waiting commands run
// or are posted, taken out of the list first so commands queued while they run start a fresh list.
class PassScope {
 public:
  explicit PassScope(const ImageState* record) { g_passes.push_back(record); }
  ~PassScope() {
    g_passes.pop_back();
    if (!g_passes.empty() || g_afterPasses.empty()) return;
    std::vector<std::function<void()>> waiting = std::move(g_afterPasses);
    g_afterPasses.clear();
    for (auto& command : waiting) {
      if (g_passPoster) g_passPoster(std::move(command));
      else command();
    }
  }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;
};

void EndBand(Family family) {
  BandDrawState& st = StateOf(family);
  if (!st.active) return;  // a failed start holds nothing to release
  if (family == Family::BilevelGrey) ConvertGreyRow(st);
  ImageState& image = *st.image;
  ViewState& view = *st.view;
  if (st.thumbImage && view.bitmaps[0] == st.thumbImage) view.bitmaps[0].reset();
  // An open-ended scan drew a strip of the window's height in place of a region; its length
  // is known now, and the sheet is shown whole.
  if (st.openEnded) view.region = VersionViews::WholeImage(image);
  if (!view.bitmaps[0] && st.display) {
    // Only the rows showing image lines are kept, so a scan ended early leaves no white tail;
    // `interim` lets a later rebuild replace the copy.
    DisplayImagePtr kept = CopyDisplayRows(st.display, RowsHolding(st, image.height));
    if (kept) kept->interim = true;
    view.bitmaps[0] = std::move(kept);
  }
  PublishFull(nullptr);
  // The invalidate erases the window when the run never prepared the view.
  if (Surface(st)) Surface(st)->Invalidate(!st.prepared);
  st = BandDrawState{};
}

}  // namespace

bool DisplayPassRunning() { return !g_passes.empty(); }

// True when the record is drawn by any pass running now, nested ones included; null is never.
bool DisplayPassDraws(const ImageState* record) {
  return record && std::find(g_passes.begin(), g_passes.end(), record) != g_passes.end();
}

// Runs a command at once when no pass is running. Otherwise it raises CancelFlag, so the running
// pass stops at its next row, and queues the command until the outermost pass ends.
void AfterDisplayPasses(std::function<void()> command) {
  if (!command) return;
  if (g_passes.empty()) {
    command();
    return;
  }
  CancelFlag.store(1);
  g_afterPasses.push_back(std::move(command));
}

void SetDisplayPassPoster(std::function<void(std::function<void()>)> poster) { g_passPoster = std::move(poster); }

// Refits every active run drawn into this window and returns true when there was one, even when
// its size did not change.
bool RefitProgressiveDisplay(DisplaySurface* surface) {
  bool running = false;
  for (BandDrawState& st : g_bandStates) {
    if (!surface || !st.active || Surface(st) != surface) continue;
    RefitBand(st);
    running = true;
  }
  return running;
}

// ----- buffers, fit, process-wide values ---------------------------------------------

void DisplayImage::PictureRowRgb(int32_t y, uint8_t* out) const {
  // `y` counts from the picture's top; for a bottom-up picture it maps to stored row height−1−y.
  // An 8-bit row is expanded through the colour table into three bytes per pixel.
  const int32_t stored = bottomUp ? height - 1 - y : y;
  const uint8_t* src = Row(stored);
  if (bitsPerPixel == 24) {
    std::memcpy(out, src, static_cast<size_t>(width) * 3);
    return;
  }
  for (int32_t x = 0; x < width; ++x) {
    const ColourBytes& c = colours[src[x]];
    out[3 * x] = c.red;
    out[3 * x + 1] = c.green;
    out[3 * x + 2] = c.blue;
  }
}

// The first row is written pixel by pixel, and every later row is one memcpy of it.
void FillRgb(uint8_t* pixels, size_t width, size_t height, const uint8_t colour[3]) {
  if (!pixels || width == 0 || height == 0) return;
  // The first row pixel by pixel, the others copies of it.
  for (size_t x = 0; x < width; ++x) std::memcpy(pixels + x * 3, colour, 3);
  const size_t row = width * 3;
  for (size_t y = 1; y < height; ++y) std::memcpy(pixels + y * row, pixels, row);
}

DisplayImagePtr MakeDisplayImage(int32_t width, int32_t height, uint32_t bitsPerPixel, bool bottomUp) {
  // Only 8 and 24 bits are made. Every byte starts at 255, rows have no padding, and the stride is
  // width × bytes per pixel. A failed allocation gives null.
  if (width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 8)) return nullptr;
  try {
    auto img = std::make_shared<DisplayImage>();
    img->width = width;
    img->height = height;
    img->bitsPerPixel = bitsPerPixel;
    img->stride = static_cast<size_t>(width) * (bitsPerPixel / 8);
    img->bottomUp = bottomUp;
    img->pixels.assign(img->stride * static_cast<size_t>(height), 255);
    return img;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Null for an empty pointer or a bitmap of another type.
DisplayImage* AsDisplayImage(const DisplayBitmapPtr& bitmap) {
  return dynamic_cast<DisplayImage*>(bitmap.get());
}

// A full copy of pixels and colour table, taken under the source's lock.
DisplayImagePtr CopyDisplayImage(const DisplayBitmapPtr& source) {
  const DisplayImage* src = AsDisplayImage(source);
  if (!src) return nullptr;
  DisplayImagePtr copy = MakeDisplayImage(src->width, src->height, src->bitsPerPixel, src->bottomUp);
  if (!copy) return nullptr;
  std::lock_guard<std::mutex> l(src->lock);
  copy->pixels = src->pixels;
  copy->colours = src->colours;
  return copy;
}

FitRule ViewFitRule(const PixelRect& region, int32_t imageWidth, int32_t imageHeight, int32_t clientWidth,
                    int32_t clientHeight) {
  // The extent is taken in 64 bits so a wide region cannot overflow.
  const int64_t rw = int64_t{region.right} - region.left, rh = int64_t{region.bottom} - region.top;
  if (clientWidth <= 0 || clientHeight <= 0 || rw <= 0 || rh <= 0) return FitRule::Contain;
  // A region covering the whole image is always contained.
  if (region.left <= 0 && region.top <= 0 && region.right >= imageWidth - 1 && region.bottom >= imageHeight - 1)
    return FitRule::Contain;
  // Otherwise Cover is chosen only when the contained picture leaves less than one image pixel of
  // the other side. For example a contain factor of 20000 with the width deciding, height 401 and
  // region height 800 leaves 8020000−8000000 = 20000, so the rule stays Contain.
  bool widthDecides = false;
  const int64_t contain = ComputeFitScale(static_cast<int32_t>(rw), static_cast<int32_t>(rh), clientWidth,
                                          clientHeight, &widthDecides);
  // What the contained picture leaves of the other side, in image pixels x 10000.
  const int64_t shortfall = widthDecides ? int64_t{clientHeight} * contain - rh * 10000
                                         : int64_t{clientWidth} * contain - rw * 10000;
  return shortfall > 0 && shortfall < 10000 ? FitRule::Cover : FitRule::Contain;
}

// Cover takes the smaller per-side ratio so the picture fills both sides. For example region
// 1000×800 in a 500×401 window gives min(20000, 19950) = 19950; a zero result falls back to
// contain.
int32_t FitScale(int32_t regionWidth, int32_t regionHeight, int32_t clientWidth, int32_t clientHeight,
                 FitRule rule) {
  const int32_t contain = ComputeFitScale(regionWidth, regionHeight, clientWidth, clientHeight, nullptr);
  if (rule == FitRule::Contain || clientWidth <= 0 || clientHeight <= 0) return contain;
  const int64_t cover = std::min(int64_t{regionWidth} * 10000 / clientWidth, int64_t{regionHeight} * 10000 / clientHeight);
  return cover > 0 ? static_cast<int32_t>(std::min<int64_t>(cover, INT32_MAX)) : contain;
}

// An open-ended fit is decided by the width alone, since the height passed is the window's own,
// and the strip is as high as the window. A closed fit takes its height from the region. For
// example region 1000×800 at factor 20000 gives 500×400.
DisplayFit ComputeDisplayFit(int32_t regionWidth, int32_t regionHeight, int32_t clientWidth,
                             int32_t clientHeight, bool openEnded, FitRule rule) {
  DisplayFit fit;
  // A window without extent shows nothing.
  if (clientWidth <= 0 || clientHeight <= 0) return fit;
  if (openEnded) {
    fit.factor = ComputeFitScale(regionWidth, clientHeight, clientWidth, clientHeight, &fit.horizontalLarger);
    // A zero factor gives an empty fit, and callers treat factor ≤ 0 as nothing to draw.
    if (fit.factor <= 0) return DisplayFit{};
    fit.height = RoundUp4(clientHeight);
  } else {
    fit.factor = ComputeFitScale(regionWidth, regionHeight, clientWidth, clientHeight, &fit.horizontalLarger);
    if (rule == FitRule::Cover) fit.factor = FitScale(regionWidth, regionHeight, clientWidth, clientHeight, rule);
    if (fit.factor <= 0) return DisplayFit{};
    fit.height = RoundUp4(std::max(1, ToDisplay(regionHeight, fit.factor)));
  }
  // A very thin image still gets a picture of at least one row or column.
  fit.width = RoundUp4(std::max(1, ToDisplay(regionWidth, fit.factor)));
  return fit;
}

// The thumbnail window is read by StartBand on the drawing side, so set and read go through the
// shared lock.
void SetThumbnailSurface(DisplaySurface* surface) {
  std::lock_guard<std::mutex> l(g_sharedLock);
  g_thumbSurface = surface;
}
DisplaySurface* ThumbnailSurface() {
  std::lock_guard<std::mutex> l(g_sharedLock);
  return g_thumbSurface;
}
DisplayImagePtr ThumbnailImage() {
  std::lock_guard<std::mutex> l(g_sharedLock);
  return g_thumbImage;
}
DisplayImagePtr FullSizeImage() {
  std::lock_guard<std::mutex> l(g_sharedLock);
  return g_fullImage;
}

std::array<ChannelStatistics, 3> LastChannelStatistics() {
  std::lock_guard<std::mutex> l(g_sharedLock);
  return g_stats;
}

// Grey display of bilevel images is on when the low byte of DisplayOption is nonzero.
bool BilevelGreyDisplay(const MiscSettingsRecord& misc) { return (misc.DisplayOption & 0xFF) != 0; }

// Only while scanning. A scan is open-ended when the height marks an open length, or when the size
// mode is 0 and the custom length is one of the three values tested.
bool IsOpenEndedScan(const ScanSettingsRecord& scan, const PixelDescription& image) {
  if (!IsScanning()) return false;
  if (IsOpenLengthHeight(image.height, image.yDpi)) return true;
  if (scan.SizeMode != 0) return false;
  const int32_t len = scan.CustomLength;
  return len == 0xFFFFFF || len == 0xFFFF || len == 0x7FFF;
}

namespace {

// ----- previews of the pending tools ---------------------------------------------------

// The point previews (tone curve, brightness/contrast, black/white point) pending on a
// record; `palette`: the palette they remap for the palette kinds (not the pixels).
FilterChain PointPreviews(const ProgressiveDisplay& pd, const ImageState& image, PaletteEntry* palette) {
  // The chain is built from the point filters pending on the record, with `palette` as the palette
  // it remaps.
  return BuildFilterChain(ChainPurpose::PointPreview, PendingPointFilters(image), pd.settings.Filters(),
                          FilterTarget{image.kind, 0, palette});
}

// The neighbourhood previews over a whole bitmap, each line keeping its place.
void ApplyNeighbourhoodPreviews(const ProgressiveDisplay& pd, DisplayImage& img, int32_t kind) {
  // The detail-preview chain runs over the whole bitmap in place, row stride by row stride.
  const FilterSettings settings = pd.settings.Filters();
  FilterChain chain = BuildFilterChain(ChainPurpose::DetailPreview, DetailPreviewFilters(settings), settings,
                                       FilterTarget{kind, img.stride});
  chain.ProcessImage(img.pixels.data(), img.stride, static_cast<size_t>(img.height));
}

// Hook of the tool pages: the two neighbourhood previews were switched off.
void (*g_previewsCleared)() = nullptr;

// ----- reading rows by number ------------------------------------------------------------

// The stream of a display operation: the display's own reader when it has one open by
// number, else one made here for the call.
struct RowSource {
  // `reader` is borrowed from the display or points at `own`; lastRow lets consecutive calls for
  // one row skip the read.
  LineReader* reader = nullptr;
  std::unique_ptr<LineReader> own;
  std::vector<uint8_t> line;
  int32_t lastRow = -1;
  bool open = false;

  // Borrows the display's reader when it has one, else makes and opens its own by number. A failed
  // open still returns true, and Get then gives white rows; false comes only from a failed
  // allocation.
  bool Open(ProgressiveDisplay* pd) {
    if (pd->reader) {
      reader = pd->reader;
      open = true;
    } else {
      own = std::make_unique<LineReader>(pd->image);
      reader = own.get();
      open = OpenReadStream(reader, kReadByNumber) == kReadOpenOk;
    }
    // The callers index the row by pixel, up to three bytes each: a record whose stored
    // width says less (not yet set, or damaged) still gets a row they cannot read past.
    const size_t byPixel = static_cast<size_t>(std::max(pd->image->width, 0)) * 3;
    try {
      // For example width 100 with a stored width of 0 gives a 300-byte row.
      line.assign(std::max({static_cast<size_t>(std::max(pd->image->storedLineWidth, 1)), byPixel, size_t{1}}), 255);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Closes only a stream it opened; a borrowed reader stays with its owner.
  ~RowSource() {
    if (own) CloseReadStream(own.get());
  }
  // Row `y` of the image (white when it cannot be read).
  const uint8_t* Get(int32_t y) {
    // Display rows that map to the same image row reuse the buffer without reading it again.
    if (y == lastRow) return line.data();
    lastRow = y;
    // A failed read fills the buffer white, so a caller never sees the previous row's bytes.
    if (!open || ReadLines(reader, line.data(), kReadByNumber, y) != 1) {
      std::fill(line.begin(), line.end(), 255);
    }
    return line.data();
  }
};

struct RebuildSetup {
  ImageState* image = nullptr;
  ViewState* view = nullptr;
  DisplaySurface* surface = nullptr;
  int32_t width = 0, height = 0;
  DisplayFit fit;
};

// Stores the window's rectangle and the fit's scale on the view. It returns false when there is no
// fit, and the rebuild then returns Nothing. The rule is never open-ended here.
bool SetUpRebuild(ProgressiveDisplay* pd, RebuildSetup* s) {
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  s->image = &image;
  s->view = &view;
  s->surface = SurfaceOf(view);
  Rect client = s->surface ? s->surface->ClientRect()
                           : Rect{0, 0, view.clientRect.Width(), view.clientRect.Height()};
  view.clientRect = client;
  s->width = view.region.right - view.region.left;
  s->height = view.region.bottom - view.region.top;
  s->fit = ComputeDisplayFit(s->width, s->height, client.Width(), client.Height(), false,
                             ViewFitRule(view.region, image.width, image.height, client.Width(), client.Height()));
  view.fitScale = s->fit.factor;
  return s->fit.factor > 0;
}

// The third and fourth pictures are released together, except when the navigator shares the third
// one; then both stay and are replaced by the caller.
void ReplaceDisplayBitmaps(ViewState& view) {
  if (view.bitmaps[2] && view.bitmaps[2] != view.bitmaps[0]) {
    view.bitmaps[2].reset();
    view.bitmaps[3].reset();
  }
}

// Whether the view's region is the whole image (the region may name the edge pixel or the
// edge itself).
bool ShowsWholeImage(const ViewState& view, const ImageState& image) {
  return view.region.left <= 0 && view.region.top <= 0 && view.region.right >= image.width - 1 &&
         view.region.bottom >= image.height - 1;
}

// Whether a new picture of the whole image should be kept in place of `kept`: the kept one
// was taken from a running display, or drawn smaller (a view still being laid out when the
// image first showed draws it at the size it had then, a few pixels).
bool KeepInstead(const DisplayImage* kept, const DisplayImage& drawn) {
  return kept && (kept->interim || drawn.width > kept->width || drawn.height > kept->height);
}

// The navigator's picture is the image as its version holds it, never a pending preview:
// `unpreviewed` is the rebuilt picture before any preview was laid over it (null when none
// was, or the picture is `third` itself). Whether a preview is pending when the navigator
// takes its picture then changes nothing of what it shows.
void FinishRebuild(RebuildSetup& s, const DisplayImagePtr& third, bool secondCopy,
                   const DisplayImagePtr& unpreviewed = nullptr) {
  ViewState& view = *s.view;
  const DisplayImagePtr& source = unpreviewed ? unpreviewed : third;
  if (!view.bitmaps[0] ||
      (ShowsWholeImage(view, *s.image) && KeepInstead(AsDisplayImage(view.bitmaps[0]), *source))) {
    view.bitmaps[0] = CopyDisplayImage(source);
    if (secondCopy) view.bitmaps[1] = CopyDisplayImage(source);
  }
  if (s.surface) s.surface->Invalidate(false);
}

// A copy of an indexed picture as drawn so far (the caller holds its lock), with the
// image's own colours: the picture before the previews change its rows or colours.
DisplayImagePtr UnpreviewedCopy(const DisplayImage& drawn, const ImageState& image) {
  DisplayImagePtr copy = MakeDisplayImage(drawn.width, drawn.height, drawn.bitsPerPixel, drawn.bottomUp);
  if (!copy) return nullptr;
  copy->pixels = drawn.pixels;
  for (size_t i = 0; i < 256; ++i) {
    copy->colours[i] = ColourBytes{static_cast<uint8_t>(image.palette2[i].red & 0xFF),
                                   static_cast<uint8_t>(image.palette2[i].green & 0xFF),
                                   static_cast<uint8_t>(image.palette2[i].blue & 0xFF)};
  }
  return copy;
}

// The diagonal cross hatch of a join canvas, blue-grey on white.
void HatchJoinCanvas(DisplayImage& img) {
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = img.Row(y);
    for (int32_t x = 0; x < img.width; ++x) {
      if (((x + y) & 7) == 0 || ((x - y) & 7) == 0) {
        row[3 * x] = 216;
        row[3 * x + 1] = 216;
        row[3 * x + 2] = 255;
      }
    }
  }
}

// Packs the top 5, 6 and 5 bits of the three bytes into an index of 0..65535. For example (255,
// 255, 255) gives 31<<11 | 63<<5 | 31 = 65535.
inline size_t CellOf(uint8_t r, uint8_t g, uint8_t b) {
  return (static_cast<size_t>(r >> 3) << 11) | (static_cast<size_t>(g >> 2) << 5) | (b >> 3);
}

// Classes are shown only while the status bit is set and the record holds a lookup table.
bool ClassPreviewOn(const ImageState& image) {
  return HasStatus(StatusBit::ClassPreview) && image.lookupTable;
}

}  // namespace
}  // namespace orb

using namespace orb;

// Takes a life handle from the record so DrawIncomingBand can tell when it has been freed. Without
// a held view, it makes one whose region is the whole image, edges inclusive.
ProgressiveDisplay::ProgressiveDisplay(ImageState* image, std::shared_ptr<ViewState> held, SettingsStore& settings)
    : image(image),
      view(nullptr),
      settings(settings),
      life(image ? image->life.Take() : RecordLife::Handle()),
      held_(std::move(held)) {
  if (!held_) {
    held_ = std::make_shared<ViewState>();
    if (image) held_->region = PixelRect{0, 0, image->width - 1, image->height - 1};
  }
  view = held_.get();
}

// ----- entries ---------------------------------------------------------------------------

int DrawIncomingBand(int step, ProgressiveDisplay* display, const uint8_t* rows, int count) {
  // Always returns 0. A band for a freed document releases the runs drawing it and touches nothing
  // else.
  if (!display || !display->image) return 0;
  if (RecordLife::Gone(display->life)) {
    // The document went while its bands were on their way: nothing of it is touched.
    AbandonBands(display->image);
    return 0;
  }
  // Band drawing picks the grey bilevel variant from the settings.
  const Family family = FamilyOf(display->image->kind, true, display->settings.misc);
  if (family == Family::None) return 0;
  // The step is in the low four bits; a value that names no step draws nothing.
  switch (static_cast<BandStep>(step & 0xF)) {
    case BandStep::Start:
      StartBand(family, display);
      break;
    case BandStep::Rows:
      BandRows(family, rows, count);
      break;
    case BandStep::End:
      EndBand(family);
      break;
  }
  return 0;
}

// Clears the statistics first, so a rebuild that stops early leaves zeros. It fills the third
// picture with what is shown (classes and previews) and the fourth with the image's own pixels. A
// join canvas is hatched without reading any rows.
RebuildOutcome RebuildDisplayRgb(ProgressiveDisplay* pd) {
  {
    std::lock_guard<std::mutex> l(g_sharedLock);
    g_stats = {};
  }
  RebuildSetup s;
  if (!SetUpRebuild(pd, &s)) return RebuildOutcome::Nothing;
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  ReplaceDisplayBitmaps(view);
  const bool bottomUp = image.rowOrder != 0;
  DisplayImagePtr third = MakeDisplayImage(s.fit.width, s.fit.height, 24, bottomUp);
  DisplayImagePtr fourth = MakeDisplayImage(s.fit.width, s.fit.height, 24, bottomUp);
  if (!third || !fourth) return RebuildOutcome::OutOfMemory;
  view.bitmaps[2] = third;
  view.bitmaps[3] = fourth;
  const int32_t f = s.fit.factor;
  if (image.state == VS_JOIN_CANVAS) {
    HatchJoinCanvas(*third);
    FinishRebuild(s, third, true);
    return RebuildOutcome::Rebuilt;
  }
  RowSource rows;
  if (!rows.Open(pd)) return RebuildOutcome::OutOfMemory;
  int64_t sum[3] = {0, 0, 0};
  // Minimums start above and maximums below any byte value. With no pixel sampled, count becomes 1
  // for the division and the means are 0.
  int32_t mn[3] = {256, 256, 256}, mx[3] = {-1, -1, -1};
  int64_t count = 0;
  const bool classify = ClassPreviewOn(image);
  const uint8_t* lut = image.lookupTable.get();
  {
    std::lock_guard<std::mutex> l(third->lock);
    for (int32_t r = 0; r < s.fit.height; ++r) {
      // The picture's height is rounded up: rows beyond the image stay white and are not
      // measured, as the columns beyond it below.
      const int32_t row = view.region.top + ToImage(r, f);
      if (row > image.height - 1) break;
      const uint8_t* src = rows.Get(row);
      uint8_t* d3 = third->Row(r);
      uint8_t* d4 = fourth->Row(r);
      for (int32_t x = 0; x < s.fit.width; ++x) {
        const int32_t c = view.region.left + ToImage(x, f);
        // Columns beyond the image leave the rest of the row white.
        if (c > image.width - 1) break;
        const uint8_t* p = src + static_cast<size_t>(c) * 3;
        ++count;
        std::memcpy(d4 + 3 * x, p, 3);
        // Statistics are kept blue, green, red.
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t v = p[2 - ch];
          sum[ch] += v;
          mn[ch] = std::min(mn[ch], v);
          mx[ch] = std::max(mx[ch], v);
        }
        if (classify) {
          // Each pixel's 5-6-5 cell indexes the lookup table, whose class picks a colour from the
          // class palette.
          const ColourBytes& cc = image.classPalette[lut[CellOf(p[0], p[1], p[2])]];
          d3[3 * x] = cc.red;
          d3[3 * x + 1] = cc.green;
          d3[3 * x + 2] = cc.blue;
        } else {
          std::memcpy(d3 + 3 * x, p, 3);
        }
      }
    }
    {
      std::lock_guard<std::mutex> l2(g_sharedLock);
      const int64_t n = count == 0 ? 1 : count;
      for (int ch = 0; ch < 3; ++ch) {
        g_stats[static_cast<size_t>(ch)] =
            ChannelStatistics{mn[ch], mx[ch], static_cast<int32_t>(sum[ch] / n)};
      }
    }
    // Point previews change only the third picture; the fourth keeps the unpreviewed pixels for
    // the navigator.
    FilterChain previews = PointPreviews(*pd, image, image.palette.data());
    if (!previews.Empty()) {
      for (int32_t r = 0; r < third->height; ++r) previews.Process(third->Row(r), third->stride);
    }
    SettingsStore& settings = pd->settings;
    // Away from 1:1 the noise and sharpen previews are switched off in the settings, and the hook
    // tells the tool pages.
    if (f != 10000 && (settings.noise.preview || settings.sharpen.preview)) {
      // These previews need one image pixel a screen pixel.
      settings.noise.preview = 0;
      settings.sharpen.preview = 0;
      if (g_previewsCleared) g_previewsCleared();
    }
    ApplyNeighbourhoodPreviews(*pd, *third, image.kind);
  }
  // The fourth picture holds the image's own pixels, before classes and previews.
  FinishRebuild(s, third, true, fourth);
  return RebuildOutcome::Rebuilt;
}

// Restores the palette, then applies point previews to the palette itself for palette kinds, or to
// the pixel rows for grey kinds. Columns past the image repeat its last column rather than staying
// white.
RebuildOutcome RebuildDisplayIndexed(ProgressiveDisplay* pd) {
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  // Every rebuild starts from the image's own colours.
  image.palette = image.palette2;
  RebuildSetup s;
  if (!SetUpRebuild(pd, &s)) return RebuildOutcome::Nothing;
  ReplaceDisplayBitmaps(view);
  DisplayImagePtr third = MakeDisplayImage(s.fit.width, s.fit.height, 8, image.rowOrder != 0);
  if (!third) return RebuildOutcome::OutOfMemory;
  view.bitmaps[2] = third;
  const bool paletteKind = image.kind == IK_PALETTE256 || image.kind == IK_PALETTE16;
  FilterChain previews = PointPreviews(*pd, image, image.palette.data());
  if (paletteKind && !previews.Empty()) previews.ApplyToPalette();
  const bool classify = ClassPreviewOn(image);
  const uint8_t* lut = image.lookupTable.get();
  // With classes shown, the picture's colours are the class palette and each palette index is
  // mapped to its class below.
  if (classify) {
    for (int32_t i = 0; i < 256; ++i) third->colours[static_cast<size_t>(i)] = image.classPalette[static_cast<size_t>(i)];
  } else {
    FillColourTable(*third, image);
  }
  RowSource rows;
  if (!rows.Open(pd)) return RebuildOutcome::OutOfMemory;
  const int32_t f = s.fit.factor;
  const int32_t lastCol = std::max(image.width - 1, 0);
  DisplayImagePtr unpreviewed;
  std::array<uint8_t, 256> classOf{};
  // classOf maps each palette entry, after any palette preview, through its 5-6-5 cell to a class.
  if (classify) {
    for (size_t i = 0; i < 256; ++i) {
      const PaletteEntry& p = image.palette[i];
      classOf[i] = lut[CellOf(static_cast<uint8_t>(p.red), static_cast<uint8_t>(p.green),
                              static_cast<uint8_t>(p.blue))];
    }
  }
  {
    std::lock_guard<std::mutex> l(third->lock);
    for (int32_t r = 0; r < s.fit.height; ++r) {
      const uint8_t* src = rows.Get(view.region.top + ToImage(r, f));
      uint8_t* d = third->Row(r);
      for (int32_t x = 0; x < s.fit.width; ++x) {
        const int32_t c = std::min(view.region.left + ToImage(x, f), lastCol);
        d[x] = classify ? classOf[src[c]] : src[c];
      }
    }
    // The unpreviewed copy is taken before pixel previews change the rows. A grey image always
    // takes one, since its neighbourhood previews change it too.
    if (!classify && (!previews.Empty() || image.kind == IK_GREY)) unpreviewed = UnpreviewedCopy(*third, image);
    if (!paletteKind && !previews.Empty()) {
      for (int32_t r = 0; r < third->height; ++r) previews.Process(third->Row(r), third->stride);
    }
    if (image.kind == IK_GREY) ApplyNeighbourhoodPreviews(*pd, *third, image.kind);
  }
  FinishRebuild(s, third, false, unpreviewed);
  return RebuildOutcome::Rebuilt;
}

namespace {

// Sets the outcome step by step: Nothing when there is no fit, OutOfMemory when the picture cannot
// be made, Rebuilt with the picture otherwise. The caller returns it when the result is null.
DisplayImagePtr StartBilevelRebuild(ProgressiveDisplay* pd, RebuildSetup* s, RebuildOutcome* result) {
  *result = RebuildOutcome::Nothing;
  if (!SetUpRebuild(pd, s)) return nullptr;
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  ReplaceDisplayBitmaps(view);
  DisplayImagePtr third = MakeDisplayImage(s->fit.width, s->fit.height, 8, image.rowOrder != 0);
  *result = RebuildOutcome::OutOfMemory;
  if (!third) return nullptr;
  FillColourTable(*third, image);
  view.bitmaps[2] = third;
  *result = RebuildOutcome::Rebuilt;
  return third;
}

}  // namespace

// In a reduction, a display pixel is black when any byte in [c−k, c+k) of its single sampled row
// is 0, with k = (f/10000)/2. For example f 60000 gives k=3, covering c−3..c+2. At 1:1 or
// enlarged, bytes are copied.
RebuildOutcome RebuildDisplayBilevel(ProgressiveDisplay* pd) {
  RebuildSetup s;
  RebuildOutcome result = RebuildOutcome::Nothing;
  DisplayImagePtr third = StartBilevelRebuild(pd, &s, &result);
  if (!third) return result;
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  RowSource rows;
  if (!rows.Open(pd)) return RebuildOutcome::OutOfMemory;
  const int32_t f = s.fit.factor;
  const int32_t w = image.width;
  const int32_t k = std::max(1, (f / 10000) / 2);
  {
    std::lock_guard<std::mutex> l(third->lock);
    for (int32_t r = 0; r < s.fit.height; ++r) {
      const uint8_t* src = rows.Get(view.region.top + ToImage(r, f));
      uint8_t* d = third->Row(r);
      for (int32_t x = 0; x < s.fit.width; ++x) {
        const int32_t c = std::min(view.region.left + ToImage(x, f), w - 1);
        if (c < 0) break;
        if (f > 10000) {
          const int32_t lo = std::max(0, c - k), hi = std::min(w, c + k);
          d[x] = (hi > lo && std::memchr(src + lo, 0, static_cast<size_t>(hi - lo))) ? 0 : 255;
        } else {
          d[x] = src[c];
        }
      }
    }
  }
  FinishRebuild(s, third, false);
  return RebuildOutcome::Rebuilt;
}

// In a reduction each display pixel counts black bytes in an n×n box, rows base−n/2 onward and
// columns c..c+n−1, with n = f/10000 but at least 2. For example f 40000 gives n=4: b=4 black of
// 16 gives 255−255·4/12 = 170. Rows outside the image add nothing to the count.
RebuildOutcome RebuildDisplayBilevelGrey(ProgressiveDisplay* pd) {
  RebuildSetup s;
  RebuildOutcome result = RebuildOutcome::Nothing;
  DisplayImagePtr third = StartBilevelRebuild(pd, &s, &result);
  if (!third) return result;
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  RowSource rows;
  if (!rows.Open(pd)) return RebuildOutcome::OutOfMemory;
  const int32_t f = s.fit.factor;
  const int32_t w = image.width;
  const int32_t n = std::max(2, f / 10000);
  std::vector<uint32_t> counts(static_cast<size_t>(s.fit.width));
  {
    std::lock_guard<std::mutex> l(third->lock);
    for (int32_t r = 0; r < s.fit.height; ++r) {
      uint8_t* d = third->Row(r);
      const int32_t base = view.region.top + ToImage(r, f);
      if (f <= 10000) {
        const uint8_t* src = rows.Get(base);
        for (int32_t x = 0; x < s.fit.width; ++x) {
          const int32_t c = std::min(view.region.left + ToImage(x, f), w - 1);
          if (c < 0) break;
          d[x] = src[c];
        }
        continue;
      }
      std::fill(counts.begin(), counts.end(), 0u);
      for (int32_t j = 0; j < n; ++j) {
        const int32_t y = base - n / 2 + j;
        if (y < 0 || y >= image.height) continue;
        const uint8_t* src = rows.Get(y);
        for (int32_t x = 0; x < s.fit.width; ++x) {
          const int32_t c = view.region.left + ToImage(x, f);
          const int32_t end = std::min(w, c + n);
          uint32_t zeros = 0;
          for (int32_t q = std::max(c, 0); q < end; ++q) zeros += src[q] == 0;
          counts[static_cast<size_t>(x)] += zeros;
        }
      }
      const int64_t box = static_cast<int64_t>(n) * n;
      for (int32_t x = 0; x < s.fit.width; ++x) {
        const int64_t b = counts[static_cast<size_t>(x)];
        int64_t dnm = box - b;
        if (dnm == 0) dnm = 1;
        const int32_t v = static_cast<int32_t>(255.0 - 255.0 * static_cast<double>(b) / static_cast<double>(dnm));
        d[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  FinishRebuild(s, third, false);
  return RebuildOutcome::Rebuilt;
}

// ----- magnifier -------------------------------------------------------------------------

namespace {

// The last magnifier picture rendered, kept alive for the magnifier window.
DisplayImagePtr g_magnifierImage;

// Renders view.magnifierSource into a side×side picture, repeating each source pixel `zoom` times
// (1–4) each way. For example zoom 3 and side 90 show 30×30 source pixels. Source rows or columns
// outside the image leave their cells white, and the bilevel family gets no previews or classes.
RebuildOutcome RenderMagnifier(ProgressiveDisplay* pd, int32_t side, DisplayImagePtr* out, Family family) {
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  if (side <= 0) side = 1;
  const bool colour = family == Family::Colour;
  DisplayImagePtr img = MakeDisplayImage(side, side, colour ? 24 : 8, false);
  if (!img) return RebuildOutcome::OutOfMemory;
  const bool paletteKind = image.kind == IK_PALETTE256 || image.kind == IK_PALETTE16;
  const bool classify = family != Family::BilevelAny && ClassPreviewOn(image);
  // Previews remap a copy of the palette, so the record's own palette is not changed.
  std::array<PaletteEntry, 256> palette = image.palette2;
  FilterChain previews;
  if (family != Family::BilevelAny) previews = PointPreviews(*pd, image, palette.data());
  if (family == Family::Indexed && paletteKind && !previews.Empty()) previews.ApplyToPalette();
  const uint8_t* lut = image.lookupTable.get();
  std::array<uint8_t, 256> classOf{};
  if (!colour) {
    for (size_t i = 0; i < 256; ++i) {
      img->colours[i] = ColourBytes{static_cast<uint8_t>(palette[i].red & 0xFF),
                                    static_cast<uint8_t>(palette[i].green & 0xFF),
                                    static_cast<uint8_t>(palette[i].blue & 0xFF)};
      if (classify) {
        classOf[i] = lut[CellOf(static_cast<uint8_t>(palette[i].red), static_cast<uint8_t>(palette[i].green),
                                static_cast<uint8_t>(palette[i].blue))];
      }
    }
    // The class palette replaces the colours only after classOf has been worked out from the
    // preview-adjusted palette.
    if (classify) {
      for (size_t i = 0; i < 256; ++i) img->colours[i] = image.classPalette[i];
    }
  }
  RowSource rows;
  if (!rows.Open(pd)) return RebuildOutcome::OutOfMemory;
  const int32_t zoom = std::clamp(pd->settings.misc.MagnifierZoom, 1, 4);
  const PixelRect src = view.magnifierSource;
  int32_t by = 0;
  for (int32_t y = src.top; y < src.bottom && by < side; ++y) {
    for (int32_t rep = 0; rep < zoom && by < side; ++rep, ++by) {
      if (y < 0 || y >= image.height) continue;
      const uint8_t* line = rows.Get(y);
      uint8_t* d = img->Row(by);
      int32_t bx = 0;
      for (int32_t x = src.left; x < src.right && bx < side; ++x) {
        if (x >= image.width) break;  // the rest of the row stays white
        for (int32_t rx = 0; rx < zoom && bx < side; ++rx, ++bx) {
          if (x < 0) continue;
          if (colour) {
            const uint8_t* p = line + static_cast<size_t>(x) * 3;
            if (classify) {
              const ColourBytes& cc = image.classPalette[lut[CellOf(p[0], p[1], p[2])]];
              d[3 * bx] = cc.red;
              d[3 * bx + 1] = cc.green;
              d[3 * bx + 2] = cc.blue;
            } else {
              std::memcpy(d + 3 * bx, p, 3);
            }
          } else {
            d[bx] = classify ? classOf[line[x]] : line[x];
          }
        }
      }
    }
  }
  // Pixel previews run on colour and non-palette indexed pictures; palette kinds took them in the
  // palette, and the bilevel chain stays empty.
  if (!previews.Empty() && (colour || !paletteKind)) {
    for (int32_t r = 0; r < img->height; ++r) previews.Process(img->Row(r), img->stride);
  }
  g_magnifierImage = img;
  if (out) *out = img;
  if (auto* surface = view.magnifierWindow) surface->Invalidate(false);
  return RebuildOutcome::Rebuilt;
}

}  // namespace

RebuildOutcome RenderMagnifierRgb(ProgressiveDisplay* pd, int32_t side, DisplayImagePtr* out) {
  return RenderMagnifier(pd, side, out, Family::Colour);
}
RebuildOutcome RenderMagnifierIndexed(ProgressiveDisplay* pd, int32_t side, DisplayImagePtr* out) {
  return RenderMagnifier(pd, side, out, Family::Indexed);
}
RebuildOutcome RenderMagnifierBilevel(ProgressiveDisplay* pd, int32_t side, DisplayImagePtr* out) {
  return RenderMagnifier(pd, side, out, Family::BilevelAny);
}

// Both bilevel variants render as plain bilevel, since the magnifier samples pixels and does not
// average them.
RebuildOutcome RenderMagnifierContent(ProgressiveDisplay* pd, int32_t side, DisplayImagePtr* out) {
  if (!pd || !pd->image) return RebuildOutcome::Nothing;
  switch (FamilyOf(pd->image->kind, false, pd->settings.misc)) {
    case Family::Colour:
      return RenderMagnifierRgb(pd, side, out);
    case Family::Indexed:
      return RenderMagnifierIndexed(pd, side, out);
    case Family::BilevelAny:
    case Family::BilevelGrey:
      return RenderMagnifierBilevel(pd, side, out);
    case Family::None:
      return RebuildOutcome::Nothing;
  }
  return RebuildOutcome::Nothing;
}

// ----- whole-image show ------------------------------------------------------------------

namespace {

// The magnifier window's width when it has one, else the configured diameter, at least 1.
int32_t MagnifierSide(const ProgressiveDisplay& pd) {
  if (auto* surface = pd.view->magnifierWindow)
    return surface->ClientRect().Width();
  return std::max(pd.settings.misc.MagnifierDiameter, 1);
}

// A show that rebuilt the display (or the magnifier) failed only when memory was short.
ShowOutcome ShownBy(RebuildOutcome rebuilt) {
  return rebuilt == RebuildOutcome::OutOfMemory ? ShowOutcome::Stopped : ShowOutcome::Done;
}

// The sequential pass: the band drawing of `family` fed from the stream line after line.
// `converter` (bilevel) turns each line to black and white first, `delay` lines late.
ShowOutcome SequentialPass(ProgressiveDisplay* pd, Family family, FilterChain* converter, int delay) {
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  LineReader* reader = pd->reader;
  // The band starts at the first row the view shows.
  if (!reader->storedOpen && !reader->decodeOpen)
    OpenReadStream(reader, kReadSequential, RowsFrom(view.region.top));
  // A start that fails leaves the band inactive, so the row and end calls below draw nothing.
  StartBand(family, pd);
  std::vector<uint8_t> line;
  try {
    line.assign(static_cast<size_t>(std::max(image.storedLineWidth, 1)), 255);
  } catch (const std::bad_alloc&) {
    EndBand(family);
    return ShowOutcome::Stopped;
  }
  const int32_t rows = view.region.bottom - view.region.top;
  // From here on events come through: the record, its document and its view stay until the
  // pass returns.
  PassScope pass(&image);
  for (int i = 0; i < delay && i < rows; ++i) {
    if (ReadLines(reader, line.data(), kReadSequential, 0) != 1) break;
    if (converter) converter->Process(line.data(), line.size());
  }
  for (int32_t i = delay; i < rows + delay; ++i) {
    PumpMessages();
    // AfterDisplayPasses raises CancelFlag, which ends the pass at its next line.
    if (CancelFlag.load()) break;
    if (i < rows && ReadLines(reader, line.data(), kReadSequential, 0) != 1) break;
    if (converter) converter->Process(line.data(), line.size());
    BandRows(family, line.data(), 1);
  }
  EndBand(family);
  return CancelFlag.load() ? ShowOutcome::Stopped : ShowOutcome::Done;
}

// Installs a fresh reader as the display's reader for the show, so RowSource borrows it. The
// destructor closes it and clears the pointer.
struct ShowReader {
  ProgressiveDisplay* pd;
  std::unique_ptr<LineReader> reader;
  explicit ShowReader(ProgressiveDisplay* d) : pd(d), reader(std::make_unique<LineReader>(d->image)) {
    pd->reader = reader.get();
  }
  ~ShowReader() {
    CloseReadStream(reader.get());
    pd->reader = nullptr;
  }
};

}  // namespace

// Resets CancelFlag. A stream readable by number is rebuilt at once, or rendered into the
// magnifier while the magnifier drag is on; otherwise it is drawn by a sequential pass. A join
// canvas is rebuilt instead, because it is hatched without reading rows.
ShowOutcome ShowImageRgb(ProgressiveDisplay* pd) {
  CancelFlag.store(0);
  ShowReader sr(pd);
  const int open = OpenReadStream(sr.reader.get(), kReadByNumber);
  if (open == kReadOpenOk) {
    return ShownBy(ViewDragMode.load() == kDragMagnifier ? RenderMagnifierRgb(pd, MagnifierSide(*pd), nullptr)
                                                         : RebuildDisplayRgb(pd));
  }
  if (pd->image->state != VS_JOIN_CANVAS) return SequentialPass(pd, Family::Colour, nullptr, 0);
  return ShownBy(RebuildDisplayRgb(pd));
}

// The same choice as for colour, with no join-canvas case.
ShowOutcome ShowImageIndexed(ProgressiveDisplay* pd) {
  CancelFlag.store(0);
  ShowReader sr(pd);
  const int open = OpenReadStream(sr.reader.get(), kReadByNumber);
  if (open == kReadOpenOk) {
    return ShownBy(ViewDragMode.load() == kDragMagnifier
                       ? RenderMagnifierIndexed(pd, MagnifierSide(*pd), nullptr)
                       : RebuildDisplayIndexed(pd));
  }
  return SequentialPass(pd, Family::Indexed, nullptr, 0);
}

// When ThresholdsOnTheWay holds, a threshold chain converts each line, and the stream is opened
// sequentially so the sequential pass draws it. Otherwise a stream open by number is rebuilt in
// the configured variant. A raised CancelFlag makes the outcome Stopped either way.
ShowOutcome ShowImageBilevel(ProgressiveDisplay* pd) {
  CancelFlag.store(0);
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  FilterChain converter;
  if (ThresholdsOnTheWay(image, image)) {
    const size_t w = static_cast<size_t>(std::max(image.width, 1));
    converter = BuildFilterChain(ChainPurpose::Save, FilterSet{FilterKind::Threshold}, pd->settings.Filters(),
                                 FilterTarget{image.kind, w, nullptr, w});
  }
  const bool haveConverter = !converter.Empty();
  const Family variant = BilevelGreyDisplay(pd->settings.misc) ? Family::BilevelGrey : Family::BilevelAny;
  ShowOutcome result = ShowOutcome::Done;
  {
    ShowReader sr(pd);
    const int open = OpenReadStream(sr.reader.get(), haveConverter ? kReadSequential : kReadByNumber,
                                    RowsFrom(view.region.top));
    if (open == kReadOpenOk && !haveConverter) {
      result = ShownBy(ViewDragMode.load() == kDragMagnifier ? RenderMagnifierBilevel(pd, MagnifierSide(*pd), nullptr)
                       : variant == Family::BilevelGrey     ? RebuildDisplayBilevelGrey(pd)
                                                            : RebuildDisplayBilevel(pd));
    } else {
      result = SequentialPass(pd, variant, haveConverter ? &converter : nullptr, converter.PrimingLines());
    }
  }
  return CancelFlag.load() ? ShowOutcome::Stopped : result;
}

// Dispatches on the family, then updates the title through the host's display sink when there is
// one, whatever the outcome.
ShowOutcome FinishImageDisplay(ProgressiveDisplay* pd) {
  if (!pd || !pd->image) return ShowOutcome::Done;
  ShowOutcome result = ShowOutcome::Done;
  switch (FamilyOf(pd->image->kind, false, pd->settings.misc)) {
    case Family::Colour:
      result = ShowImageRgb(pd);
      break;
    case Family::Indexed:
      result = ShowImageIndexed(pd);
      break;
    case Family::BilevelAny:
    case Family::BilevelGrey:
      result = ShowImageBilevel(pd);
      break;
    case Family::None:
      break;
  }
  if (IDisplaySink* sink = Host().display) sink->UpdateTitle(pd->image);
  return result;
}

// ----- printing --------------------------------------------------------------------------

namespace {

// Fits the view's region to the page and samples it into a new picture, applying point previews as
// the magnifier does. It stops before allocating when free memory is under 3 bytes per page pixel,
// whatever the family's depth, and colour columns past the image stay white.
ShowOutcome PrintImage(ProgressiveDisplay* pd, int32_t pageWidth, int32_t pageHeight, DisplayImagePtr* out,
               Family family) {
  ImageState& image = *pd->image;
  ViewState& view = *pd->view;
  const int32_t w = view.region.right - view.region.left;
  const int32_t h = view.region.bottom - view.region.top;
  const DisplayFit fit = ComputeDisplayFit(w, h, pageWidth, pageHeight);
  if (fit.factor <= 0) return ShowOutcome::Stopped;
  const bool colour = family == Family::Colour;
  const uint64_t need = static_cast<uint64_t>(fit.width) * static_cast<uint64_t>(fit.height) * 3;
  if (AvailablePhysicalMemory() < need) {
    Notify(kMsgPrintMemory, MessageIcon::Error);
    return ShowOutcome::Stopped;
  }
  DisplayImagePtr img = MakeDisplayImage(fit.width, fit.height, colour ? 24 : 8, false);
  if (!img) return ShowOutcome::Stopped;
  std::array<PaletteEntry, 256> palette = image.palette2;
  const bool paletteKind = image.kind == IK_PALETTE256 || image.kind == IK_PALETTE16;
  FilterChain previews;
  if (family != Family::BilevelAny) previews = PointPreviews(*pd, image, palette.data());
  if (!colour && paletteKind && !previews.Empty()) previews.ApplyToPalette();
  if (!colour) {
    for (size_t i = 0; i < 256; ++i) {
      img->colours[i] = ColourBytes{static_cast<uint8_t>(palette[i].red & 0xFF),
                                    static_cast<uint8_t>(palette[i].green & 0xFF),
                                    static_cast<uint8_t>(palette[i].blue & 0xFF)};
    }
  }
  // ShowReader installs the reader opened here, so RowSource below borrows it and does not open
  // its own.
  ShowReader sr(pd);
  OpenReadStream(sr.reader.get(), kReadByNumber);
  RowSource rows;
  if (!rows.Open(pd)) return ShowOutcome::Stopped;
  const int32_t f = fit.factor;
  for (int32_t r = 0; r < fit.height; ++r) {
    const uint8_t* src = rows.Get(view.region.top + ToImage(r, f));
    uint8_t* d = img->Row(r);
    for (int32_t x = 0; x < fit.width; ++x) {
      const int32_t c = view.region.left + ToImage(x, f);
      if (c > image.width - 1) break;
      if (colour) {
        std::memcpy(d + 3 * x, src + static_cast<size_t>(c) * 3, 3);
      } else {
        d[x] = src[c];
      }
    }
  }
  if (!previews.Empty() && (colour || !paletteKind)) {
    for (int32_t r = 0; r < img->height; ++r) previews.Process(img->Row(r), img->stride);
  }
  if (out) *out = img;
  // A CancelFlag raised meanwhile reports Stopped even though the picture was made and handed out.
  return CancelFlag.load() ? ShowOutcome::Stopped : ShowOutcome::Done;
}

}  // namespace

ShowOutcome PrintImageRgb(ProgressiveDisplay* pd, int32_t pageWidth, int32_t pageHeight, DisplayImagePtr* out) {
  return PrintImage(pd, pageWidth, pageHeight, out, Family::Colour);
}
ShowOutcome PrintImageIndexed(ProgressiveDisplay* pd, int32_t pageWidth, int32_t pageHeight, DisplayImagePtr* out) {
  return PrintImage(pd, pageWidth, pageHeight, out, Family::Indexed);
}
ShowOutcome PrintImageBilevel(ProgressiveDisplay* pd, int32_t pageWidth, int32_t pageHeight, DisplayImagePtr* out) {
  return PrintImage(pd, pageWidth, pageHeight, out, Family::BilevelAny);
}

// Both bilevel variants print as plain bilevel, sampled without averaging; a kind with no family
// prints nothing and counts as done.
ShowOutcome RenderImageForPrint(ProgressiveDisplay* pd, int32_t pageWidth, int32_t pageHeight, DisplayImagePtr* out) {
  if (!pd || !pd->image) return ShowOutcome::Done;
  switch (FamilyOf(pd->image->kind, false, pd->settings.misc)) {
    case Family::Colour:
      return PrintImageRgb(pd, pageWidth, pageHeight, out);
    case Family::Indexed:
      return PrintImageIndexed(pd, pageWidth, pageHeight, out);
    case Family::BilevelAny:
    case Family::BilevelGrey:
      return PrintImageBilevel(pd, pageWidth, pageHeight, out);
    case Family::None:
      return ShowOutcome::Done;
  }
  return ShowOutcome::Done;
}

// Drawing an image into the pixel buffers its view shows.
//
// Three drawing families by image kind: colour (kind 0, R, G, B a pixel), indexed (kinds 1,
// 2, 3, 5: a palette index or grey value a byte) and bilevel (kinds 4, 6, 10: a byte a
// pixel, 0 black, anything else white; reduced by grey level or by "any black", as the
// display option of the settings says). Each family draws rows as they arrive (a decode or
// a scan), shows the whole image again from its line stream, rebuilds the fitted display
// in one pass over the rows it needs (with the pending tools previewed), fills the
// magnifier and renders for the printer.
//
// Everything here renders into DisplayImage buffers; no toolkit is involved. A window
// that shows an image implements DisplaySurface and is reached through the viewWindow
// field of the state its view keeps of the image (engine/ViewState.h, held by the view). The buffers
// belong to the GUI thread's views; a scan thread drawing bands writes rows under the
// buffer's lock and only tells the surface which rows changed, so the surface repaints
// them on its own thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/ImageState.h"
#include "engine/SettingsStore.h"
#include "engine/SharedRoutines.h"
#include "engine/ViewState.h"

struct LineReader;

// Drag state of the view and the magnifier; 7 while the magnifier is dragged.
extern std::atomic<uint16_t> ViewDragMode;

namespace orb {

inline constexpr uint16_t kDragMagnifier = 7;
// Background of the view around the picture (R 255, G 255, B 240).
inline constexpr uint8_t kViewBackground[3] = {255, 255, 240};

// A display bitmap of this program: 24 bits a pixel in R, G, B order, or 8 bits a pixel
// through a 256-entry colour table. Rows are stored in the order they are drawn; with
// bottomUp the first stored row is the bottom of the picture.
struct DisplayImage : DisplayBitmap {
  std::array<ColourBytes, 256> colours{};
  bool bottomUp = false;
  // A kept copy taken from a running display rather than drawn from the finished image:
  // its rows came as the run fitted them (rows carried over from an earlier fit, a strip
  // of an open-ended scan, the planned page of a scan cut short), so the next picture
  // drawn of the whole image takes its place.
  bool interim = false;
  // Held while rows are written from another thread and while the picture is copied.
  mutable std::mutex lock;

  uint8_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * stride; }
  const uint8_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
  // Row `y` of the picture counted from its top, as R, G, B bytes (width x 3).
  void PictureRowRgb(int32_t y, uint8_t* out) const;
};
using DisplayImagePtr = std::shared_ptr<DisplayImage>;

// A new white bitmap (all bytes 255), 24 or 8 bits a pixel; null when memory is short or
// the size is not positive.
DisplayImagePtr MakeDisplayImage(int32_t width, int32_t height, uint32_t bitsPerPixel,
                                 bool bottomUp);
// A copy of a display bitmap (null for null or when memory is short).
DisplayImagePtr CopyDisplayImage(const DisplayBitmapPtr& source);
// The record's bitmap as a display image (null when it is none of ours).
DisplayImage* AsDisplayImage(const DisplayBitmapPtr& bitmap);

// Fills `width` x `height` R, G, B pixels (rows without gaps) with `colour`: a window's
// background under its picture, composed at every repaint.
void FillRgb(uint8_t* pixels, size_t width, size_t height, const uint8_t colour[3]);

// Rounded up to a multiple of 4 (a multiple stays).
inline int32_t RoundUp4(int32_t v) { return (v + 3) & ~3; }

// Where and how large the fitted display of a region is drawn in a client area.
struct DisplayFit {
  int32_t factor = 0;  // image pixels per display pixel x 10000; 0: no fit
  int32_t width = 0;   // display bitmap size, rounded up to 4
  int32_t height = 0;
  bool horizontalLarger = false;  // the width decided the factor: centre vertically
};
// How a region fills a client area. Contain: the whole region is seen, with background
// where its shape differs from the area's. Cover: the picture fills the area, the parts of
// the region's edge pixels that fall past it left out.
enum class FitRule { Contain, Cover };
// The rule of a view's region: a part of the image whose shape falls short of the client
// area's by less than one image pixel covers it (whole image pixels cannot match the area's
// shape, and at a high zoom that pixel would be a band of background where the image goes
// on); the whole image, or a region the image's edges kept from the area's shape, is
// contained.
FitRule ViewFitRule(const PixelRect& region, int32_t imageWidth, int32_t imageHeight, int32_t clientWidth,
                    int32_t clientHeight);
// Image pixels per client pixel x 10000 of a region in a client area by `rule` (0: no fit).
int32_t FitScale(int32_t regionWidth, int32_t regionHeight, int32_t clientWidth, int32_t clientHeight,
                 FitRule rule);
// Region extents are right - left and bottom - top. An open-ended scan fits only the
// width (factor at least 10000) and takes the client height. A covering picture is larger
// than the client area along one side.
DisplayFit ComputeDisplayFit(int32_t regionWidth, int32_t regionHeight, int32_t clientWidth,
                             int32_t clientHeight, bool openEnded = false, FitRule rule = FitRule::Contain);

// The surface of a view, kept in its state's viewWindow field (null: none).
inline DisplaySurface* SurfaceOf(const ViewState& view) { return view.viewWindow; }
// The thumbnail window of the thumbnail dialog, drawn while the program scans or is busy
// (none by default).
void SetThumbnailSurface(DisplaySurface* surface);
DisplaySurface* ThumbnailSurface();
// The thumbnail picture of the running display and the red marker row of full-size
// following (y < 0: none).
DisplayImagePtr ThumbnailImage();
// The client-size bitmap of full-size following, while a run uses it.
DisplayImagePtr FullSizeImage();

// Per-channel statistics of the last colour rebuild, blue, green, red in that order.
struct ChannelStatistics {
  int32_t minimum = 256;
  int32_t maximum = -1;
  int32_t mean = 0;
};
std::array<ChannelStatistics, 3> LastChannelStatistics();

// The bilevel display option of `misc`: grey-level reduction when its low byte is not 0.
bool BilevelGreyDisplay(const MiscSettingsRecord& misc);
// True when a running scan has no known length: automatic width with a length marker in
// `scan`, or an `image` whose height is the window of a scan to the paper's end (the
// settings keep the user's length while such a scan runs, so the image is what tells).
bool IsOpenEndedScan(const ScanSettingsRecord& scan, const orb::PixelDescription& image);

// A view that gets its real size while a display run is drawing into it (a scan's new
// view is created small and laid out a moment later): fits the run's display picture to
// the surface's present client size, so the rows still to come are drawn where the view
// shows them. Rows drawn before are not kept (the end of the run shows the whole image
// again). True while a run is drawing on `surface` (whether or not its size changed): the
// caller must not rebuild the display then. Call it on the thread that draws.
bool RefitProgressiveDisplay(DisplaySurface* surface);

// A whole-image pass that reads the image line by line lets the toolkit's events through
// between the lines (Esc ends it). Whatever such an event asks for must not take the image,
// its document or its view away under the pass: a command that would waits for the pass.
// All of this is the GUI thread's.
//
// Whether a pass lets events through now; whether one of them draws `record`.
bool DisplayPassRunning();
bool DisplayPassDraws(const ImageState* record);
// Runs `command` at once when no pass runs. Otherwise the passes are asked to end, as Esc
// ends them, and `command` is handed to the poster once the last of them has returned, so
// it runs from the event loop after the code that started the pass (at once, when no poster
// is set).
void AfterDisplayPasses(std::function<void()> command);
void SetDisplayPassPoster(std::function<void(std::function<void()>)> poster);

}  // namespace orb

// One display run over one record, drawn into the state the view showing it keeps of it,
// by the settings of the store its maker hands it (the bilevel reduction, the lens, the
// pending tools' previews, whether a running scan's length is open).
struct ProgressiveDisplay {
  // `held` is the state the view showing `image` keeps of it, handed by whoever knows the
  // view, and held by the run until it ends; with none (a batch run, a headless tool, no
  // view yet) the run draws into a state of its own that goes with it.
  ProgressiveDisplay(ImageState* image, std::shared_ptr<orb::ViewState> held, orb::SettingsStore& settings);
  ProgressiveDisplay(ImageState* image, orb::ViewState& view, orb::SettingsStore& settings)
      : image(image),
        view(&view),
        settings(settings),
        life(image ? image->life.Take() : orb::RecordLife::Handle()) {}
  ProgressiveDisplay(const ProgressiveDisplay&) = delete;
  ProgressiveDisplay& operator=(const ProgressiveDisplay&) = delete;
  ~ProgressiveDisplay() = default;
  ImageState* image;
  orb::ViewState* view;
  orb::SettingsStore& settings;
  // A run fed from a queue (a scan's bands) may outlive its record: it then draws nothing.
  orb::RecordLife::Handle life;
  LineReader* reader = nullptr;  // used by the whole-image show and printing

 private:
  std::shared_ptr<orb::ViewState> held_;
};

// Steps (low four bits): 1 start, 2 `count` stored lines at `rows`, 4 end. Always 0.
int DrawIncomingBand(int step, ProgressiveDisplay* display, const uint8_t* rows, int count);
// Outcome of a run over the whole image (the show, printing); the routines' values are
// 0 and -1.
enum class ShowOutcome : int {
  Done = 0,
  Stopped = -1,  // Esc, memory short, or (printing) the region does not fit the page
};
// Outcome of a rebuild of the fitted display or of the magnifier content; the routines'
// values are 1, 0 and -1.
enum class RebuildOutcome : int {
  Rebuilt = 1,
  Nothing = 0,  // no fit, or no record to draw
  OutOfMemory = -1,
};

// Shows the whole image again from its line stream, then updates the document's title.
ShowOutcome FinishImageDisplay(ProgressiveDisplay* display);

// Rebuild of the fitted display.
RebuildOutcome RebuildDisplayRgb(ProgressiveDisplay* display);
RebuildOutcome RebuildDisplayIndexed(ProgressiveDisplay* display);
RebuildOutcome RebuildDisplayBilevelGrey(ProgressiveDisplay* display);
RebuildOutcome RebuildDisplayBilevel(ProgressiveDisplay* display);

// Whole-image show of each family.
ShowOutcome ShowImageRgb(ProgressiveDisplay* display);
ShowOutcome ShowImageIndexed(ProgressiveDisplay* display);
ShowOutcome ShowImageBilevel(ProgressiveDisplay* display);

// Magnifier content: the record's magnifierSource at the settings' magnifier zoom into a
// square of `side` pixels (stored in *out): Rebuilt, or OutOfMemory.
RebuildOutcome RenderMagnifierRgb(ProgressiveDisplay* display, int32_t side, orb::DisplayImagePtr* out);
RebuildOutcome RenderMagnifierIndexed(ProgressiveDisplay* display, int32_t side, orb::DisplayImagePtr* out);
RebuildOutcome RenderMagnifierBilevel(ProgressiveDisplay* display, int32_t side, orb::DisplayImagePtr* out);
// The magnifier content of the record by its kind (null surface: the record's magnifier).
RebuildOutcome RenderMagnifierContent(ProgressiveDisplay* display, int32_t side, orb::DisplayImagePtr* out);

// Printing: the region fitted into a page of `pageWidth` x `pageHeight` device pixels,
// rendered into *out.
ShowOutcome PrintImageRgb(ProgressiveDisplay* display, int32_t pageWidth, int32_t pageHeight,
                  orb::DisplayImagePtr* out);
ShowOutcome PrintImageIndexed(ProgressiveDisplay* display, int32_t pageWidth, int32_t pageHeight,
                      orb::DisplayImagePtr* out);
ShowOutcome PrintImageBilevel(ProgressiveDisplay* display, int32_t pageWidth, int32_t pageHeight,
                      orb::DisplayImagePtr* out);
ShowOutcome RenderImageForPrint(ProgressiveDisplay* display, int32_t pageWidth, int32_t pageHeight,
                        orb::DisplayImagePtr* out);

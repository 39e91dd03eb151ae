// What one view keeps of the versions it has shown: a ViewState per version, owned by the
// view, never by the version. The data path (readers, writers, tools, transforms, the batch
// engine, the scan) makes versions and never touches what a view keeps of them.
//
// A version the view has not shown yet starts here, by one rule: it takes over what the view
// kept of the version it was made from (the nearest older version of its chain the view
// has: window links, client rectangle, scales, and the drawn bitmaps but the first and
// third, which are drawn again for it), and shows the whole image. A transform that moves
// the pixels hands the view the mapping of the old region instead (MapRegion), so the user
// keeps looking at the same part of the picture.
//
// The data path tells what it did to a version through the version's notices (RecordWatch.h:
// its pixels made anew, a tool's run over it, a save's new record standing for it), and the
// view watching the version adopts it here; a version the view keeps no state for is not
// watched, and its notices reach it not. No one looks a view up by its versions: whoever
// needs the view's state (the display runs, the magnifier, the navigator, undo) is handed
// the view, or this cache, by the frame that made them.
//
// An entry goes with its version: the view watches every version it keeps a state for and
// drops the entry (releasing the bitmaps only this version held, and telling the magnifier
// that held it) when the version is freed, whichever road frees it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

#include "engine/ImageState.h"
#include "engine/ViewState.h"

namespace orb {

class VersionViews {
 public:
  VersionViews();
  ~VersionViews();
  VersionViews(const VersionViews&) = delete;
  VersionViews& operator=(const VersionViews&) = delete;

  // The view's state of `version`, started by the rule above when it has none yet.
  ViewState& Of(const ImageState& version);
  // The view's state of `version` as Of gives it, held by the caller too: a display run
  // drawing into it keeps it alive if the view or the version goes first.
  std::shared_ptr<ViewState> Hold(const ImageState& version);
  // The state kept for `version`, or null (never starts one).
  ViewState* Find(const ImageState* version);
  const ViewState* Find(const ImageState* version) const;
  // `made` was made from `from` by a transform: it shows `from`'s region mapped (its state
  // started by the rule when it has none; what it has drawn stays, to be drawn again).
  ViewState& MapRegion(const ImageState& from, const ImageState& made, const RegionMapping& mapping);
  // A save's new record `to` stands where `from` stood: it takes over what the view kept of
  // `from`, the drawn bitmaps with it (a region past the new record's edges is cut to them;
  // `to` may be `from` itself, read back at another size). With `pixelsChanged` the kept
  // copies (first and second bitmaps) show pixels `to` no longer has: they are left to be
  // drawn again, as for a version a tool made.
  void Adopt(const ImageState& from, const ImageState& to, bool pixelsChanged = false);
  // Forgets `version` (its bitmaps are let go).
  void Drop(const ImageState* version);
  size_t Count() const { return views_.size(); }

  // The whole image of a version: the region a version the view has not shown starts with.
  static PixelRect WholeImage(const ImageState& version);

  // Whether this view keeps a state for `version`, or for an older version of its chain
  // (a version just made by a tool or a transform, started by the rule when it is drawn).
  bool Shows(const ImageState* version) const;

 private:
  // What the data path told of `version` (RecordWatch.h), adopted in the state kept of it.
  void Hear(const ImageState& version, const RecordNotice& notice);
  ViewState& Start(const ImageState& version, const ViewState* from);
  const ViewState* MadeFrom(const ImageState& version) const;
  // The entry goes without unwatching: the version is being freed and tells us.
  void Forget(const ImageState* version);

  // Held by pointer: a reference handed out stays valid while other versions come and go.
  std::unordered_map<const ImageState*, std::shared_ptr<ViewState>> views_;
};

}  // namespace orb

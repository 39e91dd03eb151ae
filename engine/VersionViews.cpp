/*
 * Keeps one shared ViewState per version a view has shown, keyed by the version's address. Of
 * creates a missing state from the nearest older version's state in the chain and registers two
 * callbacks on the version: one forgets the entry when the version is freed, the other routes its
 * notices to Hear. Drop and the destructor remove the watch before releasing anything.
 */
#include "engine/VersionViews.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace orb {

VersionViews::VersionViews() = default;

bool VersionViews::Shows(const ImageState* version) const {
  return version && (Find(version) || MadeFrom(*version));
}

VersionViews::~VersionViews() {
  // Unwatching first leaves no version holding a callback that captures this object.
  for (auto& [version, state] : views_) version->viewers.Remove(this);
  // Each state lets its bitmaps go in the order the chain always used.
  for (auto& [version, state] : views_) state->ReleaseBitmaps();
}

PixelRect VersionViews::WholeImage(const ImageState& version) {
  // Edges are inclusive: a 640 by 480 image gives {0, 0, 639, 479}; a version with no pixels yet
  // gives right and bottom of -1, which Of later treats as empty.
  return PixelRect{0, 0, version.width - 1, version.height - 1};
}

const ViewState* VersionViews::MadeFrom(const ImageState& version) const {
  for (const ImageState* older = version.prev; older; older = older->prev) {
    if (const ViewState* s = Find(older)) return s;
  }
  return nullptr;
}

ViewState& VersionViews::Start(const ImageState& version, const ViewState* from) {
  auto state = std::make_shared<ViewState>();
  if (from) {
    *state = *from;
    state->DropBitmapsForNewVersion();
  }
  state->region = WholeImage(version);
  ViewState& made = *state;
  views_[&version] = std::move(state);
  version.viewers.Add(
      this, [this, v = &version] { Forget(v); },
      [this, v = &version](const RecordNotice& notice) { Hear(*v, notice); });
  return made;
}

ViewState& VersionViews::Of(const ImageState& version) {
  ViewState* s = Find(&version);
  if (!s) return Start(version, MadeFrom(version));
  // A state started before the version had pixels (the view of a document still being
  // opened or scanned) gets its region when they come.
  if (s->region.right < s->region.left || s->region.bottom < s->region.top) s->region = WholeImage(version);
  return *s;
}

std::shared_ptr<ViewState> VersionViews::Hold(const ImageState& version) {
  Of(version);
  return views_.at(&version);
}

ViewState* VersionViews::Find(const ImageState* version) {
  auto it = views_.find(version);
  return it == views_.end() ? nullptr : it->second.get();
}

const ViewState* VersionViews::Find(const ImageState* version) const {
  auto it = views_.find(version);
  return it == views_.end() ? nullptr : it->second.get();
}

ViewState& VersionViews::MapRegion(const ImageState& from, const ImageState& made, const RegionMapping& mapping) {
  const ViewState* source = Find(&from);
  const PixelRect old = source ? source->region : WholeImage(from);
  ViewState& state = Of(made);
  if (mapping) state.region = mapping(old);
  return state;
}

void VersionViews::Adopt(const ImageState& from, const ImageState& to, bool pixelsChanged) {
  ViewState* source = Find(&from);
  ViewState& state = Of(to);
  // When from and to are one version the copy is skipped; otherwise the source keeps its window
  // and region but gives up its bitmaps, so only to holds them.
  if (source && source != &state) {
    state = *source;
    source->bitmaps = {};
  }
  if (pixelsChanged) {
    state.bitmaps[0].reset();
    state.bitmaps[1].reset();
  }
  // Only the far edges are cut: a region ending at 599 over a 400-pixel-wide record becomes 399.
  state.region.right = std::min(state.region.right, to.width - 1);
  state.region.bottom = std::min(state.region.bottom, to.height - 1);
}

void VersionViews::Hear(const ImageState& version, const RecordNotice& notice) {
  if (const auto* renewed = std::get_if<PixelsRenewed>(&notice)) {
    ViewState& state = Of(version);
    state.region = WholeImage(version);
    // dropDrawn clears all five bitmaps; redraw alone drops only the third, the one the view draws
    // from.
    if (renewed->dropDrawn) {
      state.bitmaps = {};
    } else if (renewed->redraw) {
      state.bitmaps[2].reset();
    }
  } else if (const auto* replaced = std::get_if<RecordReplaced>(&notice)) {
    if (replaced->by) Adopt(version, *replaced->by, replaced->pixelsChanged);
  } else if (const auto* kept = std::get_if<RegionKept>(&notice)) {
    Of(version).region = kept->region;
    if (kept->made) {
      ViewState& made = Of(*kept->made);
      made.region = kept->mapping ? kept->mapping(kept->region) : kept->region;
    }
  }
}

void VersionViews::Drop(const ImageState* version) {
  // Only a kept version is watched; the watch is removed before the entry goes, so the version
  // cannot call back into a forgotten entry.
  if (!Find(version)) return;
  version->viewers.Remove(this);
  Forget(version);
}

void VersionViews::Forget(const ImageState* version) {
  auto it = views_.find(version);
  if (it == views_.end()) return;
  // The entry is erased before the bitmaps are released; a holder from Hold keeps the ViewState
  // itself alive but sees its bitmaps reset.
  std::shared_ptr<ViewState> gone = std::move(it->second);
  views_.erase(it);
  gone->ReleaseBitmaps();
}

}  // namespace orb

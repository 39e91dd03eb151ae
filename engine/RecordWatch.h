// Holders outside the chain that keep a pointer to one record and must let it go when the
// record is freed, whichever road frees it (undo, a save's adoption, the document's
// close): the record tells them as it goes. A copied record starts unwatched, and a record
// assigned over keeps its own watchers (it is still the same record to them).
//
// The same holders hear what the data path did to the record that changes what they show
// of it (RecordNotice): the data path says what happened and never reaches into a holder;
// each holder adopts it in its own state. Notices are told on the frame's thread only (the
// scan's threads queue theirs to it), as the views that hear them live there.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "engine/Geometry.h"

struct ImageState;

namespace orb {

// The region a version made from another shows, from the region the other showed.
using RegionMapping = std::function<PixelRect(const PixelRect&)>;

// The pixels of the record were made anew (a scan into it, a scan cut short, a join canvas
// at its new size): it is shown whole; with `redraw` what was drawn at the old size goes.
struct PixelsRenewed {
  bool redraw = false;
  // Nothing drawn of the old pixels holds any more (a join canvas became the joined image):
  // every drawn bitmap goes.
  bool dropDrawn = false;
};

// A save's new record `by` stands where the record stood (`by` may be the record itself,
// read back at another size): what was kept of the record goes over to `by`, the drawn
// bitmaps with it, its region cut to `by`'s edges. When the save wrote pixels other than
// the record's (its pending filters ran), the kept pictures of the old pixels do not go
// over: they are drawn again of `by`.
struct RecordReplaced {
  const ImageState* by = nullptr;
  bool pixelsChanged = false;
};

// A tool ran over the record: it goes on being shown at `region` (the region it showed
// when the run started), and `made`, the version the run made of it (null: none to show),
// shows that region mapped by `mapping` (no mapping: the same region).
struct RegionKept {
  PixelRect region;
  const ImageState* made = nullptr;
  RegionMapping mapping;
};

using RecordNotice = std::variant<PixelsRenewed, RegionKept, RecordReplaced>;

// Any number of holders, each known by its own address (the views keeping a state for the
// record).
class RecordWatchers {
 public:
  RecordWatchers() = default;
  RecordWatchers(const RecordWatchers&) {}
  RecordWatchers& operator=(const RecordWatchers&) { return *this; }
  ~RecordWatchers() {
    // A holder told may end other watches of this record: tell from a list of our own.
    std::vector<Watch> gone = std::move(watches_);
    for (Watch& w : gone) w.gone();
  }
  // A holder that watches already has its calls replaced; `told` (may be empty) hears the
  // record's notices.
  void Add(const void* holder, std::function<void()> gone, std::function<void(const RecordNotice&)> told = {}) {
    Remove(holder);
    watches_.push_back(Watch{holder, std::move(gone), std::move(told)});
  }
  // Tells every holder watching now; with none, the notice reaches no one.
  void Tell(const RecordNotice& notice) const {
    // A holder told may start or end watches: tell from a list of our own.
    std::vector<std::function<void(const RecordNotice&)>> told;
    for (const Watch& w : watches_)
      if (w.told) told.push_back(w.told);
    for (auto& t : told) t(notice);
  }
  void Remove(const void* holder) {
    std::erase_if(watches_, [holder](const Watch& w) { return w.holder == holder; });
  }
  bool Watches(const void* holder) const {
    return std::any_of(watches_.begin(), watches_.end(), [holder](const Watch& w) { return w.holder == holder; });
  }

 private:
  struct Watch {
    const void* holder;
    std::function<void()> gone;
    std::function<void(const RecordNotice&)> told;
  };
  std::vector<Watch> watches_;
};

// Whether a record still exists, for work queued for it (on the scan's threads, or for a later
// turn of the event loop): the handle is taken while the record is known to be there and
// looked at, on the thread that frees records, before the work touches it. A copied record
// is another record with a life of its own; one assigned over keeps its own.
class RecordLife {
 public:
  using Handle = std::weak_ptr<const void>;
  RecordLife() : alive_(std::make_shared<char>(0)) {}
  RecordLife(const RecordLife&) : RecordLife() {}
  RecordLife& operator=(const RecordLife&) { return *this; }
  Handle Take() const { return alive_; }
  static bool Gone(const Handle& handle) { return handle.expired(); }

 private:
  std::shared_ptr<const char> alive_;
};

}  // namespace orb

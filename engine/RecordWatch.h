// Holders outside the chain that keep a pointer to one record and must let it go when the
// record is freed, whichever road frees it (undo, a save's adoption, the document's
// close): the record tells them as it goes. A copied record starts unwatched, and a record
// assigned over keeps its own watchers (it is still the same record to them).
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orb {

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
  // A holder that watches already has its call replaced.
  void Add(const void* holder, std::function<void()> gone) {
    Remove(holder);
    watches_.push_back(Watch{holder, std::move(gone)});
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

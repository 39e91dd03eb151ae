/*
 * Keeps a 256-entry list of colour entries in display order, together with the tables the host
 * receives. Reclassify runs the quantizer into the tables and refills the list. Every edit (merge,
 * unmerge, undo of a merge or reclassification) ends in Sort, then Rebuild. Sort puts standalone
 * entries first and orders the active ones by the sort key; Rebuild remaps the lookup table and
 * palette to list positions and reports them through the sink. Undo snapshots hold the whole
 * tables and list, except a colour edit, which holds one entry. The replacement colour touches the
 * palette only once a rebuild has set inListOrder_, and it must be withdrawn before current_
 * moves.
 */
#include "color_control/ClassificationModel.h"

#include <algorithm>
#include <charconv>

#include "color_control/ColorValues.h"
#include "color_control/MedianCutQuantizer.h"

namespace {

// The twelve hue bands of the hue sort: lower bound inclusive, upper exclusive. The gaps
// between them are as they have always been; a hue in a gap joins no band.
constexpr double kBands[12][2] = {
    {0, 0.08339},         {0.0834, 0.16672},    {0.16673, 0.25011},   {0.25012, 0.33349},
    {0.3335, 0.41688},    {0.41689, 0.50027},   {0.50028, 0.58366},   {0.58367, 0.66705},
    {0.66706, 0.75044},   {0.75045, 0.83383},   {0.83384, 0.91722},   {0.91723, 1.0}};

// Cell ids are handed out in increasing order by ResetList, so this restores the original order of
// the entries.
bool ById(const ColorEntry& a, const ColorEntry& b) { return a.cellId < b.cellId; }

}  // namespace

// The hue, saturation and lightness are recomputed from the packed colour each time, so the sort
// keys never lag behind the colour.
void ColorEntry::SetColor(uint8_t r, uint8_t g, uint8_t b) {
  color = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
  const ColorValues v = ComputeColorValues(r, g, b);
  hue = v.hue;
  saturation = v.saturation;
  lightness = v.lightness;
}

// Kinds 0 and 1 restore tables and list whole. Kind 2 fills only `edited`, and the entry is found
// again by cell id wherever sorting has moved it since.
struct CClassificationModel::Snapshot {
  int kind = 0;  // 0 re-classification, 1 merge, 2 colour edit
  ClassificationTables tables;
  std::vector<ColorEntry> list;
  ColorEntry edited;  // kind 2: colour and values of one entry, found by cell id
};

CClassificationModel::CClassificationModel() { ResetList(); }
CClassificationModel::~CClassificationModel() = default;
void CClassificationModel::ClearUndo() { undo_.clear(); }

void CClassificationModel::ResetList() {
  list_.assign(256, ColorEntry{});
  for (int i = 0; i < 256; ++i) {
    list_[i].cellId = ColorEntry::kFirstCellId + i;
    list_[i].classifiedIndex = i;
  }
  undo_.clear();
  current_ = 0;
  // The palette is still in classified order, so list positions name no palette entry yet.
  inListOrder_ = false;
}

void CClassificationModel::FillFromPalette() {
  // The palette is read by classified index here, so it no longer follows list order.
  inListOrder_ = false;
  for (auto& e : list_) {
    const int i = e.classifiedIndex & 0xFF;
    // Entries past the colour count keep their colour and count; after Reclassify that is the
    // default zero entry. They are marked unused separately.
    if (e.classifiedIndex >= t_.colorCount) continue;
    e.SetColor(t_.palette[3 * i], t_.palette[3 * i + 1], t_.palette[3 * i + 2]);
    e.count = t_.counts[i];
  }
}

void CClassificationModel::MarkUnusedFrom(int colorCount) {
  for (auto& e : list_) {
    // kUnused is larger than any cell id, so RegroupAndOrder moves these entries to the end of the
    // list.
    if (e.classifiedIndex >= colorCount) e.mergedInto = ColorEntry::kUnused;
  }
}

// Positions change on every sort, so the cell id is the stable handle. The search is linear and
// gives -1 when no entry has the id.
int CClassificationModel::PositionOfCell(int32_t cellId) const {
  for (size_t p = 0; p < list_.size(); ++p) {
    if (list_[p].cellId == cellId) return int(p);
  }
  return -1;
}

int CClassificationModel::RepresentativeOf(int position) const {
  if (position < 0 || position >= int(list_.size())) return -1;
  const ColorEntry& e = list_[position];
  // An unused entry's mergedInto names no cell, so it yields -1 just like an out-of-range
  // position.
  return e.StandsAlone() ? position : PositionOfCell(e.mergedInto);
}

void CClassificationModel::RegroupAndOrder() {
  // Ties go by cell id, so the same list always sorts the same way.
  std::sort(list_.begin(), list_.end(), [](const ColorEntry& a, const ColorEntry& b) {
    return a.mergedInto != b.mergedInto ? a.mergedInto < b.mergedInto : a.cellId < b.cellId;
  });
  // Only active entries get the key order. For example, colorCount 40 with activeCount 37 after
  // three merges orders the first 37 positions. An activeCount of 0 falls back to the colour
  // count.
  int n = t_.activeCount == 0 ? t_.colorCount : std::min(t_.activeCount, t_.colorCount);
  n = std::clamp(n, 0, int(list_.size()));
  const auto first = list_.begin(), last = list_.begin() + n;
  // Sorts only the first n positions. The merged and unused entries behind them stay grouped by
  // representative from the first sort.
  auto by = [&](auto key, bool descending) {
    std::sort(first, last, [&](const ColorEntry& a, const ColorEntry& b) {
      const auto ka = key(a), kb = key(b);
      if (ka != kb) return descending ? ka > kb : ka < kb;
      return a.cellId < b.cellId;
    });
  };
  switch (key_) {
    case SortKey::Index: std::sort(first, last, ById); break;
    case SortKey::Count: by([](const ColorEntry& e) { return e.count; }, true); break;
    // SortBands relies on this ascending hue order to find each band as one contiguous run.
    case SortKey::Hue: by([](const ColorEntry& e) { return e.hue; }, false); SortBands(n); break;
    case SortKey::Lightness: by([](const ColorEntry& e) { return e.lightness; }, true); break;
    case SortKey::Saturation: by([](const ColorEntry& e) { return e.saturation; }, true); break;
  }
}

// For each band, p is the first entry inside it and q the first at or above its upper bound. Every
// entry between them is in the band, and that run is re-sorted by descending saturation. For
// example, hues 0.02 (saturation 0.3) and 0.05 (saturation 0.9) swap places.
void CClassificationModel::SortBands(int n) {
  for (const auto& band : kBands) {
    int p = 0;
    while (p < n && !(list_[p].hue >= band[0] && list_[p].hue < band[1])) ++p;
    if (p == n) continue;
    int q = p;
    while (q < n && list_[q].hue < band[1]) ++q;
    std::sort(list_.begin() + p, list_.begin() + q, [](const ColorEntry& a, const ColorEntry& b) {
      return a.saturation != b.saturation ? a.saturation > b.saturation : a.cellId < b.cellId;
    });
  }
}

// The current entry is followed by cell id, so the selection stays on the same colour after
// reordering. The clamp guards the index.
void CClassificationModel::Sort() {
  const int32_t currentId = list_[std::clamp(current_, 0, 255)].cellId;
  RegroupAndOrder();
  current_ = std::max(0, PositionOfCell(currentId));
}

// map goes from classified index to the list position of the entry's representative. For example,
// an entry of classified index 7 standing alone at position 2 sends base value 7 to 2. Were it
// merged into the entry at position 0, 7 would go to 0. The first position seen for an index wins,
// and an unresolved representative maps to 255.
void CClassificationModel::Rebuild() {
  int map[256];
  std::fill(std::begin(map), std::end(map), -1);
  const int requested = std::clamp(t_.requestedCount, 0, 256);
  for (int p = 0; p < requested; ++p) {
    const int v = list_[p].classifiedIndex & 0xFF;
    if (map[v] >= 0) continue;
    const int rep = RepresentativeOf(p);
    map[v] = rep < 0 ? 255 : rep;
  }
  // Cells whose base index no listed entry claims keep their base value.
  for (int c = 0; c < 65536; ++c) {
    const int m = map[t_.baseLut[c]];
    t_.lut[c] = m < 0 ? t_.baseLut[c] : uint8_t(m);
  }
  const int active = std::clamp(t_.activeCount, 0, 256);
  // After this, palette index p is the colour at list position p, matching the remapped table.
  for (int p = 0; p < active; ++p) WritePaletteEntry(p, list_[p].color);
  inListOrder_ = true;
  // The palette was just overwritten with list colours, so the replacement must be laid over it
  // again before reporting.
  ApplyReplacement();
  Report();
}

void CClassificationModel::Report() const {
  // A negative active count is reported as zero colours.
  if (sink_) sink_(t_.palette.data(), uint32_t(std::max(0, t_.activeCount)), t_.lut.data());
}

void CClassificationModel::WritePaletteEntry(int position, uint32_t rgb) {
  // Positions outside the 256 palette entries are ignored.
  if (position < 0 || position >= 256) return;
  t_.palette[3 * position] = uint8_t(rgb >> 16);
  t_.palette[3 * position + 1] = uint8_t(rgb >> 8);
  t_.palette[3 * position + 2] = uint8_t(rgb);
}

void CClassificationModel::PushListSnapshot(int kind) {
  auto s = std::make_unique<Snapshot>();
  s->kind = kind;
  s->tables = t_;
  s->list = list_;
  undo_.push_back(std::move(s));
}

bool CClassificationModel::MergeFlagged(const std::vector<uint8_t>& flagged, int target) {
  // Merged colours go to the target's representative. For example, a target at position 3 that is
  // merged into position 0 makes position 0 receive.
  const int rep = RepresentativeOf(target);
  if (rep < 0 || list_[target].flagged) return false;
  std::vector<int> from;
  for (int i = 0; i < int(flagged.size()) && i < int(list_.size()); ++i) {
    // A source must stand alone and must not be the receiver. Entries already merged are skipped,
    // so a flagged merged entry is left where it is.
    if (flagged[i] && i != target && i != rep && list_[i].StandsAlone()) from.push_back(i);
  }
  if (from.empty()) return false;
  // The snapshot is taken only once a change is certain, so a refused merge leaves nothing to
  // undo.
  PushListSnapshot(1);
  // This reference stays valid through the loop, since nothing reorders the list before
  // SortAndRebuild.
  ColorEntry& to = list_[rep];
  for (int i : from) {
    ColorEntry& src = list_[i];
    for (auto& e : list_) {
      // The source's own merged entries move to the receiver, keeping merges one level deep. Their
      // pixels move from the source's count to the receiver's, and then the source's remaining own
      // count follows.
      if (e.mergedInto != src.cellId) continue;
      e.mergedInto = to.cellId;
      src.count -= e.count;
      to.count += e.count;
    }
    src.mergedInto = to.cellId;
    to.count += src.count;
    src.flagged = 0;
    src.hasMerges = 0;
    to.hasMerges = 1;
    // Each absorbed source leaves the active range.
    --t_.activeCount;
  }
  SortAndRebuild();
  return true;
}

bool CClassificationModel::MergeAreaIntoCurrent(const uint32_t* flagsByIndex) {
  std::vector<uint8_t> flags(256, 0);
  const int active = std::clamp(t_.activeCount, 0, 256);
  // Only a value of exactly 1 flags a position, and only active positions are read from the
  // caller's array.
  for (int p = 0; p < active; ++p) flags[p] = flagsByIndex[p] == 1;
  // List flags are cleared first, so the current entry is not refused for a flag of its own.
  for (auto& e : list_) e.flagged = 0;
  return MergeFlagged(flags, current_);
}

// Because MergeFlagged re-points nested merges, this direct search finds every entry a
// representative holds.
std::vector<int32_t> CClassificationModel::MergeListOf(int position) const {
  std::vector<int32_t> ids;
  if (position < 0 || position >= int(list_.size())) return ids;
  for (const auto& e : list_) {
    if (e.mergedInto == list_[position].cellId) ids.push_back(e.cellId);
  }
  return ids;
}

void CClassificationModel::Unmerge(const std::vector<int32_t>& cellIds) {
  std::vector<int32_t> reps;
  for (int32_t id : cellIds) {
    const int p = PositionOfCell(id);
    // Cell ids are used because positions may have changed. Unknown ids, standalone entries and
    // unused entries are skipped.
    if (p < 0 || list_[p].StandsAlone() || list_[p].mergedInto == ColorEntry::kUnused) continue;
    const int rep = PositionOfCell(list_[p].mergedInto);
    if (rep >= 0) {
      list_[rep].count -= list_[p].count;
      reps.push_back(list_[rep].cellId);
    }
    list_[p].mergedInto = ColorEntry::kSelf;
    ++t_.activeCount;
  }
  // A representative may appear several times here. Each time, hasMerges is recomputed from what
  // it still holds.
  for (int32_t id : reps) {
    const int p = PositionOfCell(id);
    list_[p].hasMerges = !MergeListOf(p).empty();
  }
  SortAndRebuild();
}

void CClassificationModel::Undo() {
  if (undo_.empty()) return;
  std::unique_ptr<Snapshot> s = std::move(undo_.back());
  undo_.pop_back();
  // A colour edit restores only the entry's colour and values, without sorting or remapping. Its
  // palette entry is rewritten only while palette and list are aligned.
  if (s->kind == 2) {
    const int p = PositionOfCell(s->edited.cellId);
    if (p >= 0) {
      ColorEntry& e = list_[p];
      e.color = s->edited.color;
      e.hue = s->edited.hue;
      e.saturation = s->edited.saturation;
      e.lightness = s->edited.lightness;
      if (inListOrder_ && p < t_.activeCount) WritePaletteEntry(p, e.color);
      if (p == current_) ApplyReplacement();
    }
  } else {
    // The current entry is kept by cell id across the restored list.
    const int32_t currentId = list_[current_].cellId;
    t_ = s->tables;
    list_ = s->list;
    current_ = std::max(0, PositionOfCell(currentId));
    SortAndRebuild();
  }
  Report();
}

bool CClassificationModel::Reclassify(CMedianCutQuantizer& builder, int requested) {
  // The snapshot comes first so a failed run can restore the tables and list from it and drop it.
  PushListSnapshot(0);
  std::sort(list_.begin(), list_.end(), ById);
  // The list returns to cell-id order, and each entry's classified index becomes its position. All
  // merges, flags and colours are cleared.
  for (int p = 0; p < int(list_.size()); ++p) {
    const int32_t id = list_[p].cellId;
    list_[p] = ColorEntry{};
    list_[p].cellId = id;
    list_[p].classifiedIndex = p;
  }
  // Run adds to the counts, so they must start at zero.
  t_.counts.fill(0);
  t_.requestedCount = requested;
  if (!builder.Run(requested, &t_.colorCount, t_.lut.data(), t_.palette.data(), t_.counts.data())) {
    t_ = undo_.back()->tables;
    list_ = undo_.back()->list;
    undo_.pop_back();
    return false;
  }
  // The fresh table becomes the base that later rebuilds remap.
  t_.baseLut = t_.lut;
  t_.activeCount = t_.colorCount;
  current_ = 0;
  MarkUnusedFrom(t_.colorCount);
  FillFromPalette();
  SortAndRebuild();
  return true;
}

void CClassificationModel::EditCurrentComponent(int component, uint8_t value, bool newDrag) {
  ColorEntry& e = list_[current_];
  // Only the first change of a drag records the prior colour, so one undo reverts the whole drag.
  if (newDrag) {
    auto s = std::make_unique<Snapshot>();
    s->kind = 2;
    s->edited = e;
    undo_.push_back(std::move(s));
  }
  uint8_t rgb[3] = {e.Red(), e.Green(), e.Blue()};
  rgb[std::clamp(component, 0, 2)] = value;
  e.SetColor(rgb[0], rgb[1], rgb[2]);
  // While editing, the host sees the colour being made, not the replacement.
  if (inListOrder_) WritePaletteEntry(current_, e.color);
  Report();
}

void CClassificationModel::SelectCurrent(int position) {
  if (position < 0 || position >= int(list_.size())) return;
  // Flags on both the old and the new current entry are cleared, even when the selection does not
  // move.
  list_[current_].flagged = 0;
  list_[position].flagged = 0;
  if (position == current_) return;
  // The replacement sits at current_, so it is withdrawn before current_ changes.
  WithdrawReplacement();
  current_ = position;
  // With the replacement off, the palette is unchanged and nothing is reported.
  if (replaceOn_) {
    ApplyReplacement();
    Report();
  }
}

// Until the first rebuild the palette keeps the order it came in while the list is sorted
// already: a list position names no palette entry yet, so nothing is replaced or restored.
void CClassificationModel::WithdrawReplacement() {
  // Positions past the active count carry no palette entry in use, so they are left alone.
  if (inListOrder_ && current_ < t_.activeCount) WritePaletteEntry(current_, list_[current_].color);
}

void CClassificationModel::ApplyReplacement() {
  if (!inListOrder_ || !replaceOn_ || current_ >= t_.activeCount) return;
  // Swaps the COLORREF byte order to 0x00RRGGBB. For example, 0x0000FF (red) becomes 0xFF0000.
  const uint32_t rgb = (replaceColor_ & 0xFF) << 16 | (replaceColor_ & 0xFF00) | (replaceColor_ >> 16 & 0xFF);
  WritePaletteEntry(current_, rgb);
}

void CClassificationModel::SetReplacement(bool on, uint32_t colorref) {
  // The old replacement is removed under the old settings before the new ones apply.
  WithdrawReplacement();
  replaceOn_ = on;
  replaceColor_ = colorref & 0xFFFFFF;
  ApplyReplacement();
  Report();
}

std::string CClassificationModel::SortValueText(int position) const {
  const ColorEntry& e = list_[std::clamp(position, 0, 255)];
  double v = 0;
  switch (key_) {
    // Shown as a zero-based number: the first cell id gives 0.
    case SortKey::Index: return std::to_string(e.cellId - ColorEntry::kFirstCellId);
    case SortKey::Count: return std::to_string(e.count);
    // Hue is shown in degrees and the others as percentages. For example, a hue of 0.5 shows as
    // 180.0.
    case SortKey::Hue: v = e.hue * 360; break;
    case SortKey::Lightness: v = e.lightness * 100; break;
    case SortKey::Saturation: v = e.saturation * 100; break;
  }
  // One decimal whatever the locale says.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

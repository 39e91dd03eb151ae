/*
 * Keeps the versions of one document's image as records owned by an ImageChain, oldest first, and
 * provides the free functions that start, grow, split and free such chains. A chain owns its
 * records through a vector of unique pointers. After every insert or erase it rewrites prev and
 * next, and it marks each new record as its member, because a copied record carries no chain.
 * FreeImageState deletes a record that is in no chain directly, and it deletes a chain once its
 * last record has gone.
 */
#include "engine/ImageState.h"

#include <memory>

namespace orb {

void SetGreyRamp(ImageState* state) {
  // Entry i gets i in all three channels, so index 0 is 0,0,0 and index 255 is 255,255,255.
  for (size_t i = 0; i < state->palette.size(); ++i) {
    const auto v = static_cast<uint16_t>(i);
    state->palette[i] = PaletteEntry{v, v, v};
  }
  state->palette2 = state->palette;
}

// ----- the chain ------------------------------------------------------------------------

ImageChain::ImageChain(std::unique_ptr<ImageState> first) {
  if (!first) return;
  versions_.push_back(std::move(first));
  Adopt(versions_.back().get());
  Relink();
}

ImageChain::~ImageChain() {
  // Newest first, each released as FreeImageState releases it.
  while (!versions_.empty()) Free(versions_.back().get());
}

size_t ImageChain::IndexOf(const ImageState* record) const {
  for (size_t i = 0; i < versions_.size(); ++i)
    if (versions_[i].get() == record) return i;
  // The size doubles as "not found", so Take and Free test one index against the end.
  return versions_.size();
}

void ImageChain::Adopt(ImageState* record) { record->member.chain_ = this; }

void ImageChain::Relink() {
  for (size_t i = 0; i < versions_.size(); ++i) {
    // Indexes shift after each push or erase, so every link is rewritten: erasing B from A, B, C
    // leaves A.next pointing at C.
    versions_[i]->prev = i > 0 ? versions_[i - 1].get() : nullptr;
    versions_[i]->next = i + 1 < versions_.size() ? versions_[i + 1].get() : nullptr;
  }
}

ImageState* ImageChain::Push() {
  ImageState* last = Last();
  if (!last) return nullptr;
  // The membership's copy constructor leaves chain_ null, so the copy belongs to no chain until
  // Adopt below.
  auto copy = std::make_unique<ImageState>(*last);
  // The newest version takes the lookup table over.
  last->lookupTable.reset();
  versions_.push_back(std::move(copy));
  Adopt(versions_.back().get());
  Relink();
  return versions_.back().get();
}

std::unique_ptr<ImageState> ImageChain::Take(ImageState* record) {
  const size_t i = IndexOf(record);
  if (i == versions_.size()) return nullptr;
  std::unique_ptr<ImageState> taken = std::move(versions_[i]);
  versions_.erase(versions_.begin() + static_cast<ptrdiff_t>(i));
  Relink();
  // Clearing membership and links makes the record standalone, so FreeImageState later deletes it
  // directly.
  taken->member.chain_ = nullptr;
  taken->next = taken->prev = nullptr;
  return taken;
}

ImageState* ImageChain::Free(ImageState* record) {
  const size_t i = IndexOf(record);
  if (i == versions_.size()) return nullptr;
  // For A, B, C: freeing B returns C, freeing C returns B, and freeing the only record returns
  // null.
  ImageState* replacement = i + 1 < versions_.size() ? versions_[i + 1].get()
                            : i > 0                  ? versions_[i - 1].get()
                                                     : nullptr;
  std::unique_ptr<ImageState> gone = Take(record);
  // The views keeping a state for it let it go as it goes.
  gone->lookupTable.reset();
  return replacement;
}

ImageState* NewImageState() {
  auto first = std::make_unique<ImageState>();
  SetGreyRamp(first.get());
  return StartImageChain(std::move(first));
}

ImageState* StartImageChain(std::unique_ptr<ImageState> first) {
  if (!first) return nullptr;
  // The chain belongs to its records: it goes when the last of them is freed.
  auto* chain = new ImageChain(std::move(first));
  return chain->First();
}

std::unique_ptr<ImageState> TakeImageState(ImageState* record) {
  ImageChain* chain = ImageChain::Of(record);
  if (!chain) return std::unique_ptr<ImageState>(record);
  std::unique_ptr<ImageState> taken = chain->Take(record);
  if (chain->Empty()) delete chain;
  return taken;
}

void FreeImageChain(ImageState* any) {
  if (!any) return;
  if (ImageChain* chain = ImageChain::Of(any)) {
    delete chain;
  } else {
    FreeImageState(any);
  }
}

void SetRawImageFile(ImageState* state, const std::string& path) {
  state->file.OwnRaw(path);
}

int32_t StoredLineWidthFor(uint16_t kind, int32_t width) {
  switch (kind) {
    case IK_PALETTE16:
      // An odd width is padded to even: width 5 stores 6 samples, while RGB width 10 stores 30.
      return width + (width & 1);
    case IK_RGB:
      return 3 * width;
    case IK_PALETTE16BIT:
      return 2 * width;
    case IK_CMYK32:
      return 4 * width;
    default:
      return width;
  }
}

}  // namespace orb

ImageState* GetLastImageState(ImageState* any) {
  if (!any) return nullptr;
  if (orb::ImageChain* chain = orb::ImageChain::Of(any)) return chain->Last();
  return any;
}

ImageState* PushImageState(ImageState* any) {
  orb::ImageChain* chain = orb::ImageChain::Of(any);
  // A standalone record is first moved into a chain of its own, so pushing on it still appends a
  // copy after it.
  if (!chain && any) chain = orb::ImageChain::Of(orb::StartImageChain(orb::TakeImageState(any)));
  return chain ? chain->Push() : nullptr;
}

ImageState* FreeImageState(ImageState* state) {
  if (!state) return nullptr;
  orb::ImageChain* chain = orb::ImageChain::Of(state);
  if (!chain) {
    // A record of no chain (a copy) is simply released.
    std::unique_ptr<ImageState>{state};
    return nullptr;
  }
  ImageState* replacement = chain->Free(state);
  if (chain->Empty()) delete chain;
  return replacement;
}

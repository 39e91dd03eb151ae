// An image file as the program opens it, for tests of what works on opened images.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/TiffHeader.h"

namespace orbtest {

// The working version of a newly opened file: probed by the program's own probe and
// showing the whole picture; the caller owns the chain it starts.
inline ImageState* OpenedImage(const std::string& path) {
  ImageState* s = orb::NewImageState();
  s->sourcePath = path;
  s->state = VS_OPENED;
  {
    LineReader probe(s);
    EXPECT_EQ(ProbeImageFile(&probe, false), 0) << path;
  }
  return s;
}

// The temporary files in `folder` (its regular files).
inline size_t TempFilesIn(const std::filesystem::path& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

// Temporary files in `folder` other than `source`'s own raw image file. A decoder runs up to
// two hand-over blocks ahead of its reader, so a small source may be decoded whole before an
// Esc: that complete raw file belongs to the source (it is read from it from then on) and
// goes with its chain. Anything else left after an Esc is a leftover.
inline size_t TempFilesBesides(const std::filesystem::path& folder, const ImageState* source) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const bool owned = source->sourceForm == SF_RAW_FILE && !source->file.RawPath().empty() &&
                       std::filesystem::equivalent(e.path(), source->file.RawPath());
    n += !owned;
  }
  return n;
}

}  // namespace orbtest

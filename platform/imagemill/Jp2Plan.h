// What a JPEG 2000 file's headers say about the memory its decoding takes, read by the
// library itself before OpenJPEG sees the file: OpenJPEG allocates its state for every
// tile and every component as it reads the main header, and the structures of a whole tile
// (or of the whole image, for a file of one tile) before it decodes a pixel, so a header
// claiming a huge image or a myriad of tiles must be refused before it is handed over.
#pragma once

#include <cstdint>

namespace mill {

// Largest memory a JPEG 2000 read may take: one decoder's state, its tile or band, the
// compressed bytes it holds. A file that no decode fits in is refused.
inline constexpr uint64_t kJp2DecodeBudget = uint64_t{512} << 20;
// What decoders working at once may take together (see ParallelTileDecoder).
inline constexpr uint64_t kJp2ParallelBudget = uint64_t{256} << 20;

struct Jp2Plan {
  // Reference grid (SIZ).
  uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint64_t tx0 = 0, ty0 = 0, tdx = 0, tdy = 0;
  uint64_t across = 0, down = 0;  // tile grid
  uint32_t comps = 0;
  // Smallest code-block area (log2 of its samples) any coding style of the file sets,
  // precincts that cut code-blocks smaller included.
  uint32_t minBlockLog2 = 12;
  uint32_t levels = 5;  // most decomposition levels any coding style sets
  uint64_t maxTileBytes = 0;  // compressed bytes of the largest tile (its tile-parts)
  // Tile-parts come tile after tile in raster order (each tile's parts together), so the
  // tiles can be decoded as they come.
  bool rasterOrder = true;
  // A JP2 whose header maps channels (palette, channel definitions): OpenJPEG applies those
  // only to whole decoded tiles or images, not to the raw tile data.
  bool channelBoxes = false;

  uint64_t Tiles() const { return across * down; }
  // Samples of one tile at most (a tile inside the image), per component.
  uint64_t TileSamples() const;
  // Memory of a decoder's state for the whole file, whatever it decodes.
  uint64_t HeaderBytes() const;
  // Memory of decoding one tile whole (tile-by-tile decoding of a file of many tiles).
  uint64_t TileDecodeBytes() const;
  // Memory of decoding an area of `bandSamples` samples per component of a one-tile file,
  // on a decoder of its own.
  uint64_t AreaDecodeBytes(uint64_t bandSamples) const;
  // What a pixel more in the area adds to that.
  uint64_t AreaBytesPerSample() const;
};

// Reads the file's main header (SIZ, coding styles) and walks its tile-part headers.
// IM_OK, IM_ERR_CORRUPT when there is no sound SIZ (OpenJPEG would refuse it too).
// Damage after the main header only ends the walk: the decoder reports it.
int ReadJp2Plan(int fd, uint64_t size, bool raw, Jp2Plan& plan);

}  // namespace mill

// JPEG decoding of a byte range of a file (a whole JPEG file, or a JPEG stream inside
// another), and JPEG coding into memory.
#pragma once

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/imagemill/MillInternal.h"

namespace mill {

// Decodes the JPEG data in [offset, end) of fd. With `resolution` set, its pixels per metre
// replace those of the JPEG data.
int ReadJpegRange(int fd, uint64_t offset, uint64_t end, ReadSink& sink, const ImageDesc* resolution);

// A libjpeg destination that grows `out` (a byte vector of any allocator) as the coder
// fills it, `out` holding exactly the stream at the end; out of memory ends the coding
// through libjpeg's error exit, not an exception through it.
template <class Bytes>
struct JpegVectorDest {
  jpeg_destination_mgr pub;
  Bytes* out;

  static void Grow(j_compress_ptr cinfo, Bytes& v, size_t n) {
    bool grown = true;
    try {
      v.resize(n);
    } catch (const std::bad_alloc&) {
      grown = false;
    }
    if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  static JpegVectorDest* Of(j_compress_ptr cinfo) { return reinterpret_cast<JpegVectorDest*>(cinfo->dest); }
  static void Init(j_compress_ptr cinfo) {
    auto* d = Of(cinfo);
    Grow(cinfo, *d->out, std::max<size_t>(d->out->capacity(), size_t{64} << 10));
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
  }
  static boolean Empty(j_compress_ptr cinfo) {
    auto* d = Of(cinfo);
    const size_t used = d->out->size();
    Grow(cinfo, *d->out, used * 2);
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
  }
  static void Term(j_compress_ptr cinfo) {
    auto* d = Of(cinfo);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
  }
};
template <class Bytes>
void UseVectorDest(j_compress_ptr cinfo, JpegVectorDest<Bytes>& dest, Bytes& out) {
  dest.out = &out;
  dest.pub.init_destination = JpegVectorDest<Bytes>::Init;
  dest.pub.empty_output_buffer = JpegVectorDest<Bytes>::Empty;
  dest.pub.term_destination = JpegVectorDest<Bytes>::Term;
  cinfo->dest = &dest.pub;
}

}  // namespace mill

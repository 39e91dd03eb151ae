// Copies an uncompressed TIFF through the line streams as every tool moves an image
// (CopyLineRun): the write stream writes a new uncompressed TIFF, whose lines go from the
// source file to it inside the kernel. For timing against cp of the same
// file (bench/streams_vs_cp.sh), as whole processes.
//   stream_copy IN.tif OUT.tif
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "platform/imagemill/imagemill.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stream_copy IN.tif OUT.tif\n");
    return 2;
  }
  IM_Init();
  ImageState* src = orb::NewImageState();
  src->sourcePath = argv[1];
  src->state = VS_OPENED;
  {
    LineReader probe(src);
    if (ProbeImageFile(&probe, false) != 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
  }
  ImageState* out = PushImageState(src);
  out->sourcePath = argv[2];
  out->file.Adopt(::open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  bool ok = out->file.fd() >= 0;
  {
    LineReader reader(src);
    LineWriter writer(out);
    ok = ok && OpenReadStream(&reader, kReadSequential) == kReadOpenOk;
    ok = ok && StartImageOutput(&writer) == 0 && OpenWriteStream(&writer) == 0;
    ok = ok && CopyLineRun(&reader, &writer, src->height) == src->height;
    CloseReadStream(&reader);
    if (writer.streamOpen && CloseWriteStream(&writer) != 0) ok = false;
  }
  out->file.Close();
  orb::FreeImageChain(src);
  if (!ok) std::fprintf(stderr, "the copy failed\n");
  return ok ? 0 : 1;
}

// Tool settings files (".flt") of arbitrary bytes, each laid over its record as the program
// reads it (a short file replaces a prefix), then every filter made from them at work.
#include "engine/ToolSettings.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_filters.h"

namespace {

template <class R>
void Load(R& r, std::string_view bytes) {
  const std::string path = FuzzFile(FuzzFolder(), R::kFileName, bytes);
  (void)orb::LoadRecordFile(path, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = FuzzParts(data, size, "\n--\n", 14);
  orb::FilterSettings s;
  Load(s.noise, parts[0]);
  Load(s.sharpen, parts[1]);
  Load(s.toneCurve, parts[2]);
  Load(s.brightCont, parts[3]);
  Load(s.bwPoint, parts[4]);
  Load(s.threshold, parts[5]);
  Load(s.despeckle, parts[6]);
  orb::PaletteRecord palette;
  Load(palette, parts[7]);
  orb::Rotate90Record rotate;
  Load(rotate, parts[8]);
  orb::AcceptAs2ImagesRecord twoImages;
  Load(twoImages, parts[9]);
  orb::EditorRecord editor;
  Load(editor, parts[10]);
  orb::IndexRecord index;
  Load(index, parts[11]);
  orb::ColorClassRecord classes;
  Load(classes, parts[12]);
  orb::JoinImagesRecord join;
  Load(join, parts[13]);
  for (const orb::PathField* f : {&editor.AppName, &index.AppName, &index.ProjName, &classes.PaletteFile})
    (void)orb::GetPathField(*f);
  FuzzRunFilters(s);
  return 0;
}

#include "engine/SettingsStore.h"
#include "engine/SettingsStorage.h"

namespace orb {

// The process-wide records are this store's storage; nothing given a store names them.
SettingsStore::SettingsStore(ProcessRecords)
    : scan(ScanSettings),
      misc(MiscSettings),
      paperSizes(WindowSizes),
      scanWindow(ScanWindowSize),
      scanLogTotals(ScanLogTotals),
      brightCont(BrightContSettings),
      bwPoint(BWPointSettings),
      threshold(BWThresholdSettings),
      noise(DescreenSettings),
      despeckle(DespeckleSettings),
      toneCurve(GammaSettings),
      invert(InvertSettings),
      mirror(MirrorSettings),
      sharpen(SharpenSettings),
      palette(PaletteSettings),
      rotate90(Rotate90Settings),
      split(AcceptAs2ImagesSettings),
      editor(EditorSettings),
      indexer(IndexSettings),
      colorClass(ColorClassSettings),
      join(JoinImagesSettings) {}

SettingsStore& ProgramSettingsStore() {
  static SettingsStore store{SettingsStore::ProcessRecords{}};
  return store;
}

SettingsStore::SettingsStore(SettingsRecordValues& own)
    : SettingsStore(own.scan, own.misc, own.paperSizes, own.scanWindow, own.scanLogTotals, own.tools) {}

SettingsStore::SettingsStore(SettingsStore& program, ToolRecordValues& tools)
    : SettingsStore(program.scan, program.misc, program.paperSizes, program.scanWindow, program.scanLogTotals,
                    tools) {}

SettingsStore::SettingsStore(ScanSettingsRecord& s, MiscSettingsRecord& m, std::vector<_WINDOWSIZES>& sizes,
                             _WINDOWSIZES& window, ScanLogTotalsRecord& totals, ToolRecordValues& t)
    : scan(s),
      misc(m),
      paperSizes(sizes),
      scanWindow(window),
      scanLogTotals(totals),
      brightCont(t.brightCont),
      bwPoint(t.bwPoint),
      threshold(t.threshold),
      noise(t.noise),
      despeckle(t.despeckle),
      toneCurve(t.toneCurve),
      invert(t.invert),
      mirror(t.mirror),
      sharpen(t.sharpen),
      palette(t.palette),
      rotate90(t.rotate90),
      split(t.split),
      editor(t.editor),
      indexer(t.indexer),
      colorClass(t.colorClass),
      join(t.join) {}

ToolRecordValues::ToolRecordValues(const SettingsStore& s)
    : brightCont(s.brightCont),
      bwPoint(s.bwPoint),
      threshold(s.threshold),
      noise(s.noise),
      despeckle(s.despeckle),
      toneCurve(s.toneCurve),
      invert(s.invert),
      mirror(s.mirror),
      sharpen(s.sharpen),
      palette(s.palette),
      rotate90(s.rotate90),
      split(s.split),
      editor(s.editor),
      indexer(s.indexer),
      colorClass(s.colorClass),
      join(s.join) {}

FilterSettings SettingsStore::Filters() const {
  return FilterSettings{noise, sharpen, mirror, toneCurve, brightCont, bwPoint, invert, threshold, despeckle};
}

orb::OutputQualities SettingsStore::OutputQualities() const {
  orb::OutputQualities q;
  q.jpegColour = misc.JpegQualityColour;
  q.jpegGrey = misc.JpegQualityGrey;
  q.pdfJpegColour = misc.PdfJpegQualityColour;
  q.pdfJpegGrey = misc.PdfJpegQualityGrey;
  q.tiffJpeg = misc.TiffJpegQualityColour;
  q.jpeg2000 = misc.Jpeg2000Quality;
  q.jpeg2000Lossless = misc.LosslessJpeg2000 != 0;
  return q;
}

orb::TiffTexts SettingsStore::TiffTexts() const {
  return orb::TiffTexts{TextField(misc.IccProfile), TextField(misc.TiffCopyright), TextField(misc.TiffArtist)};
}

}  // namespace orb

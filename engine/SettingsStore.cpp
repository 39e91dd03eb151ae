/*
 * Binds SettingsStore's reference members to record sets and keeps the process-wide set in
 * function-local statics, made on first use. Every public constructor forwards to the private one,
 * which takes each record by reference, so a store neither owns nor copies records. The accessors
 * at the end build value objects from the misc and tool records.
 */
#include "engine/SettingsStore.h"

namespace orb {

namespace {

// The process-wide records live here alone: nothing outside this file can name them, and the
// store bound to them is reached only with a StartupKey.
SettingsStore& ProcessStore() {
  // Declared before the store, so the records exist when the store binds to them and are destroyed
  // after it.
  static SettingsRecordValues records;
  static SettingsStore store{records};
  return store;
}

}  // namespace

// The key only selects this overload; its value is never read.
SettingsStore& ProgramSettingsStore(StartupKey) { return ProcessStore(); }

}  // namespace orb

// Reaches the process store without a key; if this is the first call, it also makes the records
// and the store.
std::string ProgramWorkingFolder() { return WorkingFolder(orb::ProcessStore().misc); }

namespace orb {

SettingsStore::SettingsStore(SettingsRecordValues& own)
    : SettingsStore(own.scan, own.misc, own.paperSizes, own.scanWindow, own.scanLogTotals, own.tools) {}

// Scan, misc, paper-size, scan-area and log changes still reach the program's records; only tool
// changes go to `tools`.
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

// Every member is copied from the record the store refers to, so toneCurve's default initializer
// is not run here.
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
  // Positional initialization: this order must match FilterSettings' member order, or values land
  // in the wrong fields.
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

// The scan output writer: writes one image file in any output format while its lines are
// still being produced (a scan band by band, a document's saving or the two-page split
// strip by strip). The image's height must be known when it opens. The producer hands over
// one band at a time through a single band buffer; a writer thread takes each band whole
// and pushes its lines to the imaging library in one call (packed at 1 and 4 bits, the
// others as they are), so that no line is copied on its way but into the library's strips.
// Uncompressed TIFF is started through the write context of the write streams.
//
// The file is written beside the record's source path and renamed over it when closed, so
// that a failed write never leaves a broken file at the target (a maker that made the
// file at a name of its own hands it over instead: see LineWriter::ownFile). An output stopped early
// (Esc, or a scan cut short and released) keeps what was written, as the caller expects.
#pragma once

#include <cstdint>

#include "engine/ReadWrite/LineWriter.h"

// Creates the output file for the record's source path and starts the writer thread. The
// write takes the writer's qualities and TIFF texts.
// 0, or -1 when the file cannot be created (writer->lastError says why).
int OpenScanOutput(LineWriter* writer);
// Hands over byteCount / storedLineWidth lines (a band larger than the band buffer goes in
// several hand-overs). 0, or -1 when cancelled (CancelFlag), released, or the writer has
// ended (all lines written, or the library failed).
int WriteScanLines(LineWriter* writer, const uint8_t* band, int64_t byteCount);
// Waits for the writer thread, closes the output and frees the band buffer. A writer
// still waiting for lines is stopped first (as ReleaseScanOutput). 0 when the file was
// written (completely, or as far as a stop let it); -1 when writing failed, and then the
// target is left as it was.
int CloseScanOutput(LineWriter* writer);
// No more bands will come: a writer waiting for the next band stops (the library gets the
// stop code and keeps what it has). Lines already handed over are still written. Safe
// before or after CloseScanOutput. Returns 0.
int ReleaseScanOutput(LineWriter* writer);

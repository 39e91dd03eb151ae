// Planted: a host that hands out something that is no document as the workflow's document.
#include "app/ScanDecision.h"

struct Recorder {
  orb::DocHandle Doc() { return this; }
};

orb::DocHandle Plant(Recorder& r) { return r.Doc(); }

// Planted: a workflow's document handle cast back through the toolkit's document class.
#include "app/ScanDecision.h"
#include "app/gui/OrbalonDoc.h"

COrbalonDoc* AsDoc(orb::DocHandle d) { return static_cast<COrbalonDoc*>(static_cast<wxDocument*>(d)); }

void Plant(orb::DocHandle d) { AsDoc(d)->UpdateTitle(); }

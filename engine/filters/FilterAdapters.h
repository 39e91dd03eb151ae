// The adapters of the line-filter contract over each filter's trio (FilterAdapters.cpp).
#pragma once

#include <memory>

#include "engine/FilterTypes.h"
#include "engine/filters/LineFilter.h"

namespace orb {

// The adapter of one filter over its trio (what the builder uses); null when it cannot be
// made.
std::unique_ptr<LineFilter> MakeLineFilter(FilterKind kind, const FilterSettings& settings,
                                           const FilterTarget& target);

}  // namespace orb

// The Full search: a principal variation search with the pruning, reductions and
// extensions of a modern engine, over the picker and histories of movepick_full.h, and a
// clock that gives a move more time while its best move is unsettled or its score falls.
// It runs in the deepening loop, MultiPV, helpers and stop test that every search shares.
#pragma once

#include "search_types.h"

extern const search_method_t full_search_method;

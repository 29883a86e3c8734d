// Endings whose winner the fitted evaluation knows but not the way to the mate: against
// a king without pawns and far less material, the winning side is shown the way (the
// other king to the edge, to the bishop's corner with bishop and knight, the kings close).
#pragma once

#include "board.h"

// The bonus, in centipawns from the side to move's view; 0 outside such endings.
int mop_up_bonus(const position_t* position);

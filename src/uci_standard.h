// The standard front end of quorvin-uci: the UCI commands and options hosts expect,
// the millisecond clock, ponder, MultiPV, searchmoves, and "go perft" and "d" besides.
#pragma once

#include "uci.h"

extern const uci_front_end_t standard_front_end;

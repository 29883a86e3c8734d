// The classic front end of `quorvin -mode uci`: its commands, its one option, its go
// (one-second ticks, the classic info lines), and a log of everything in "output.txt".
#pragma once

#include "uci.h"

extern const uci_front_end_t classic_front_end;

void uci_set_hash(int megabytes);

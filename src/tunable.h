// The Full search's constants. In the engine they are compiled in; a build made for
// tuning them (QUORVIN_SEARCH_TUNING) reads each from QUORVIN_TUNE="name=value,..." at start.
#pragma once

#ifdef QUORVIN_SEARCH_TUNING
// `name`'s value in QUORVIN_TUNE, at least `lowest`; `value` when it is not named there
// or not a number.
int tunable_value(const char* name, int value, int lowest);
#define TUNABLE(name, value) static const int name = tunable_value(#name, value, -1000000)
// One the search divides by: never below 1.
#define TUNABLE_DIVISOR(name, value) static const int name = tunable_value(#name, value, 1)
#else
#define TUNABLE(name, value) constexpr int name = value
#define TUNABLE_DIVISOR(name, value) constexpr int name = value
#endif

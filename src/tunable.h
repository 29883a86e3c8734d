// The Full search's constants. In the engine they are compiled in; a build made for
// tuning them (QUORVIN_SEARCH_TUNING) reads each from QUORVIN_TUNE="name=value,..." at start.
#pragma once

#ifdef QUORVIN_SEARCH_TUNING
// `name`'s value in QUORVIN_TUNE, or `value` when it is not named there.
int tunable_value(const char* name, int value);
#define TUNABLE(name, value) static const int name = tunable_value(#name, value)
#else
#define TUNABLE(name, value) constexpr int name = value
#endif

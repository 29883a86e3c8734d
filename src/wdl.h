// Win, draw and loss chances of a reported score, in per mille from the side to move:
// what the info lines add with UCI_ShowWDL. Mates and table results are certain; other
// scores go through a logistic model fitted to the engine's own games.
#pragma once

#include "tablebase.h"

struct wdl_t {
    int win, draw, loss; // sum to 1000
};

// A side scoring s centipawns wins with 1 / (1 + exp((centre - s) / scale)) and loses with
// the same at -s. Each search has its own, fitted to its games.
struct wdl_model_t {
    double centre, scale;
};
extern const wdl_model_t WDL_CLASSIC;
extern const wdl_model_t WDL_FULL;

// The chances of a root score as the info lines report it (after the tables' display),
// `root` being what the tables say of the root.
wdl_t wdl_of_score(int score, tb_result_t root, const wdl_model_t& model);

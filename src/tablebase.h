// Syzygy endgame tables through the Fathom library: loading them, the win/draw/loss
// probe of the search tree, and the ranking of root moves by distance to zeroing, so
// that a won ending is won within the fifty-move rule and a drawn one is never lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board.h"
#include "hash.h"

// A tablebase win scores above any evaluation and below every mate, less the plies from
// the root to the probed position; TB_WIN_THRESHOLD tells such scores apart.
constexpr int TB_WIN_SCORE = 1000000;
constexpr int TB_WIN_THRESHOLD = TB_WIN_SCORE - 2 * MAX_PLY;
static_assert(TB_WIN_SCORE < MATE_THRESHOLD - MAX_PLY);
constexpr bool is_tb_score(int score) { return !is_mate_score(score) && (score > TB_WIN_THRESHOLD || score < -TB_WIN_THRESHOLD); }

// A win or loss the fifty-move rule turns into a draw scores just off the draw.
constexpr int TB_CURSED_SCORE = 1;

constexpr int TB_PROBE_DEPTH_DEFAULT = 1;
constexpr int TB_PROBE_LIMIT_DEFAULT = 7;

// Takes the tables of the folders in `path` (separated by ':'; empty or "<empty>" for
// none) and says in `message` what was found. Nothing is in use yet: a thread checks each
// file (up to 5 pieces in full, by its checksum; larger ones by their structure, or in
// full with `full_check`) and the files that pass come into use at tb_refresh. The same
// path and check again change nothing.
void tb_load(const char* path, bool full_check, std::string* message);
// Between searches only: brings the files checked since into use, then tells `say` what
// the check has to report (a file left out and why; once, the check's end and what is in
// use). Never waits for the check; true once it has ended (or nothing is loaded), so
// that a caller with time to spare may call again until then.
bool tb_refresh(void (*say)(const char*));
// Whether any table is in use.
bool tb_loaded();
// No table from now on: the check ends and the private folder goes (as it does when
// the process ends).
void tb_unload();

// What the tables say about the root of a search: its class, as the side to move sees it.
enum tb_result_t : std::int32_t { TB_RESULT_NONE = 0, TB_RESULT_WIN, TB_RESULT_DRAW, TB_RESULT_LOSS };

struct tb_root_t {
    tb_result_t result;
    int ranked_moves; // root moves the tables ranked (they count as table hits)
};

// The tables as one search uses them: the host's settings, and what the root's preparation
// found. Set before the search's threads start; they only read it.
struct tb_search_t {
    int probe_depth;    // tree probes from this remaining depth on
    int probe_limit;    // and with at most this many pieces
    bool rule50;        // the fifty-move rule decides cursed wins and blessed losses
    int halfmove_clock; // the game's fifty-move counter at the root
    // Pieces a tree probe may see: 0 while nothing can be probed, so that the search's
    // test is one compare.
    int probe_pieces;
    tb_root_t root;
};

// Readies a search of `position` with the settings and the halfmove clock in `tb`: sets
// its probe pieces and root, and, when the root is within the tables, keeps only the root
// moves of the best rank in `moves` (`*count` 0 stands for every legal move; the list
// then holds them). Returns whether the root was ranked.
bool tb_prepare_search(tb_search_t* tb, position_t* position, move_t* moves, std::int32_t* count);

// The score of the position after move `m` (made on `position`, at `ply` from the root,
// `depth` left) from the side that made it, when the tables know it: only after a capture
// or a pawn move, which zero the fifty-move counter the tables assume.
bool tb_probe_after_slow(const tb_search_t* tb, const position_t* position, move_t m, int depth, int ply, int* score);
inline bool tb_probe_after(const tb_search_t* tb, const position_t* position, move_t m, int depth, int ply, int* score)
{
    if (popcount(position->occupied_all) > tb->probe_pieces) [[likely]]
        return false;
    return tb_probe_after_slow(tb, position, m, depth, ply, score);
}

// The score a root line reports: the table's value when the root is within the tables
// and the search has found no mate.
int tb_root_display_score(const tb_search_t* tb, int score);

// Syzygy tables through Fathom. Debian's libfathom maps a table on its first probe and
// was built without its lock, so every call into it holds tb_lock: two threads meeting a
// table for the first time would otherwise both map it.
#include "tablebase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>

#include "movegen.h"

#include <tbprobe.h>

static std::mutex tb_lock;
static bool tables_loaded = false;

bool tb_loaded() { return tables_loaded; }

// Fathom's tb_free leaves it unable to load again (the next tb_init crashes), while
// tb_init itself releases what an earlier call loaded: tables are never freed, only
// replaced or left unused.
void tb_unload()
{
    std::lock_guard<std::mutex> guard(tb_lock);
    tables_loaded = false;
}

// Counts the WDL and DTZ tables in the folders of `path` by their file names, an ending
// found twice once, as Fathom takes the first; the largest piece count comes along.
struct table_count_t {
    int wdl, dtz, largest, folders_missing;
    std::string first_missing;
};

static table_count_t count_tables(const std::string& path)
{
    table_count_t count{0, 0, 0, 0, {}};
    std::set<std::string> wdl, dtz;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            if (count.folders_missing++ == 0) count.first_missing = folder;
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() < 6) continue;
            const std::string stem = name.substr(0, name.size() - 5), suffix = name.substr(name.size() - 5);
            if (suffix != ".rtbw" && suffix != ".rtbz") continue;
            // KQvKR: the piece letters are the pieces.
            int pieces = 0;
            for (char c : stem) pieces += c != 'v';
            (suffix == ".rtbw" ? wdl : dtz).insert(stem);
            if (suffix == ".rtbw") count.largest = std::max(count.largest, pieces);
        }
        closedir(dir);
    }
    count.wdl = static_cast<int>(wdl.size());
    count.dtz = static_cast<int>(dtz.size());
    return count;
}

void tb_load(const char* path, char* message, std::size_t size)
{
    const bool none = *path == '\0' || std::strcmp(path, "<empty>") == 0;
    tb_unload();
    if (none) {
        std::snprintf(message, size, "SyzygyPath: no tables");
        return;
    }
    const table_count_t count = count_tables(path);
    std::lock_guard<std::mutex> guard(tb_lock);
    if (count.wdl > 0 && tb_init(path) && TB_LARGEST > 0) {
        tables_loaded = true;
        std::snprintf(message, size, "SyzygyPath: found %d WDL and %d DTZ tables, up to %u pieces", count.wdl, count.dtz, TB_LARGEST);
        return;
    }
    if (count.folders_missing > 0 && count.wdl == 0)
        std::snprintf(message, size, "SyzygyPath: no tables; folder '%.200s' does not exist", count.first_missing.c_str());
    else
        std::snprintf(message, size, "SyzygyPath: no tables found in '%.200s'", path);
}

// ---------------------------------------------------------------------------------
// Probes

struct tb_position_t {
    std::uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
    unsigned ep;
    bool white_to_move;
};

static tb_position_t tb_position_of(const position_t* p)
{
    const bitboard_t* w = &p->pieces[piece_index(WHITE, PAWN)];
    const bitboard_t* b = &p->pieces[piece_index(BLACK, PAWN)];
    return {p->occupied[WHITE],
            p->occupied[BLACK],
            w[KING] | b[KING],
            w[QUEEN] | b[QUEEN],
            w[ROOK] | b[ROOK],
            w[BISHOP] | b[BISHOP],
            w[KNIGHT] | b[KNIGHT],
            w[PAWN] | b[PAWN],
            p->en_passant ? static_cast<unsigned>(forward_scan(p->en_passant)) : 0u,
            p->side == WHITE};
}

// The value of a table's result for the side to move, `ply` from the root.
static int score_of_wdl(const tb_search_t* tb, unsigned wdl, int ply)
{
    switch (wdl) {
    case TB_WIN: return TB_WIN_SCORE - ply;
    case TB_CURSED_WIN: return tb->rule50 ? TB_CURSED_SCORE : TB_WIN_SCORE - ply;
    case TB_BLESSED_LOSS: return tb->rule50 ? -TB_CURSED_SCORE : -TB_WIN_SCORE + ply;
    case TB_LOSS: return -TB_WIN_SCORE + ply;
    default: return 0;
    }
}

bool tb_probe_after_slow(const tb_search_t* tb, const position_t* position, move_t m, int depth, int ply, int* score)
{
    // The tables know nothing of castling, and assume a fresh fifty-move count.
    if (move_captured(m) == NO_PIECE && move_piece(m) != PAWN) return false;
    if (depth < tb->probe_depth || position->castling != 0) return false;
    const tb_position_t t = tb_position_of(position);
    unsigned wdl;
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        wdl = tb_probe_wdl_impl(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, t.ep, t.white_to_move);
    }
    if (wdl == TB_RESULT_FAILED) return false;
    *score = -score_of_wdl(tb, wdl, ply);
    return true;
}

// The tables would read a position no game reaches wrongly, or trip over it: one king a
// side, no pawn on a back rank, and the side that just moved not left in check.
static bool position_is_probeable(const position_t* p)
{
    if (popcount(p->pieces[piece_index(WHITE, KING)]) != 1 || popcount(p->pieces[piece_index(BLACK, KING)]) != 1) return false;
    const bitboard_t back_ranks = 0xff000000000000ffULL;
    if ((p->pieces[piece_index(WHITE, PAWN)] | p->pieces[piece_index(BLACK, PAWN)]) & back_ranks) return false;
    // A FEN may name any en passant square; the tables take one only behind a pawn that
    // has just made its double step.
    if (p->en_passant) {
        const int square = forward_scan(p->en_passant);
        const int rank = p->side == WHITE ? 5 : 2, pawn = p->side == WHITE ? square - 8 : square + 8;
        if (square / 8 != rank || (p->occupied_all & p->en_passant) || !(p->pieces[piece_index(p->side ^ 1, PAWN)] & square_bit(pawn)))
            return false;
    }
    return !is_square_attacked(p, p->king_square[p->side ^ 1], p->side);
}

static int promotion_of(unsigned promotes)
{
    switch (promotes) {
    case TB_PROMOTES_QUEEN: return QUEEN;
    case TB_PROMOTES_ROOK: return ROOK;
    case TB_PROMOTES_BISHOP: return BISHOP;
    case TB_PROMOTES_KNIGHT: return KNIGHT;
    default: return NO_PIECE;
    }
}

static TbRootMoves root_moves;
static unsigned root_results[TB_MAX_MOVES];

static bool same_move(unsigned from, unsigned to, unsigned promotes, move_t m)
{
    return static_cast<int>(from) == move_from(m) && static_cast<int>(to) == move_to(m) && promotion_of(promotes) == move_promotion(m);
}

// Among the moves ranked `best`, only those of the longest distance to zeroing keep it.
static void refine_loss(const tb_position_t& t, unsigned rule50, const move_t* legal, int* ranks, int count, int best)
{
    unsigned result;
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        result = tb_probe_root_impl(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, rule50, t.ep,
                                    t.white_to_move, root_results);
    }
    if (result == TB_RESULT_FAILED || result == TB_RESULT_CHECKMATE || result == TB_RESULT_STALEMATE) return;
    unsigned dtz[MAX_MOVES];
    unsigned longest = 0;
    for (int i = 0; i < count; i++) {
        dtz[i] = 0;
        if (ranks[i] != best) continue;
        for (int k = 0; k < TB_MAX_MOVES && root_results[k] != TB_RESULT_FAILED; k++) {
            const unsigned r = root_results[k];
            if (same_move(TB_GET_FROM(r), TB_GET_TO(r), TB_GET_PROMOTES(r), legal[i])) {
                dtz[i] = TB_GET_DTZ(r);
                break;
            }
        }
        longest = std::max(longest, dtz[i]);
    }
    for (int i = 0; i < count; i++)
        if (ranks[i] == best && dtz[i] < longest) ranks[i] = best - 1;
}

bool tb_prepare_search(tb_search_t* tb, position_t* position, move_t* moves, std::int32_t* count)
{
    tb->root = {TB_RESULT_NONE, 0};
    const int pieces = popcount(position->occupied_all);
    const int limit = tables_loaded ? std::min(tb->probe_limit, static_cast<int>(TB_LARGEST)) : 0;
    const bool probeable = limit > 0 && position_is_probeable(position);
    tb->probe_pieces = probeable ? limit : 0;
    if (!probeable || pieces > limit || position->castling != 0) return false;

    // The moves the search may play: the host's, or every legal one.
    move_t legal[MAX_MOVES];
    const int legal_count = *count > 0 ? *count : generate_legal_moves(position, legal);
    if (legal_count == 0) return false;
    if (*count > 0) std::copy(moves, moves + *count, legal);

    const tb_position_t t = tb_position_of(position);
    const unsigned rule50 = static_cast<unsigned>(std::clamp(tb->halfmove_clock, 0, 1000));
    // Fathom ranks alike every win the clock still allows unless told that the game has
    // repeated; then the nearest zeroing ranks first. Asked that way always: the search
    // alone finds no way through the long endings (KBN v K took 50 moves, the clock at
    // 99 plies, with all such wins alike), and a mate it finds ranks first anyway.
    const bool repeated = true;
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        int ok = tb_probe_root_dtz(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, rule50, 0, t.ep,
                                   t.white_to_move, repeated, tb->rule50, &root_moves);
        // Without the distance tables the win/draw/loss ones still rank the moves.
        if (!ok)
            ok = tb_probe_root_wdl(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, rule50, 0, t.ep,
                                   t.white_to_move, tb->rule50, &root_moves);
        if (!ok) return false;
    }

    // Each of our moves with its rank; a move the tables did not list is not ranked.
    int ranks[MAX_MOVES];
    int best = INT32_MIN;
    for (int i = 0; i < legal_count; i++) {
        ranks[i] = INT32_MIN;
        const move_t m = legal[i];
        for (unsigned k = 0; k < root_moves.size; k++) {
            const TbMove tm = root_moves.moves[k].move;
            if (same_move(TB_MOVE_FROM(tm), TB_MOVE_TO(tm), TB_MOVE_PROMOTES(tm), m)) {
                ranks[i] = root_moves.moves[k].tbRank;
                break;
            }
        }
        if (ranks[i] == INT32_MIN) return false;
        best = std::max(best, ranks[i]);
    }
    // Fathom ranks every sure loss alike; the side that loses holds out longest by
    // distance to zeroing.
    const int bound = tb->rule50 ? 900 : 1;
    if (best <= -bound) refine_loss(t, rule50, legal, ranks, legal_count, best);
    int kept = 0;
    for (int i = 0; i < legal_count; i++)
        if (ranks[i] == best) moves[kept++] = legal[i];
    *count = kept;

    // Fathom's ranks: a win within the rule from 900 up (from 1 without the rule), a loss
    // from -900 down, a cursed win or blessed loss between.
    tb->root.result = best >= bound ? TB_RESULT_WIN : best <= -bound ? TB_RESULT_LOSS : TB_RESULT_DRAW;
    tb->root.ranked_moves = static_cast<int>(root_moves.size);
    return true;
}

int tb_root_display_score(const tb_search_t* tb, int score)
{
    if (tb->root.result == TB_RESULT_NONE || is_mate_score(score)) return score;
    switch (tb->root.result) {
    case TB_RESULT_WIN: return TB_WIN_SCORE;
    case TB_RESULT_LOSS: return -TB_WIN_SCORE;
    default: return 0;
    }
}

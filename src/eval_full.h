// The fitted evaluation: tapered middlegame and endgame terms (material, placement,
// mobility, pawn structure, passed pawns, king safety, pieces, threats, tempo) whose
// weights a logistic fit to the engine's own games chooses (bench/tune).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "board.h"

// A middlegame and an endgame value packed in one word, added and scaled as one: the
// middlegame in the low 16 bits, the endgame above, each signed.
using score_t = std::int32_t;
constexpr score_t S(int mg, int eg) { return static_cast<score_t>(static_cast<std::uint32_t>(eg) << 16) + mg; }
constexpr int mg_of(score_t s) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(s))); }
constexpr int eg_of(score_t s) { return static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<std::uint32_t>(s) + 0x8000u) >> 16)); }

// Every weight, by term and size; the weights table, the tuner's trace and the generated
// file's layout all come from this one list. Index layouts are noted where a term has
// more than one dimension.
#define EVAL_FULL_TERMS(X)                                                                                                    \
    X(MATERIAL, 5)             /* pawn .. queen */                                                                        \
    X(PSQT, 6 * 64)            /* [type][square as white sees it] */                                                      \
    X(KNIGHT_MOBILITY, 9)                                                                                                  \
    X(BISHOP_MOBILITY, 14)                                                                                                 \
    X(ROOK_MOBILITY, 15)                                                                                                   \
    X(QUEEN_MOBILITY, 28)                                                                                                  \
    X(PAWN_ISOLATED, 1)                                                                                                    \
    X(PAWN_DOUBLED, 1)                                                                                                     \
    X(PAWN_BACKWARD, 2)        /* [on a half-open file] */                                                                \
    X(PAWN_CONNECTED, 8)       /* [relative rank] */                                                                      \
    X(PASSED_PAWN, 2 * 2 * 8)  /* [can advance][advance is safe][relative rank] */                                        \
    X(PASSED_OWN_KING, 8)      /* per square of king distance to the stop square, [relative rank] */                      \
    X(PASSED_ENEMY_KING, 8)    /* the same for the other king */                                                          \
    X(BISHOP_PAIR, 1)                                                                                                      \
    X(KNIGHT_OUTPOST, 2)       /* [defended by a pawn] */                                                                 \
    X(BISHOP_OUTPOST, 2)                                                                                                   \
    X(ROOK_FILE, 2)            /* [half-open, open] */                                                                    \
    X(QUEEN_FILE, 2)                                                                                                       \
    X(ROOK_SEVENTH, 1)                                                                                                     \
    X(KING_SHELTER, 2 * 4 * 8) /* [king's own file][file from the edge][pawn's distance ahead, 0 = none] */               \
    X(KING_STORM, 2 * 4 * 8)   /* [blocked by our pawn][file from the edge][enemy pawn's distance ahead, 0 = none] */     \
    X(KING_ZONE_ATTACKS, 4 * 4) /* per zone square attacked, [attackers 1, 2, 3, 4 or more][knight, bishop, rook, queen] */ \
    X(KING_ATTACKERS, 2 * 8)   /* [attacker has a queen][pieces attacking the zone, 7 = seven or more] */                 \
    X(KING_ZONE_WEAK, 1)       /* zone squares attacked and defended at most by king or queen */                          \
    X(KING_SAFE_CHECKS, 4)     /* [knight, bishop, rook, queen] */                                                        \
    X(THREAT_BY_PAWN, 1)       /* pieces attacked by a pawn */                                                            \
    X(THREAT_BY_MINOR, 5)      /* [victim: pawn .. queen] */                                                              \
    X(THREAT_BY_ROOK, 5)                                                                                                   \
    X(THREAT_BY_KING, 1)       /* undefended pieces and pawns next to the king */                                         \
    X(THREAT_HANGING, 1)       /* pieces attacked and undefended */                                                       \
    X(THREAT_PAWN_PUSH, 1)     /* pieces a safe pawn push would attack */                                                 \
    X(MINOR_BEHIND_PAWN, 1)    /* a knight or bishop with a pawn right in front */                                        \
    X(BISHOP_PAWNS, 1)         /* per own pawn on the bishop's colour */                                                  \
    X(BISHOP_RAMMED, 1)        /* per such pawn blocked by an enemy pawn */                                               \
    X(BISHOP_LONG_DIAGONAL, 1) /* seeing both centre squares of a long diagonal past pawns */                            \
    X(KNIGHT_KING_DISTANCE, 8) /* [distance to the nearer king] */                                                        \
    X(QUEEN_DISCOVERY, 1)      /* an enemy slider lined up on the queen behind one piece */                               \
    X(KNIGHT_ON_QUEEN, 1)      /* safe squares where a knight would attack the enemy queen */                             \
    X(SLIDER_ON_QUEEN, 1)      /* the same for bishops and rooks */                                                       \
    X(KING_DEFENDERS, 12)      /* [own pawns and minors in the king's zone, 11 = eleven or more] */                       \
    X(KING_PAWNLESS_FLANK, 1)  /* no pawn of either colour on the king's flank */                                         \
    X(CASTLING_RIGHTS, 1)      /* per right kept */                                                                       \
    X(SPACE, 1)                /* safe centre squares, those behind own pawns counting twice */                           \
    X(PASSED_FREE_PATH, 8)     /* the way to promotion empty and unattacked, [relative rank] */                           \
    X(PASSED_ROOK_BEHIND, 1)   /* an own rook behind it on its file */                                                    \
    X(THREAT_RESTRICTED, 1)    /* squares both attack that the other side does not hold firmly */                         \
    X(TEMPO, 1)                                                                                                            \
    X(KING_DANGER, 12)         /* summed, then squared: [zone attackers by type 0-3, zone squares attacked,               \
                                  weak zone squares, safe checks by type 6-9, no queen, base] */

enum eval_full_term_t : int {
#define EVAL_FULL_TERM_OFFSET(name, size) W_##name, W_##name##_LAST = W_##name + (size) - 1,
    EVAL_FULL_TERMS(EVAL_FULL_TERM_OFFSET)
#undef EVAL_FULL_TERM_OFFSET
    EVAL_FULL_WEIGHTS
};

// The terms by name, offset and size, for the tuner and its generated file.
struct eval_full_term_info_t {
    const char* name;
    int offset;
    int size;
};
extern const eval_full_term_info_t eval_full_terms[];
extern const int eval_full_term_count;

// The fitted weights (eval_weights.cpp, written by the tuner).
extern const score_t eval_full_weights[EVAL_FULL_WEIGHTS];

// The king danger's index layout inside KING_DANGER.
constexpr int DANGER_ATTACKER = 0, DANGER_ZONE_ATTACKS = 4, DANGER_WEAK = 5, DANGER_CHECKS = 6, DANGER_NO_QUEEN = 10, DANGER_BASE = 11;

// What a king danger sum is worth to the attacker: the middlegame grows with its square,
// so that attacks joined by more pieces count more than their parts; the endgame linearly.
// The tuner's model reads the same shape.
constexpr int KING_DANGER_MG_CAP = 2400, KING_DANGER_MG_DIVISOR = 720, KING_DANGER_EG_DIVISOR = 20;
inline score_t king_danger_value(score_t danger)
{
    const int mg = std::min(mg_of(danger), KING_DANGER_MG_CAP), eg = eg_of(danger);
    return S(mg > 0 ? mg * mg / KING_DANGER_MG_DIVISOR : 0, eg > 0 ? eg / KING_DANGER_EG_DIVISOR : 0);
}

// Phase: minor pieces count 1, rooks 2, queens 4, up to the full middlegame's 24.
constexpr int PHASE_MAX = 24;
// Endgame scale, of 128: what is left of the endgame score in drawish material.
constexpr int SCALE_NORMAL = 128;
// A colour's pieces other than pawns and king, minor pieces 3, rooks 5, queens 9: the
// tally the endings' rules read.
inline int non_pawn_points(const position_t* p, int colour)
{
    auto count = [p, colour](int type) { return std::popcount(p->pieces[piece_index(colour, type)]); };
    return 3 * (count(KNIGHT) + count(BISHOP)) + 5 * count(ROOK) + 9 * count(QUEEN);
}

// What one evaluation counted, for the fit: each weight's count for white and for black
// (a colour's terms favour that colour), and what the score was made of. The score is
// (mg * phase + eg * scale / 128 * (24 - phase)) / 24 from white's view, with
// mg and eg the sums of count times weight, white's less black's.
struct eval_trace_t {
    std::int16_t coeff[EVAL_FULL_WEIGHTS][2];
    int mg, eg;
    int phase;
    int scale;
};

// The pawn terms and king shelters of recent pawn structures, owned by one thread (its
// search record); zeroed, it is empty. Entries hold the whole structure, so a hit is
// never another position's.
struct pawn_entry_t {
    bitboard_t pawns[2];
    bitboard_t passed;
    score_t score;
    std::uint8_t kings[2];
};
constexpr int PAWN_CACHE_ENTRIES = 1 << 12;
struct pawn_cache_t {
    pawn_entry_t entries[PAWN_CACHE_ENTRIES];
};

// Whole evaluations of recent positions by key, owned by one thread like the pawn cache:
// a search meets the same position again (a reduced move searched again, a singular
// test, a transposition in quiescence). One word an entry, so that the cache stays near
// the processor: the key's bits above the slot's (the slot holds the rest, so a hit is
// that position's own score) and the score in the low 16 bits, its top bit flipped.
// Zeroed, it is empty: a stored score never reads back as -32768, and one beyond 16 bits
// is not kept.
struct score_entry_t {
    std::uint64_t word;
};
constexpr int SCORE_CACHE_ENTRIES = 1 << 16;
constexpr std::uint64_t SCORE_BITS = 0xffff;
static_assert(SCORE_CACHE_ENTRIES - 1 >= SCORE_BITS, "the slot holds the key's bits the score takes");
struct score_cache_t {
    score_entry_t entries[SCORE_CACHE_ENTRIES];
};
inline score_entry_t* score_slot(score_cache_t* cache, std::uint64_t key) { return &cache->entries[key & (SCORE_CACHE_ENTRIES - 1)]; }
inline bool score_cache_read(const score_entry_t* entry, std::uint64_t key, int* score)
{
    const std::uint64_t word = entry->word;
    if (((word ^ key) & ~SCORE_BITS) != 0 || (word & SCORE_BITS) == 0) return false;
    *score = static_cast<std::int16_t>(static_cast<std::uint16_t>((word & SCORE_BITS) ^ 0x8000));
    return true;
}
inline void score_cache_write(score_entry_t* entry, std::uint64_t key, int score)
{
    if (score < -32767 || score > 32767) return;
    entry->word = (key & ~SCORE_BITS) | (static_cast<std::uint16_t>(score) ^ 0x8000u);
}

// Centipawns for the side to move; the cache, when given, saves the pawn terms' work.
int evaluate_full(const position_t* position);
int evaluate_full(const position_t* position, pawn_cache_t* cache);
// The same evaluation, filling `trace` (which it clears first) as it goes.
int evaluate_full_traced(const position_t* position, eval_trace_t* trace);
// The phase (0 bare kings and pawns .. 24) and endgame scale (0 .. 128) the evaluation uses.
int eval_full_phase(const position_t* position);
// White's view of the tapered sum, as the evaluation combines it.
int eval_full_blend(int mg, int eg, int phase, int scale);

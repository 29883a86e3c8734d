// The fitted evaluation. One template walks the terms, instantiated without a trace for
// the search and with one for the tuner, so that what is fitted is what is played.
#include "eval_full.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Scores a chess position by walking weighted terms into a running sum, white's added and black's
// subtracted, then blends the middlegame and endgame halves and returns the result from the side
// to move's view. Attack maps are seeded from pawns and kings, then filled in by the pieces of
// both colours. Only then may the king attack, threat and passed pawn terms run, since they read
// both sides' finished maps. Pawn structure and king shelter depend on nothing but pawns and king
// squares, so their sum can come from a cache. A traced run takes the same path, skips that cache
// and also records how often each weight was used.
const eval_full_term_info_t eval_full_terms[] = {
#define EVAL_FULL_TERM_INFO(name, size) {#name, W_##name, size},
    EVAL_FULL_TERMS(EVAL_FULL_TERM_INFO)
#undef EVAL_FULL_TERM_INFO
};
const int eval_full_term_count = sizeof(eval_full_terms) / sizeof(eval_full_terms[0]);

namespace {

constexpr bitboard_t FILE_A_BB = 0x0101010101010101ull;
constexpr bitboard_t FILE_H_BB = FILE_A_BB << 7;
// The four squares d4, e4, d5 and e5, with bit 0 as a1 and bit 63 as h8.
constexpr bitboard_t CENTRE = 0x0000001818000000ull;
constexpr bitboard_t LONG_DIAGONALS = 0x8142241818244281ull;

constexpr int file_of(int square) { return square & 7; }
constexpr int rank_of(int square) { return square >> 3; }
constexpr int relative_rank(int colour, int square) { return colour == WHITE ? rank_of(square) : 7 - rank_of(square); }
// XOR with 56 flips the rank and keeps the file, so black's a7 (48) reads the same table entry as
// white's a2 (8).
constexpr int relative_square(int colour, int square) { return colour == WHITE ? square : square ^ 56; }

// The ranks ahead of `rank` as `colour` advances.
constexpr bitboard_t ranks_ahead(int colour, int rank)
{
    // The last rank needs its own answer: the shift would be by 64, which is undefined for a
    // 64-bit value. For white on rank index 1 the result is everything from bit 16 up.
    if (colour == WHITE) return rank == 7 ? 0 : ~0ull << (8 * (rank + 1));
    return rank == 0 ? 0 : (1ull << (8 * rank)) - 1;
}

struct masks_t {
    bitboard_t file[8];
    bitboard_t adjacent_files[8];
    bitboard_t ahead[2][64];       // ahead on the square's own file
    // An enemy pawn in this span attacks the square now or could advance until it does. An empty
    // span is what makes an outpost.
    bitboard_t attack_span[2][64]; // ahead on the neighbouring files
    bitboard_t passed_span[2][64]; // both
};

constexpr masks_t make_masks()
{
    masks_t m{};
    for (int f = 0; f < 8; f++) {
        m.file[f] = FILE_A_BB << f;
        // The edge files have one neighbour. The tests on f keep the shift count from going
        // negative at file a and the set from spilling over at file h.
        m.adjacent_files[f] = (f > 0 ? FILE_A_BB << (f - 1) : 0) | (f < 7 ? FILE_A_BB << (f + 1) : 0);
    }
    for (int colour = 0; colour < 2; colour++)
        for (int s = 0; s < 64; s++) {
            const bitboard_t ahead = ranks_ahead(colour, rank_of(s));
            m.ahead[colour][s] = ahead & m.file[file_of(s)];
            m.attack_span[colour][s] = ahead & m.adjacent_files[file_of(s)];
            m.passed_span[colour][s] = m.ahead[colour][s] | m.attack_span[colour][s];
        }
    return m;
}
// Built by the compiler, so the tables need no start-up call and are ready before any evaluation.
constexpr masks_t masks = make_masks();

// Pawns shifted past the last rank simply drop out of the set. No file mask is needed, since a
// shift by 8 keeps the file.
constexpr bitboard_t forward(int colour, bitboard_t set) { return colour == WHITE ? set << 8 : set >> 8; }

constexpr bitboard_t pawn_attack_set(int colour, bitboard_t pawns)
{
    // Each capture direction first drops the edge file it would leave. Without that, a pawn on a2
    // (8) shifted by 7 would land on h2 (15).
    if (colour == WHITE) return ((pawns & ~FILE_A_BB) << 7) | ((pawns & ~FILE_H_BB) << 9);
    return ((pawns & ~FILE_A_BB) >> 9) | ((pawns & ~FILE_H_BB) >> 7);
}

// Squares two pawns attack at once: a square can be hit only from its left and its right, so the
// overlap of the two capture directions is all of them.
constexpr bitboard_t pawn_double_attack_set(int colour, bitboard_t pawns)
{
    if (colour == WHITE) return ((pawns & ~FILE_A_BB) << 7) & ((pawns & ~FILE_H_BB) << 9);
    return ((pawns & ~FILE_A_BB) >> 9) & ((pawns & ~FILE_H_BB) >> 7);
}

// The nearest of `set` to the king of `colour` going forward, and its distance ahead.
inline int nearest_ahead(int colour, bitboard_t set) { return colour == WHITE ? forward_scan(set) : reverse_scan(set); }

// Counts each weight's use and adds its value: white's terms up, black's down. Without a
// trace the counting compiles away.
template <bool TRACE>
struct sink_t {
    // Written only when TRACE is set; the untraced instantiation is given a null pointer here.
    eval_trace_t* trace;
    score_t total;
    score_t danger[2] = {0, 0}; // each colour's attack on the other king, valued once summed

    inline void add(int colour, int index, int count)
    {
        // One packed score carries the middlegame and endgame values together, so a single
        // multiply and add updates both. They are taken apart at the end of evaluate_with.
        total += (colour == WHITE ? count : -count) * eval_full_weights[index];
        // The trace keeps a separate, unsigned-by-colour count for each side: black's uses are
        // added here too, and not subtracted as in the total.
        if constexpr (TRACE) trace->coeff[index][colour] = static_cast<std::int16_t>(trace->coeff[index][colour] + count);
    }

    inline void add_danger(int colour, int index, int count)
    {
        // Both colours' danger grows upwards here and stays out of the total. The sign is applied
        // at the end, when king_danger_value has turned each sum into a score.
        danger[colour] += count * eval_full_weights[W_KING_DANGER + index];
        if constexpr (TRACE)
            trace->coeff[W_KING_DANGER + index][colour] = static_cast<std::int16_t>(trace->coeff[W_KING_DANGER + index][colour] + count);
    }
};

// The attack maps both colours' terms read.
struct attack_maps_t {
    bitboard_t by[2][6];
    bitboard_t any[2];
    // Squares attacked at least twice, counting pawns, king and pieces alike.
    bitboard_t twice[2];
    bitboard_t mobility_area[2];
    bitboard_t king_zone[2];
    int zone_attackers[2];   // pieces of a colour that attack the other king's zone
    int zone_attacks[2][4];  // zone squares they attack, by knight, bishop, rook, queen
    int zone_attacker_types[2][4]; // the attackers by type
};

// Must be called once for each piece. Passing the union of two pieces' attacks would lose the
// squares they share from `twice`.
inline void note_attacks(attack_maps_t* maps, int colour, int type, bitboard_t attacks)
{
    // Has to come before `any` is updated: afterwards every square of this attack would already be
    // in `any` and would count as attacked twice.
    maps->twice[colour] |= maps->any[colour] & attacks;
    maps->any[colour] |= attacks;
    maps->by[colour][type] |= attacks;
}

inline bitboard_t pieces_of(const position_t* p, int colour, int type) { return p->pieces[piece_index(colour, type)]; }

template <bool TRACE, int colour, int type>
void evaluate_pieces_of(const position_t* p, attack_maps_t* maps, sink_t<TRACE>* sink)
{
    // Needs the pawn attacks, mobility areas and king zones of both colours in place. It adds this
    // type's attacks to the maps as it scores, so no term here may read the other pieces' attacks.
    constexpr int them = colour ^ 1;
    const bitboard_t occupied = p->occupied_all;
    const bitboard_t own_pawns = pieces_of(p, colour, PAWN), their_pawns = pieces_of(p, them, PAWN);
    constexpr int mobility_term = type == KNIGHT ? W_KNIGHT_MOBILITY : type == BISHOP ? W_BISHOP_MOBILITY : type == ROOK ? W_ROOK_MOBILITY : W_QUEEN_MOBILITY;
    // Clearing the lowest set bit each round visits each piece once and ends when the set is
    // empty; a side without this piece adds nothing.
    for (bitboard_t set = pieces_of(p, colour, type); set; set &= set - 1) {
        const int s = forward_scan(set);
        sink->add(colour, W_MATERIAL + type, 1);
        // Sixty-four weights for each type in turn, indexed from the piece's own side of the
        // board, so both colours share one table.
        sink->add(colour, W_PSQT + type * 64 + relative_square(colour, s), 1);
        bitboard_t attacks, diagonal = 0, straight = 0; // a queen's lines, kept for its discovery term
        if constexpr (type == KNIGHT)
            attacks = cached->knight_attacks[s];
        else if constexpr (type == BISHOP)
            attacks = bishop_attacks_from(s, occupied);
        else if constexpr (type == ROOK)
            attacks = rook_attacks_from(s, occupied);
        else {
            diagonal = bishop_attacks_from(s, occupied);
            straight = rook_attacks_from(s, occupied);
            attacks = diagonal | straight;
        }
        note_attacks(maps, colour, type, attacks);
        // The number of reachable squares selects the weight, it does not multiply it. A knight
        // with 3 squares uses slot 3 once, and one with none uses slot 0.
        sink->add(colour, mobility_term + popcount(attacks & maps->mobility_area[colour]), 1);
        // Counts pieces as well as squares: a rook that hits three zone squares adds 1 to the
        // attackers and 3 to the rook's zone attacks.
        if (const bitboard_t zone = attacks & maps->king_zone[them]) {
            maps->zone_attackers[colour]++;
            maps->zone_attacker_types[colour][type - KNIGHT]++;
            maps->zone_attacks[colour][type - KNIGHT] += popcount(zone);
        }
        const int rank = relative_rank(colour, s);
        if constexpr (type == KNIGHT || type == BISHOP) {
            // A pawn of either colour directly in front counts.
            if (forward(colour, square_bit(s)) & (own_pawns | their_pawns)) sink->add(colour, W_MINOR_BEHIND_PAWN, 1);
            if constexpr (type == BISHOP) {
                const bitboard_t same_colour = (square_bit(s) & DARK_SQUARES) ? DARK_SQUARES : ~DARK_SQUARES;
                if (const int n = popcount(own_pawns & same_colour)) sink->add(colour, W_BISHOP_PAWNS, n);
                // Stepping the enemy pawns forward gives the squares they are about to enter. An
                // own pawn on one of them stands head to head with an enemy pawn and cannot
                // advance.
                if (const int n = popcount(own_pawns & same_colour & forward(them, their_pawns))) sink->add(colour, W_BISHOP_RAMMED, n);
                // Only pawns block here, so pieces that may move away do not matter. A bishop on
                // b2 with the diagonal clear of pawns sees d4 and e5 and qualifies; a pawn on c3
                // stops it short of both.
                if ((LONG_DIAGONALS & square_bit(s)) && popcount(bishop_attacks_from(s, own_pawns | their_pawns) & CENTRE) >= 2)
                    sink->add(colour, W_BISHOP_LONG_DIAGONAL, 1);
            } else {
                // The distance to the nearer king, of either colour, picks the weight, so being
                // far from one king costs nothing while the other is close.
                sink->add(colour, W_KNIGHT_KING_DISTANCE + std::min(square_distance(s, p->king_square[colour]), square_distance(s, p->king_square[them])), 1);
            }
            // An outpost: no enemy pawn can ever drive the piece away.
            if (rank >= 3 && rank <= 5 && !(masks.attack_span[colour][s] & their_pawns)) {
                // The second slot of the pair is for an outpost one of our own pawns defends.
                const int defended = (maps->by[colour][PAWN] & square_bit(s)) != 0;
                sink->add(colour, (type == KNIGHT ? W_KNIGHT_OUTPOST : W_BISHOP_OUTPOST) + defended, 1);
            }
        } else {
            const bitboard_t file = masks.file[file_of(s)];
            // With no own pawn on the file the first slot means an enemy pawn is still there, the
            // second that the file has no pawns at all. The whole file is looked at, behind the
            // piece too.
            if (!(file & own_pawns)) sink->add(colour, (type == ROOK ? W_ROOK_FILE : W_QUEEN_FILE) + !(file & their_pawns), 1);
            // The rook's rank alone earns nothing: the enemy king must be on its back rank, or
            // enemy pawns must stand on the rank the rook has reached.
            if (type == ROOK && rank == 6 &&
                (relative_rank(colour, p->king_square[them]) == 7 || (their_pawns & (colour == WHITE ? 0xffull << 48 : 0xffull << 8))))
                sink->add(colour, W_ROOK_SEVENTH, 1);
            if constexpr (type == QUEEN) {
                // A piece in the way of an enemy slider that would take it moves off.
                const bitboard_t xray_diagonal = bishop_attacks_from(s, occupied & ~diagonal) & ~diagonal;
                // Taking the first blockers off the board and looking again, then removing what
                // was already seen, leaves only the squares behind them. With a queen on d1, a
                // piece on d4 and an enemy rook on d8, the first look ends at d4 and the second
                // reaches d8.
                const bitboard_t xray_straight = rook_attacks_from(s, occupied & ~straight) & ~straight;
                if ((xray_diagonal & pieces_of(p, them, BISHOP)) | (xray_straight & pieces_of(p, them, ROOK)))
                    sink->add(colour, W_QUEEN_DISCOVERY, 1);
            }
        }
    }
}

// Each colour and piece type is an instantiation of its own, so that every choice by
// colour or type is made by the compiler.
template <bool TRACE, int colour>
void evaluate_pieces(const position_t* p, attack_maps_t* maps, sink_t<TRACE>* sink)
{
    // The four calls may run in any order, since each reads only maps that were set before the
    // first of them.
    evaluate_pieces_of<TRACE, colour, KNIGHT>(p, maps, sink);
    evaluate_pieces_of<TRACE, colour, BISHOP>(p, maps, sink);
    evaluate_pieces_of<TRACE, colour, ROOK>(p, maps, sink);
    evaluate_pieces_of<TRACE, colour, QUEEN>(p, maps, sink);
    if (popcount(pieces_of(p, colour, BISHOP)) >= 2) sink->add(colour, W_BISHOP_PAIR, 1);
}

// The terms of the pawns alone: what the cache keeps, with the passed pawns it finds.
template <bool TRACE, int colour>
bitboard_t evaluate_pawn_structure(const position_t* p, const attack_maps_t* maps, sink_t<TRACE>* sink)
{
    // May read nothing but pawns and the maps' pawn attacks. The result is cached under pawns and
    // king squares alone, so a term that looked at another piece would return stale scores.
    constexpr int them = colour ^ 1;
    const bitboard_t own_pawns = pieces_of(p, colour, PAWN), their_pawns = pieces_of(p, them, PAWN);
    bitboard_t passed = 0;
    for (bitboard_t set = own_pawns; set; set &= set - 1) {
        const int s = forward_scan(set);
        const int rank = relative_rank(colour, s);
        const bitboard_t bit = square_bit(s);
        sink->add(colour, W_MATERIAL + PAWN, 1);
        sink->add(colour, W_PSQT + PAWN * 64 + relative_square(colour, s), 1);
        // Own pawns on the neighbouring files at any rank, so a pawn counts as isolated only when
        // both files are empty of them.
        const bitboard_t neighbours = masks.adjacent_files[file_of(s)] & own_pawns;
        if (!neighbours) sink->add(colour, W_PAWN_ISOLATED, 1);
        // Charged to the rear pawn, so two pawns on one file count once and three count twice.
        if (masks.ahead[colour][s] & own_pawns) sink->add(colour, W_PAWN_DOUBLED, 1);
        const bool supported = (maps->by[colour][PAWN] & bit) != 0;
        const bool phalanx = (neighbours & (0xffull << (8 * rank_of(s)))) != 0;
        // Connected comes first and rules out backward. Supported means an own pawn defends this
        // one; phalanx means a neighbour stands beside it on the same rank.
        if (supported || phalanx) {
            sink->add(colour, W_PAWN_CONNECTED + rank, 1);
        } else if (neighbours && !(neighbours & ~masks.passed_span[colour][s]) && (forward(colour, bit) & maps->by[them][PAWN])) {
            // Backward: every neighbour is ahead of it, and the square in front is the
            // enemy pawns'.
            sink->add(colour, W_PAWN_BACKWARD + !(masks.ahead[colour][s] & their_pawns), 1);
        }
        // The second test lets only the front pawn of a doubled pair be passed, so the pair is not
        // rewarded twice.
        if (!(masks.passed_span[colour][s] & their_pawns) && !(masks.ahead[colour][s] & own_pawns)) passed |= bit;
    }
    // Room behind the pawns in the centre: squares of ours their pawns do not take.
    constexpr bitboard_t own_centre = colour == WHITE ? 0x3c3c3c00ull : 0x3c3c3c00ull << 24;
    // The area is files c to f on the side's second to fourth ranks, less our own pawns and
    // whatever enemy pawns attack.
    const bitboard_t safe = own_centre & ~own_pawns & ~maps->by[them][PAWN];
    bitboard_t behind = own_pawns;
    behind |= colour == WHITE ? behind >> 8 : behind << 8;
    // The two steps together cover each pawn's square and the three behind it: a white pawn on e4
    // gives e4 and e3 after the first, then e2 and e1 as well.
    behind |= colour == WHITE ? behind >> 16 : behind << 16;
    // A safe square behind an own pawn is counted twice, once in each popcount. With 8 safe
    // squares, 3 of them behind pawns, the count is 11.
    if (const int n = popcount(safe) + popcount(safe & behind)) sink->add(colour, W_SPACE, n);
    return passed;
}

// Passed pawns by whether they can move on, safely, and how near each king is.
template <bool TRACE, int colour>
void evaluate_passed_pawns(const position_t* p, bitboard_t passed, const attack_maps_t* maps, sink_t<TRACE>* sink)
{
    constexpr int them = colour ^ 1;
    for (; passed; passed &= passed - 1) {
        const int s = forward_scan(passed);
        const int rank = relative_rank(colour, s);
        const bitboard_t stop = forward(colour, square_bit(s));
        // The scan needs a set bit, which holds because a pawn never stands on its last rank and
        // so has a square in front of it.
        const int stop_square = forward_scan(stop);
        const int can_advance = !(p->occupied_all & stop);
        const int safe = !(maps->any[them] & stop);
        // Four groups of eight weights, by rank within each. A pawn on rank index 4 that can move
        // on, but to an attacked square, uses slot 16 + 0 + 4 = 20.
        sink->add(colour, W_PASSED_PAWN + can_advance * 16 + safe * 8 + rank, 1);
        const bitboard_t path = masks.ahead[colour][s];
        // Stricter than the stop square's test: every square up to promotion must be empty and
        // unattacked.
        if (!(path & (p->occupied_all | maps->any[them]))) sink->add(colour, W_PASSED_FREE_PATH + rank, 1);
        const bitboard_t behind = masks.ahead[them][s] & p->occupied_all;
        // Looking ahead for the other colour means looking back from this pawn. Only the nearest
        // piece counts, so a rook with anything between it and the pawn earns nothing.
        if (behind && (square_bit(nearest_ahead(them, behind)) & pieces_of(p, colour, ROOK))) sink->add(colour, W_PASSED_ROOK_BEHIND, 1);
        // Here the distance multiplies the weight, and the rank picks which weight. It is measured
        // to the square in front of the pawn, not to the pawn itself.
        sink->add(colour, W_PASSED_OWN_KING + rank, square_distance(p->king_square[colour], stop_square));
        sink->add(colour, W_PASSED_ENEMY_KING + rank, square_distance(p->king_square[them], stop_square));
    }
}

// The king's own pawns in front of it and the enemy's coming at it, file by file.
template <bool TRACE, int colour>
void evaluate_king_shelter(const position_t* p, sink_t<TRACE>* sink)
{
    constexpr int them = colour ^ 1;
    const int king = p->king_square[colour];
    const int king_file = file_of(king), king_rank = relative_rank(colour, king);
    const bitboard_t own_pawns = pieces_of(p, colour, PAWN), their_pawns = pieces_of(p, them, PAWN);
    // Starts one rank in front of the king, so pawns beside or behind it give no shelter and no
    // storm.
    const bitboard_t ahead = ranks_ahead(colour, rank_of(king));
    // Clamped to the board: a king on the a or h file has two files to look at and not three.
    for (int f = std::max(0, king_file - 1); f <= std::min(7, king_file + 1); f++) {
        // Mirrors the wings, so files a and h share weights with index 0, and d and e with index
        // 3.
        const int edge = std::min(f, 7 - f);
        const int own_file = f == king_file;
        const bitboard_t file = masks.file[f] & ahead;
        const bitboard_t own = own_pawns & file;
        // Zero is free to mean no pawn ahead, because a pawn that is ahead is at least one rank
        // away.
        const int own_distance = own ? relative_rank(colour, nearest_ahead(colour, own)) - king_rank : 0;
        // A white king on g1 behind a pawn on g2 reads slot 32 + 1 * 8 + 1 = 41 for the g file.
        sink->add(colour, W_KING_SHELTER + own_file * 32 + edge * 8 + own_distance, 1);
        const bitboard_t storm = their_pawns & file;
        int storm_distance = 0, blocked = 0;
        if (storm) {
            const int pawn = nearest_ahead(colour, storm);
            storm_distance = relative_rank(colour, pawn) - king_rank;
            // Blocked means one of our pawns stands directly in front of the nearest enemy pawn on
            // the file.
            blocked = (forward(them, square_bit(pawn)) & own_pawns) != 0;
        }
        // Added even without a storm, at distance 0. With a white king on g1, an enemy pawn on h4
        // and our own on h3, the h file reads slot 32 + 0 + 3 = 35.
        sink->add(colour, W_KING_STORM + blocked * 32 + edge * 8 + storm_distance, 1);
    }
    // Files a to c, f to h, or c to f for a king on d or e. The multiplication copies the file
    // once for each set bit of the factor.
    const bitboard_t flank = king_file <= 2 ? FILE_A_BB * 0x07 : king_file >= 5 ? FILE_A_BB * 0xe0 : FILE_A_BB * 0x3c;
    if (!(flank & (own_pawns | their_pawns))) sink->add(colour, W_KING_PAWNLESS_FLANK, 1);
}

// What `colour` threatens of the other king: zone attackers, weak zone squares and safe
// checks. The zone attacks were counted with the pieces.
template <bool TRACE, int colour>
void evaluate_king_attack(const position_t* p, const attack_maps_t* maps, sink_t<TRACE>* sink)
{
    constexpr int them = colour ^ 1;
    const int king = p->king_square[them];
    // An attack is worth more the more pieces join it, and more with a queen behind it.
    const int attackers = maps->zone_attackers[colour];
    const int with_queen = pieces_of(p, colour, QUEEN) != 0;
    sink->add(colour, W_KING_ATTACKERS + with_queen * 8 + std::min(attackers, 7), 1);
    // The guard keeps the row index below from going negative. Rows stand for 1, 2, 3 and 4 or
    // more attackers: with two attackers, 3 zone squares hit by rooks add 3 to slot 1 * 4 + 2 = 6.
    if (attackers > 0)
        for (int i = 0; i < 4; i++)
            if (const int n = maps->zone_attacks[colour][i]) sink->add(colour, W_KING_ZONE_ATTACKS + (std::min(attackers, 4) - 1) * 4 + i, n);
    const bitboard_t defenders = pieces_of(p, colour, PAWN) | pieces_of(p, colour, KNIGHT) | pieces_of(p, colour, BISHOP);
    // This term looks at the colour's own king, unlike the attack terms around it. The zone has at
    // most 12 squares and the king holds one of them, so 11 is the most that can be reached.
    sink->add(colour, W_KING_DEFENDERS + std::min(popcount(defenders & maps->king_zone[colour]), 11), 1);
    if (const int n = popcount(p->castling & (colour == WHITE ? 0xffull : 0xffull << 56))) sink->add(colour, W_CASTLING_RIGHTS, n);
    // Weak squares are ones we attack and they defend at most once, and then only if king or queen
    // is among the defenders.
    const bitboard_t weak = maps->any[colour] & ~maps->twice[them] & (~maps->any[them] | maps->by[them][KING] | maps->by[them][QUEEN]);
    sink->add(colour, W_KING_ZONE_WEAK, popcount(weak & maps->king_zone[them]));
    // A checking square is safe if they do not attack it, or if it is weak and we attack it a
    // second time, so that the checking piece is backed up.
    const bitboard_t safe = ~p->occupied[colour] & (~maps->any[them] | (weak & maps->twice[colour]));
    const bitboard_t diagonal = bishop_attacks_from(king, p->occupied_all), straight = rook_attacks_from(king, p->occupied_all);
    // A piece gives check from the squares it would attack if it stood on the king's square. Those
    // our pieces of that type already attack are squares they can check from.
    const bitboard_t checks[4] = {cached->knight_attacks[king] & maps->by[colour][KNIGHT], diagonal & maps->by[colour][BISHOP],
                                  straight & maps->by[colour][ROOK], (diagonal | straight) & maps->by[colour][QUEEN]};
    int safe_checks[4];
    for (int i = 0; i < 4; i++)
        if ((safe_checks[i] = popcount(checks[i] & safe))) sink->add(colour, W_KING_SAFE_CHECKS + i, safe_checks[i]);
    // One piece near the king is no attack, unless it is the queen's.
    if (attackers > 1 - with_queen) {
        int squares = 0;
        for (int i = 0; i < 4; i++) {
            if (const int n = maps->zone_attacker_types[colour][i]) sink->add_danger(colour, DANGER_ATTACKER + i, n);
            if (safe_checks[i]) sink->add_danger(colour, DANGER_CHECKS + i, safe_checks[i]);
            squares += maps->zone_attacks[colour][i];
        }
        if (squares) sink->add_danger(colour, DANGER_ZONE_ATTACKS, squares);
        if (const int n = popcount(weak & maps->king_zone[them])) sink->add_danger(colour, DANGER_WEAK, n);
        if (!with_queen) sink->add_danger(colour, DANGER_NO_QUEEN, 1);
        // Added once for each attack that passes the test above, as the constant part of the sum.
        sink->add_danger(colour, DANGER_BASE, 1);
    }
}

template <bool TRACE, int colour>
void evaluate_threats(const position_t* p, const attack_maps_t* maps, sink_t<TRACE>* sink)
{
    constexpr int them = colour ^ 1;
    const bitboard_t their_pawns = pieces_of(p, them, PAWN);
    // The king is left out: it cannot be taken, and its dangers are scored elsewhere.
    const bitboard_t enemies = p->occupied[them] & ~pieces_of(p, them, KING);
    const bitboard_t pieces = enemies & ~their_pawns;
    // Pawns their pawns defend are no target for a piece.
    const bitboard_t targets = enemies & ~(their_pawns & maps->by[them][PAWN]);
    // Counts the pieces attacked, not the attackers, so two pawns on one knight count once.
    if (const int n = popcount(maps->by[colour][PAWN] & pieces)) sink->add(colour, W_THREAT_BY_PAWN, n);
    const bitboard_t minors = maps->by[colour][KNIGHT] | maps->by[colour][BISHOP];
    // Leaves out everything a pawn defends. The minors' targets leave out only defended pawns, so
    // a pawn-defended rook is a target for a bishop but not for a rook.
    const bitboard_t weak = enemies & ~maps->by[them][PAWN];
    for (int type = PAWN; type <= QUEEN; type++) {
        const bitboard_t victims = pieces_of(p, them, type);
        if (const int n = popcount(minors & targets & victims)) sink->add(colour, W_THREAT_BY_MINOR + type, n);
        if (const int n = popcount(maps->by[colour][ROOK] & weak & victims)) sink->add(colour, W_THREAT_BY_ROOK + type, n);
    }
    const bitboard_t undefended = enemies & ~maps->any[them];
    if (const int n = popcount(maps->by[colour][KING] & undefended)) sink->add(colour, W_THREAT_BY_KING, n);
    if (const int n = popcount(pieces & maps->any[colour] & ~maps->any[them])) sink->add(colour, W_THREAT_HANGING, n);
    // Pawn pushes to squares their pawns do not hold and their pieces do not hold alone.
    const bitboard_t empty = ~p->occupied_all;
    bitboard_t pushes = forward(colour, pieces_of(p, colour, PAWN)) & empty;
    // Only a pawn whose first step landed on its third rank can step again, which limits the
    // double push to pawns from their starting rank.
    pushes |= forward(colour, pushes & (colour == WHITE ? 0xffull << 16 : 0xffull << 40)) & empty;
    // Filtered after both steps are made, so a double push still counts when the square it passes
    // over is one their pawns attack.
    pushes &= ~maps->by[them][PAWN] & (maps->any[colour] | ~maps->any[them]);
    if (const int n = popcount(pawn_attack_set(colour, pushes) & pieces)) sink->add(colour, W_THREAT_PAWN_PUSH, n);
    // Squares they hold firmly: by a pawn, or by two attackers where we do not have two of our
    // own.
    const bitboard_t firmly = maps->by[them][PAWN] | (maps->twice[them] & ~maps->twice[colour]);
    if (const int n = popcount(maps->any[them] & maps->any[colour] & ~firmly)) sink->add(colour, W_THREAT_RESTRICTED, n);
    // Squares from which a piece would attack their queen and not be taken for nothing.
    const bitboard_t queens = pieces_of(p, them, QUEEN);
    // True only for exactly one queen, since removing the lowest bit must leave nothing; the scan
    // below then has one clear target.
    if (queens && !(queens & (queens - 1))) {
        const int q = forward_scan(queens);
        const bitboard_t safe = ~p->occupied[colour] & ~maps->by[them][PAWN] & (~maps->any[them] | maps->twice[colour]);
        if (const int n = popcount(cached->knight_attacks[q] & maps->by[colour][KNIGHT] & safe)) sink->add(colour, W_KNIGHT_ON_QUEEN, n);
        const bitboard_t sliders = (bishop_attacks_from(q, p->occupied_all) & maps->by[colour][BISHOP]) |
                                   (rook_attacks_from(q, p->occupied_all) & maps->by[colour][ROOK]);
        // Sliders also need a second attacker on the square, even when the enemy does not attack
        // it, which the knight term above does not ask for.
        if (const int n = popcount(sliders & safe & maps->twice[colour])) sink->add(colour, W_SLIDER_ON_QUEEN, n);
    }
}

// Endgame scale, of 128, for material that wins less often than the score says.
int endgame_scale(const position_t* p, int eg)
{
    // The side the endgame score favours; a score of exactly 0 counts as white's.
    const int strong = eg >= 0 ? WHITE : BLACK, weak = strong ^ 1;
    auto count = [p](int colour, int type) { return popcount(pieces_of(p, colour, type)); };
    auto non_pawn = [p](int colour) { return non_pawn_points(p, colour); };
    if (count(strong, PAWN) == 0) {
        // A minor piece alone cannot mate; a minor piece up, or less, rarely wins.
        if (non_pawn(strong) <= 3) return 0;
        // A quarter of the endgame score is kept.
        if (non_pawn(strong) - non_pawn(weak) <= 3) return 32;
    }
    const bool only_bishops = count(WHITE, KNIGHT) + count(WHITE, ROOK) + count(WHITE, QUEEN) + count(BLACK, KNIGHT) + count(BLACK, ROOK) +
                                  count(BLACK, QUEEN) ==
                              0;
    if (only_bishops && count(WHITE, BISHOP) == 1 && count(BLACK, BISHOP) == 1) {
        const bool white_dark = (pieces_of(p, WHITE, BISHOP) & DARK_SQUARES) != 0;
        const bool black_dark = (pieces_of(p, BLACK, BISHOP) & DARK_SQUARES) != 0;
        // Bishops on opposite colours, with no other pieces on the board, keep half the endgame
        // score.
        if (white_dark != black_dark) return 64;
    }
    return SCALE_NORMAL;
}

// The king's placement and the terms that read every attack map, for one colour.
template <bool TRACE, int colour>
void evaluate_rest(const position_t* p, bitboard_t passed, const attack_maps_t* maps, sink_t<TRACE>* sink)
{
    // Must run after evaluate_pieces for both colours: the calls below read `any` and `twice` of
    // each side, and a half-filled map would make defended squares look undefended.
    sink->add(colour, W_PSQT + KING * 64 + relative_square(colour, p->king_square[colour]), 1);
    evaluate_passed_pawns<TRACE, colour>(p, passed, maps, sink);
    evaluate_king_attack<TRACE, colour>(p, maps, sink);
    evaluate_threats<TRACE, colour>(p, maps, sink);
}

inline std::uint32_t pawn_slot(bitboard_t white, bitboard_t black, int white_king, int black_king)
{
    // The king squares take 6 bits each, so their joined number is unique. The slot uses the top
    // 12 bits of the product mix, and the mask requires a power of two entries.
    const std::uint64_t mixed = (white * 0x9e3779b97f4a7c15ull) ^ (black * 0xc2b2ae3d27d4eb4full) ^
                                (static_cast<std::uint64_t>(white_king << 6 | black_king) * 0x165667b19e3779f9ull);
    return static_cast<std::uint32_t>(mixed >> 52) & (PAWN_CACHE_ENTRIES - 1);
}

// The pawn terms and both shelters, from the cache when it has them; each colour's
// passed pawns into `passed`.
template <bool TRACE>
void evaluate_pawns_and_shelter(const position_t* p, const attack_maps_t* maps, pawn_cache_t* cache, bitboard_t passed[2],
                                sink_t<TRACE>* sink)
{
    const bitboard_t white = pieces_of(p, WHITE, PAWN), black = pieces_of(p, BLACK, PAWN);
    const int white_king = p->king_square[WHITE], black_king = p->king_square[BLACK];
    pawn_entry_t* entry = nullptr;
    // A traced run never uses the cache, because a cached sum could not say which weights it was
    // made of.
    if (!TRACE && cache) {
        entry = &cache->entries[pawn_slot(white, black, white_king, black_king)];
        // The slot is only a hash, so different pawn placements can share it. Comparing both pawn
        // sets and both king squares in full means a shared slot costs a recomputation and never a
        // wrong score.
        if (entry->pawns[WHITE] == white && entry->pawns[BLACK] == black && entry->kings[WHITE] == white_king &&
            entry->kings[BLACK] == black_king) {
            // One set holds both colours' passed pawns; masking with each side's pawns splits it
            // again.
            passed[WHITE] = entry->passed & white;
            passed[BLACK] = entry->passed & black;
            sink->total += entry->score;
            return;
        }
    }
    // A sink of its own keeps the pawn sum apart from the piece terms already added, so that it
    // can be stored by itself. It shares the trace, so the counts still end up in one place.
    sink_t<TRACE> pawns{sink->trace, 0};
    passed[WHITE] = evaluate_pawn_structure<TRACE, WHITE>(p, maps, &pawns);
    evaluate_king_shelter<TRACE, WHITE>(p, &pawns);
    passed[BLACK] = evaluate_pawn_structure<TRACE, BLACK>(p, maps, &pawns);
    evaluate_king_shelter<TRACE, BLACK>(p, &pawns);
    sink->total += pawns.total;
    // Replaces whatever the slot held, without regard to how useful the old entry was.
    if (entry) *entry = {{white, black}, passed[WHITE] | passed[BLACK], pawns.total,
                         {static_cast<std::uint8_t>(white_king), static_cast<std::uint8_t>(black_king)}};
}

template <bool TRACE>
int evaluate_with(const position_t* p, eval_trace_t* trace, pawn_cache_t* cache)
{
    sink_t<TRACE> sink{trace, 0};
    // The pawn entry is read after the pieces' terms: ask for it now.
    if (!TRACE && cache)
        __builtin_prefetch(&cache->entries[pawn_slot(pieces_of(p, WHITE, PAWN), pieces_of(p, BLACK, PAWN), p->king_square[WHITE],
                                                     p->king_square[BLACK])]);
    // Starts uninitialised; the two loops below must set each field before any term reads it.
    attack_maps_t maps;
    for (int colour = 0; colour < 2; colour++) {
        const bitboard_t pawns = pieces_of(p, colour, PAWN);
        const int king = p->king_square[colour];
        const bitboard_t king_attacks = cached->king_attacks[king];
        for (int type = 0; type < 6; type++) maps.by[colour][type] = 0;
        maps.by[colour][PAWN] = pawn_attack_set(colour, pawns);
        maps.by[colour][KING] = king_attacks;
        maps.any[colour] = maps.by[colour][PAWN] | king_attacks;
        // At this stage a square is attacked twice if two pawns hit it, or a pawn and the king.
        // The pieces add theirs through note_attacks.
        maps.twice[colour] = pawn_double_attack_set(colour, pawns) | (maps.by[colour][PAWN] & king_attacks);
        const bitboard_t zone = king_attacks | square_bit(king);
        // The king's square and its neighbours, pushed one rank further forward: a white king on
        // g1 gets f1 to h3, nine squares.
        maps.king_zone[colour] = zone | forward(colour, zone);
        maps.zone_attackers[colour] = 0;
        for (int& n : maps.zone_attacks[colour]) n = 0;
        for (int& n : maps.zone_attacker_types[colour]) n = 0;
    }
    // A second loop, because each side's area excludes the squares the other side's pawns attack,
    // and those are known only once the first loop has handled both colours.
    for (int colour = 0; colour < 2; colour++)
        maps.mobility_area[colour] = ~(pieces_of(p, colour, PAWN) | pieces_of(p, colour, KING) | maps.by[colour ^ 1][PAWN]);
    evaluate_pieces<TRACE, WHITE>(p, &maps, &sink);
    evaluate_pieces<TRACE, BLACK>(p, &maps, &sink);
    bitboard_t passed[2];
    evaluate_pawns_and_shelter(p, &maps, cache, passed, &sink);
    evaluate_rest<TRACE, WHITE>(p, passed[WHITE], &maps, &sink);
    evaluate_rest<TRACE, BLACK>(p, passed[BLACK], &maps, &sink);
    sink.add(p->side, W_TEMPO, 1);
    // Done last, when both sums are complete: the value is taken of the whole sum and not term by
    // term.
    sink.total += king_danger_value(sink.danger[WHITE]) - king_danger_value(sink.danger[BLACK]);

    const int mg = mg_of(sink.total), eg = eg_of(sink.total);
    const int phase = eval_full_phase(p);
    // Needs the finished endgame score, whose sign decides which side is judged for winning
    // chances.
    const int scale = endgame_scale(p, eg);
    if constexpr (TRACE) {
        trace->mg = mg;
        trace->eg = eg;
        trace->phase = phase;
        trace->scale = scale;
    }
    const int score = eval_full_blend(mg, eg, phase, scale);
    // Everything above is from white's view; the caller gets it from the view of the side to move.
    return p->side == WHITE ? score : -score;
}

} // namespace

int eval_full_phase(const position_t* p)
{
    const int minors = popcount(p->pieces[piece_index(WHITE, KNIGHT)] | p->pieces[piece_index(WHITE, BISHOP)] |
                                p->pieces[piece_index(BLACK, KNIGHT)] | p->pieces[piece_index(BLACK, BISHOP)]);
    const int rooks = popcount(p->pieces[piece_index(WHITE, ROOK)] | p->pieces[piece_index(BLACK, ROOK)]);
    const int queens = popcount(p->pieces[piece_index(WHITE, QUEEN)] | p->pieces[piece_index(BLACK, QUEEN)]);
    // The starting pieces give 8 + 2 * 4 + 4 * 2 = 24. The cap stops promoted pieces from making
    // the endgame's share in eval_full_blend negative.
    return std::min(PHASE_MAX, minors + 2 * rooks + 4 * queens);
}

// Division truncates towards zero, so a colour-mirrored position gets the exact negation.
int eval_full_blend(int mg, int eg, int phase, int scale)
{
    // Only the endgame half is scaled. At a scale of 64 of 128, 101 becomes 50 and -101 becomes
    // -50, where a right shift would give -51 and break the symmetry.
    const int scaled_eg = eg * scale / SCALE_NORMAL;
    return (mg * phase + scaled_eg * (PHASE_MAX - phase)) / PHASE_MAX;
}

int evaluate_full(const position_t* position) { return evaluate_with<false>(position, nullptr, nullptr); }

// Gives the same score as the version without a cache, but reads and overwrites the caller's
// entries with no locking here.
int evaluate_full(const position_t* position, pawn_cache_t* cache) { return evaluate_with<false>(position, nullptr, cache); }

int evaluate_full_traced(const position_t* position, eval_trace_t* trace)
{
    // The sink adds to the counts already there, so a trace left over from an earlier position
    // would be mixed into this one.
    std::memset(trace, 0, sizeof(*trace));
    return evaluate_with<true>(position, trace, nullptr);
}

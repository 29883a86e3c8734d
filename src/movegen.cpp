// Pseudo-legal generators and attack queries, all built from table lookups.
#include "movegen.h"

static inline move_t word(int from, int to, int piece, int captured, int promotion)
{
    return make_move_word(from, to, piece, captured, promotion);
}

static inline int victim(const position_t* p, int to) { return mailbox_piece(p->board[to]); }

// The moves of one kind of piece to `targets`: the enemy's pieces for captures, the empty
// squares for quiet moves. A slider whose lines on an empty board reach no enemy piece has
// no capture, which is quicker to see than its attacks.
template <int TYPE, bool CAPTURES>
static inline int add_moves_of(const position_t* p, bitboard_t pieces, bitboard_t targets, move_t* list, int n)
{
    const cached_tables_t& c = *cached;
    const bitboard_t occupancy = p->occupied_all;
    for (; pieces; pieces &= pieces - 1) {
        const int from = forward_scan(pieces);
        bitboard_t attacks;
        if constexpr (TYPE == KNIGHT) {
            attacks = c.knight_attacks[from];
        } else {
            const bitboard_t lines = TYPE == BISHOP ? c.bishop_attacks[from] : TYPE == ROOK ? c.rook_attacks[from] : c.queen_attacks[from];
            if (CAPTURES && !(lines & targets)) continue;
            attacks = TYPE == BISHOP ? bishop_attacks_from(from, occupancy)
                      : TYPE == ROOK ? rook_attacks_from(from, occupancy)
                                     : bishop_attacks_from(from, occupancy) | rook_attacks_from(from, occupancy);
        }
        for (bitboard_t to_set = attacks & targets; to_set; to_set &= to_set - 1) {
            const int to = forward_scan(to_set);
            list[n++] = word(from, to, TYPE, CAPTURES ? victim(p, to) : NO_PIECE, NO_PIECE);
        }
    }
    return n;
}

// The knights', bishops', rooks' and queens' moves, in that order: one walk for captures
// and quiet moves.
template <bool CAPTURES> static inline int add_piece_moves(const position_t* p, const bitboard_t* own, bitboard_t targets, move_t* list, int n)
{
    n = add_moves_of<KNIGHT, CAPTURES>(p, own[KNIGHT], targets, list, n);
    n = add_moves_of<BISHOP, CAPTURES>(p, own[BISHOP], targets, list, n);
    n = add_moves_of<ROOK, CAPTURES>(p, own[ROOK], targets, list, n);
    return add_moves_of<QUEEN, CAPTURES>(p, own[QUEEN], targets, list, n);
}

void generate_captures(const position_t* p, move_t* list, int* count)
{
    const cached_tables_t& c = *cached;
    const int s = p->side;
    const bitboard_t enemy = p->occupied[s ^ 1];
    const bitboard_t empty = ~p->occupied_all;
    const bitboard_t* own = &p->pieces[piece_index(s, PAWN)];
    int n = 0;

    for (bitboard_t pawns = own[PAWN] & c.seventh_rank[s]; pawns; pawns &= pawns - 1) {
        const int from = forward_scan(pawns);
        for (bitboard_t targets = (c.pawn_attacks[s][from] & enemy) | (c.pawn_single_push[s][from] & empty); targets;
             targets &= targets - 1) {
            const int to = forward_scan(targets);
            const int captured = victim(p, to);
            list[n++] = word(from, to, PAWN, captured, QUEEN);
            list[n++] = word(from, to, PAWN, captured, ROOK);
            list[n++] = word(from, to, PAWN, captured, BISHOP);
            list[n++] = word(from, to, PAWN, captured, KNIGHT);
        }
    }
    for (bitboard_t pawns = own[PAWN] & ~c.seventh_rank[s]; pawns; pawns &= pawns - 1) {
        const int from = forward_scan(pawns);
        for (bitboard_t targets = c.pawn_attacks[s][from] & enemy; targets; targets &= targets - 1) {
            const int to = forward_scan(targets);
            list[n++] = word(from, to, PAWN, victim(p, to), NO_PIECE);
        }
    }
    if (p->en_passant) {
        const int target = forward_scan(p->en_passant);
        for (bitboard_t pawns = c.pawn_attackers[s][target] & own[PAWN]; pawns; pawns &= pawns - 1)
            list[n++] = word(forward_scan(pawns), target, PAWN, PAWN, NO_PIECE);
    }
    n = add_piece_moves<true>(p, own, enemy, list, n);
    // A position set up without a king of the side to move has nothing to add here.
    if (own[KING]) {
        const int from = p->king_square[s];
        for (bitboard_t targets = c.king_attacks[from] & enemy; targets; targets &= targets - 1) {
            const int to = forward_scan(targets);
            list[n++] = word(from, to, KING, victim(p, to), NO_PIECE);
        }
    }
    *count = n;
}

// The one castling test: the right is kept, the squares the king and the rook pass are
// empty (but for the two of them) and none the king crosses is attacked. Whether the
// king is safe once the rook has moved too is left to the legality test after the move.
static inline bool may_castle(const position_t* p, int s, int side)
{
    const castling_path_t& path = p->castle[s][side];
    if (!(p->castling & square_bit(path.rook_from)) || (p->occupied_all & path.must_be_empty)) return false;
    for (bitboard_t crossed = path.must_be_safe; crossed; crossed &= crossed - 1)
        if (is_square_attacked(p, forward_scan(crossed), s ^ 1)) return false;
    return true;
}

void generate_quiets(const position_t* p, move_t* list, int* count)
{
    const cached_tables_t& c = *cached;
    const int s = p->side;
    const bitboard_t empty = ~p->occupied_all;
    const bitboard_t* own = &p->pieces[piece_index(s, PAWN)];
    int n = 0;

    // A king can be captured in a position set up with the side not to move in check; its
    // castling rights outlive it, but there is no king left to castle.
    if ((p->castling & back_rank(s)) && own[KING]) {
        if (may_castle(p, s, 1)) list[n++] = castling_move(p, s, 1);
        if (may_castle(p, s, 0)) list[n++] = castling_move(p, s, 0);
    }
    n = add_piece_moves<false>(p, own, empty, list, n);
    for (bitboard_t pawns = own[PAWN]; pawns; pawns &= pawns - 1) {
        const int from = forward_scan(pawns);
        if (!(c.pawn_single_push[s][from] & empty & ~c.promotion_rank[s])) continue;
        for (bitboard_t targets = c.pawn_pushes[s][from] & empty; targets; targets &= targets - 1)
            list[n++] = word(from, forward_scan(targets), PAWN, NO_PIECE, NO_PIECE);
    }
    if (own[KING]) {
        const int from = p->king_square[s];
        for (bitboard_t targets = c.king_attacks[from] & empty; targets; targets &= targets - 1)
            list[n++] = word(from, forward_scan(targets), KING, NO_PIECE, NO_PIECE);
    }
    *count = n;
}

// First blocker along a ray lies in `set`: rising rays isolate the lowest bit, falling
// rays take the reverse scan.
static inline bool rising_hit(bitboard_t blockers, bitboard_t set) { return (blockers & set & (0 - blockers)) != 0; }
static inline bool falling_hit(bitboard_t blockers, bitboard_t set)
{
    return blockers && (set & square_bit(63 - std::countl_zero(blockers)));
}

int is_square_attacked(const position_t* p, int square, int colour)
{
#if QUORVIN_PACKED_SLIDERS
    return is_square_attacked_over(p, square, colour, p->occupied_all);
#else
    const cached_tables_t& c = *cached;
    const bitboard_t* them = &p->pieces[piece_index(colour, PAWN)];
    if ((c.knight_attacks[square] & them[KNIGHT]) | (c.pawn_attackers[colour][square] & them[PAWN]) |
        (c.king_attacks[square] & them[KING]))
        return 1;
    const bitboard_t occupancy = p->occupied_all;
    const bitboard_t diagonal = them[BISHOP] | them[QUEEN];
    if (c.bishop_attacks[square] & diagonal) {
        if (rising_hit(occupancy & c.rays[NORTH_WEST][square], diagonal)) return 1;
        if (rising_hit(occupancy & c.rays[NORTH_EAST][square], diagonal)) return 1;
        if (falling_hit(occupancy & c.rays[SOUTH_WEST][square], diagonal)) return 1;
        if (falling_hit(occupancy & c.rays[SOUTH_EAST][square], diagonal)) return 1;
    }
    const bitboard_t straight = them[ROOK] | them[QUEEN];
    if (!(c.rook_attacks[square] & straight)) return 0;
    if (rising_hit(occupancy & c.rays[NORTH][square], straight)) return 1;
    if (rising_hit(occupancy & c.rays[EAST][square], straight)) return 1;
    if (falling_hit(occupancy & c.rays[SOUTH][square], straight)) return 1;
    if (falling_hit(occupancy & c.rays[WEST][square], straight)) return 1;
    return 0;
#endif
}

static inline bitboard_t first_blocker_bit(bitboard_t blockers, bool rising)
{
    if (!blockers) return 0;
    return rising ? blockers & (0 - blockers) : square_bit(63 - std::countl_zero(blockers));
}

bitboard_t attackers_to(const position_t* p, int square)
{
    const cached_tables_t& c = *cached;
    const bitboard_t* w = &p->pieces[piece_index(WHITE, PAWN)];
    const bitboard_t* b = &p->pieces[piece_index(BLACK, PAWN)];
    bitboard_t attackers = (c.pawn_attackers[BLACK][square] & b[PAWN]) | (c.pawn_attackers[WHITE][square] & w[PAWN]) |
                           (c.knight_attacks[square] & (w[KNIGHT] | b[KNIGHT])) | (c.king_attacks[square] & (w[KING] | b[KING]));
    const bitboard_t occupancy = p->occupied_all;
    const bitboard_t diagonal = w[BISHOP] | w[QUEEN] | b[BISHOP] | b[QUEEN];
    const bitboard_t straight = w[ROOK] | w[QUEEN] | b[ROOK] | b[QUEEN];
#if QUORVIN_PACKED_SLIDERS
    // The only pieces a slider's set holds are the first on each of its lines.
    if (c.bishop_attacks[square] & diagonal) attackers |= bishop_attacks_from(square, occupancy) & diagonal;
    if (c.rook_attacks[square] & straight) attackers |= rook_attacks_from(square, occupancy) & straight;
#else
    if (c.bishop_attacks[square] & diagonal) {
        bitboard_t blockers = 0;
        for (int d = NORTH_WEST; d <= SOUTH_WEST; d++) blockers |= first_blocker_bit(occupancy & c.rays[d][square], is_rising(d));
        attackers |= blockers & diagonal;
    }
    if (c.rook_attacks[square] & straight) {
        bitboard_t blockers = 0;
        for (int d = NORTH; d <= WEST; d++) blockers |= first_blocker_bit(occupancy & c.rays[d][square], is_rising(d));
        attackers |= blockers & straight;
    }
#endif
    return attackers;
}

int is_killer_playable(const position_t* p, move_t move)
{
    const int from = move_from(move), to = move_to(move), piece = move_piece(move);
    const int side = p->side;
    if (p->board[to] != EMPTY_SQUARE) return 0;
    if (piece > KING || !(p->pieces[piece_index(side, piece)] & square_bit(from))) return 0;
    const cached_tables_t& c = *cached;
    switch (piece) {
    case PAWN: return (c.pawn_single_push[side][from] & p->occupied_all) ? 0 : 1;
    case KNIGHT: return 1;
    case BISHOP:
    case ROOK:
    case QUEEN: {
        // Only blockers can have changed since the killer was generated: refuse a target
        // that now lies behind one.
        const int first = piece == BISHOP ? NORTH_WEST : NORTH;
        const int last = piece == ROOK ? WEST : SOUTH_WEST;
        bitboard_t hidden = 0;
        for (int d = first; d <= last; d++) hidden |= c.rays[d][first_blocker(d, from, p->occupied_all)];
        return (hidden & square_bit(to)) ? 0 : 1;
    }
    case KING: return is_castling(move) || !(c.king_attacks[from] & square_bit(to)) ? 0 : 1;
    default: return 0;
    }
}

int is_move_playable(const position_t* p, move_t move)
{
    const cached_tables_t& c = *cached;
    const int from = move_from(move), to = move_to(move), piece = move_piece(move);
    const int captured = move_captured(move), promotion = move_promotion(move);
    const int s = p->side;
    const bitboard_t to_bit = square_bit(to);
    if (is_castling(move)) {
        const int side = castling_side(move);
        return (p->castling & back_rank(s)) && p->pieces[piece_index(s, KING)] && move == castling_move(p, s, side) && may_castle(p, s, side);
    }
    if (move >> 21 || piece > KING || !(p->pieces[piece_index(s, piece)] & square_bit(from))) return 0;
    // The captured field names what stands on the target: nothing, an enemy piece, or
    // the pawn taken en passant.
    const bool en_passant = piece == PAWN && captured == PAWN && (p->en_passant & to_bit);
    const bool target_fits = en_passant || (captured == NO_PIECE ? !(p->occupied_all & to_bit)
                                                                  : (p->occupied[s ^ 1] & to_bit) && mailbox_piece(p->board[to]) == captured);
    if (!target_fits) return 0;
    // Pawns from the seventh rank promote, to one of four pieces; nothing else promotes.
    const bool promotes = piece == PAWN && (c.seventh_rank[s] & square_bit(from));
    if (promotes ? promotion < KNIGHT || promotion > QUEEN : promotion != NO_PIECE) return 0;
    switch (piece) {
    case PAWN:
        if (captured != NO_PIECE) return (c.pawn_attacks[s][from] & to_bit) ? 1 : 0;
        // The target is empty (checked above); the step before it must be too.
        if (c.pawn_single_push[s][from] & p->occupied_all) return 0;
        return (c.pawn_pushes[s][from] & to_bit) ? 1 : 0;
    case KNIGHT: return (c.knight_attacks[from] & to_bit) ? 1 : 0;
    case BISHOP: return (bishop_attacks_from(from, p->occupied_all) & to_bit) ? 1 : 0;
    case ROOK: return (rook_attacks_from(from, p->occupied_all) & to_bit) ? 1 : 0;
    case QUEEN: return ((bishop_attacks_from(from, p->occupied_all) | rook_attacks_from(from, p->occupied_all)) & to_bit) ? 1 : 0;
    default:
        if (from != p->king_square[s]) return 0;
        return (c.king_attacks[from] & to_bit) ? 1 : 0;
    }
}

// Checks and pins of the side to move, so that a move's legality can be told without
// making it. Pins are found by looking past our first blocker on each line from the king.
struct king_safety_t {
    int king;
    bitboard_t evasions; // squares a non-king move must land on (all squares when not in check)
    int checkers;
    bitboard_t pinned;
    bitboard_t pin_ray[64];
};

static void find_king_safety(const position_t* p, king_safety_t* safety)
{
    const cached_tables_t& c = *cached;
    const int us = p->side, them = us ^ 1;
    const int king = p->king_square[us];
    const bitboard_t occupancy = p->occupied_all;
    const bitboard_t* enemy = &p->pieces[piece_index(them, PAWN)];
    safety->king = king;
    safety->pinned = 0;

    const bitboard_t steppers = (c.knight_attacks[king] & enemy[KNIGHT]) | (c.pawn_attackers[them][king] & enemy[PAWN]) |
                                (c.king_attacks[king] & enemy[KING]);
    bitboard_t evasions = steppers;
    int checkers = popcount(steppers);
    for (int d = 0; d < 8; d++) {
        const bitboard_t sliders = d < NORTH_WEST ? enemy[ROOK] | enemy[QUEEN] : enemy[BISHOP] | enemy[QUEEN];
        if (!(c.rays[d][king] & sliders)) continue;
        const int first = first_blocker(d, king, occupancy);
        if (first == 64) continue;
        if (sliders & square_bit(first)) {
            checkers++;
            evasions |= c.rays[d][king] & ~c.rays[d][first];
        } else if (p->occupied[us] & square_bit(first)) {
            const int second = first_blocker(d, first, occupancy);
            if (second != 64 && (sliders & square_bit(second))) {
                safety->pinned |= square_bit(first);
                safety->pin_ray[first] = c.rays[d][king];
            }
        }
    }
    safety->checkers = checkers;
    safety->evasions = checkers ? evasions : ~bitboard_t{0};
}

int is_square_attacked_over(const position_t* p, int square, int colour, bitboard_t occupancy)
{
    const cached_tables_t& c = *cached;
    const bitboard_t* them = &p->pieces[piece_index(colour, PAWN)];
    if ((c.knight_attacks[square] & them[KNIGHT]) | (c.pawn_attackers[colour][square] & them[PAWN]) |
        (c.king_attacks[square] & them[KING]))
        return 1;
    // Sliders cost ray scans; look only when one stands on an empty-board line.
    const bitboard_t diagonal = them[BISHOP] | them[QUEEN];
    if ((c.bishop_attacks[square] & diagonal) && (bishop_attacks_from(square, occupancy) & diagonal)) return 1;
    const bitboard_t straight = them[ROOK] | them[QUEEN];
    return (c.rook_attacks[square] & straight) && (rook_attacks_from(square, occupancy) & straight);
}

int is_legal_move(position_t* p, move_t move, int ply)
{
    make_move(p, move, ply);
    const int side = p->side;
    const int legal = !is_square_attacked(p, p->king_square[side ^ 1], side);
    unmake_move(p, move, ply);
    return legal;
}

move_t legal_move_matching(position_t* position, move_t wanted, int ply)
{
    move_t captures[MAX_MOVES], quiets[MAX_MOVES];
    int capture_count = 0, quiet_count = 0;
    generate_captures(position, captures, &capture_count);
    generate_quiets(position, quiets, &quiet_count);
    const move_t* lists[2] = {captures, quiets};
    const int counts[2] = {capture_count, quiet_count};
    for (int l = 0; l < 2; l++)
        for (int i = 0; i < counts[l]; i++)
            if ((wanted == 0 || lists[l][i] == wanted) && is_legal_move(position, lists[l][i], ply)) return lists[l][i];
    return 0;
}

int generate_legal_moves(position_t* position, move_t* list, int ply)
{
    move_t candidates[MAX_MOVES];
    int legal = 0, count = 0;
    generate_captures(position, candidates, &count);
    for (int i = 0; i < count; i++)
        if (is_legal_move(position, candidates[i], ply)) list[legal++] = candidates[i];
    generate_quiets(position, candidates, &count);
    for (int i = 0; i < count; i++)
        if (is_legal_move(position, candidates[i], ply)) list[legal++] = candidates[i];
    return legal;
}

int count_legal_moves(position_t* p, const move_t* list, int count, int ply)
{
    const int us = p->side;

    // Without exactly one king of ours the king square means nothing; keep the plain rule.
    if (popcount(p->pieces[piece_index(us, KING)]) != 1) {
        int legal = 0;
        for (int i = 0; i < count; i++) legal += is_legal_move(p, list[i], ply);
        return legal;
    }

    king_safety_t safety;
    find_king_safety(p, &safety);
    const bitboard_t without_king = p->occupied_all & ~square_bit(safety.king);
    int legal = 0;
    for (int i = 0; i < count; i++) {
        const move_t move = list[i];
        const int from = move_from(move), to = move_to(move), piece = move_piece(move);
        if (piece == KING) {
            if (is_castling(move))
                legal += is_legal_move(p, move, ply);
            else
                legal += !is_square_attacked_over(p, to, us ^ 1, without_king);
        } else if (piece == PAWN && move_captured(move) == PAWN && (p->en_passant & square_bit(to))) {
            legal += is_legal_move(p, move, ply);
        } else if (safety.checkers < 2 && (safety.evasions & square_bit(to))) {
            legal += !(safety.pinned & square_bit(from)) || (safety.pin_ray[from] & square_bit(to));
        }
    }
    return legal;
}

// Pawn moves of the unpinned pawns in `pawns` as set shifts, promotions four ways. Pawns
// on the first and last rank have no moves in the tables, so they are left out here too.
static int count_pawn_moves(int s, bitboard_t pawns, bitboard_t enemy, bitboard_t empty, bitboard_t allowed)
{
    constexpr bitboard_t FILE_A = 0x0101010101010101ull, FILE_H = FILE_A << 7;
    constexpr bitboard_t INNER_RANKS = 0x00ffffffffffff00ull;
    const cached_tables_t& c = *cached;
    pawns &= INNER_RANKS;
    bitboard_t single, doubled, east, west;
    if (s == WHITE) {
        single = (pawns << 8) & empty;
        doubled = ((single & 0xff0000ull) << 8) & empty;
        east = ((pawns & ~FILE_H) << 9) & enemy;
        west = ((pawns & ~FILE_A) << 7) & enemy;
    } else {
        single = (pawns >> 8) & empty;
        doubled = ((single & (0xffull << 40)) >> 8) & empty;
        east = ((pawns & ~FILE_H) >> 7) & enemy;
        west = ((pawns & ~FILE_A) >> 9) & enemy;
    }
    const bitboard_t promoting = c.promotion_rank[s];
    single &= allowed;
    east &= allowed;
    west &= allowed;
    return popcount(single & ~promoting) + popcount(doubled & allowed) + popcount(east & ~promoting) + popcount(west & ~promoting) +
           4 * (popcount(single & promoting) + popcount(east & promoting) + popcount(west & promoting));
}

int count_legal_moves_by_sets(position_t* p, int ply)
{
    const cached_tables_t& c = *cached;
    const int us = p->side, them = us ^ 1;
    const bitboard_t* own = &p->pieces[us * 6];
    // An occupied en passant target (the FEN reader drops those) would list a capture twice.
    if (popcount(own[KING]) != 1 || (p->en_passant & p->occupied_all)) return -1;

    king_safety_t safety;
    find_king_safety(p, &safety);
    const int king = safety.king;
    const bitboard_t occupancy = p->occupied_all;
    const bitboard_t mine = p->occupied[us];
    const bitboard_t enemy = p->occupied[them];
    const bitboard_t empty = ~occupancy;
    int legal = 0;

    // The king steps off its square, so attacks are judged as if it were not there.
    const bitboard_t without_king = occupancy & ~square_bit(king);
    for (bitboard_t targets = c.king_attacks[king] & ~mine; targets; targets &= targets - 1)
        legal += !is_square_attacked_over(p, forward_scan(targets), them, without_king);

    // Castling and en passant are rare and move two pieces: make them, as the generators would list them.
    if (p->castling & back_rank(us)) {
        if (may_castle(p, us, 1)) legal += is_legal_move(p, castling_move(p, us, 1), ply);
        if (may_castle(p, us, 0)) legal += is_legal_move(p, castling_move(p, us, 0), ply);
    }
    if (p->en_passant) {
        const int target = forward_scan(p->en_passant);
        for (bitboard_t pawns = c.pawn_attackers[us][target] & own[PAWN]; pawns; pawns &= pawns - 1)
            legal += is_legal_move(p, word(forward_scan(pawns), target, PAWN, PAWN, NO_PIECE), ply);
    }
    // In double check only the king moves.
    if (safety.checkers >= 2) return legal;

    const bitboard_t allowed = ~mine & safety.evasions;
    const bitboard_t pinned = safety.pinned;
    legal += count_pawn_moves(us, own[PAWN] & ~pinned, enemy, empty, safety.evasions);
    for (bitboard_t pawns = own[PAWN] & pinned; pawns; pawns &= pawns - 1) {
        const int from = forward_scan(pawns);
        const bitboard_t ray = safety.pin_ray[from] & safety.evasions;
        const bitboard_t captures = c.pawn_attacks[us][from] & enemy & ray;
        if (c.seventh_rank[us] & square_bit(from)) {
            legal += 4 * popcount(captures | (c.pawn_single_push[us][from] & empty & ray));
        } else {
            legal += popcount(captures);
            if (c.pawn_single_push[us][from] & empty) legal += popcount(c.pawn_pushes[us][from] & empty & ray);
        }
    }
    for (bitboard_t knights = own[KNIGHT] & ~pinned; knights; knights &= knights - 1)
        legal += popcount(c.knight_attacks[forward_scan(knights)] & allowed);
    for (bitboard_t sliders = (own[BISHOP] | own[QUEEN]); sliders; sliders &= sliders - 1) {
        const int from = forward_scan(sliders);
        const bitboard_t line = (pinned & square_bit(from)) ? safety.pin_ray[from] : ~bitboard_t{0};
        legal += popcount(bishop_attacks_from(from, occupancy) & allowed & line);
    }
    for (bitboard_t sliders = (own[ROOK] | own[QUEEN]); sliders; sliders &= sliders - 1) {
        const int from = forward_scan(sliders);
        const bitboard_t line = (pinned & square_bit(from)) ? safety.pin_ray[from] : ~bitboard_t{0};
        legal += popcount(rook_attacks_from(from, occupancy) & allowed & line);
    }
    return legal;
}

// Holds only while neither king is attacked: then only the moved piece, the piece it
// takes and the lines through its from-square can change the answer.
bool move_is_legal_by_tables(const position_t* p, move_t m, bool* gives_check)
{
    const cached_tables_t& c = *cached;
    const int us = p->side, them = us ^ 1;
    const int from = move_from(m), to = move_to(m), piece = move_piece(m);
    const int placed = move_promotion(m) == NO_PIECE ? piece : move_promotion(m);
    const bitboard_t from_bit = square_bit(from), to_bit = square_bit(to);
    const bitboard_t occupancy = (p->occupied_all ^ from_bit) | to_bit;
    const bitboard_t* mine = &p->pieces[piece_index(us, PAWN)];
    const bitboard_t* theirs = &p->pieces[piece_index(them, PAWN)];

    if (piece == KING) {
        // A piece never attacks its own square, so the one taken there needs no masking.
        if (is_square_attacked_over(p, to, them, occupancy)) return false;
    } else {
        // Only the line through the from-square can open onto the king; a slider taken on
        // it no longer attacks.
        const int king = p->king_square[us];
        if ((c.bishop_attacks[king] & from_bit) && (bishop_attacks_from(king, occupancy) & (theirs[BISHOP] | theirs[QUEEN]) & ~to_bit))
            return false;
        if ((c.rook_attacks[king] & from_bit) && (rook_attacks_from(king, occupancy) & (theirs[ROOK] | theirs[QUEEN]) & ~to_bit))
            return false;
    }

    // A check comes from the moved piece on its new square (a promoted one as what it
    // became), or from a line that the from-square opened.
    const int enemy_king = p->king_square[them];
    bool check;
    switch (placed) {
    case PAWN: check = (c.pawn_attackers[us][enemy_king] & to_bit) != 0; break;
    case KNIGHT: check = (c.knight_attacks[enemy_king] & to_bit) != 0; break;
    case BISHOP: check = (c.bishop_attacks[enemy_king] & to_bit) && (bishop_attacks_from(enemy_king, occupancy) & to_bit); break;
    case ROOK: check = (c.rook_attacks[enemy_king] & to_bit) && (rook_attacks_from(enemy_king, occupancy) & to_bit); break;
    case QUEEN:
        check = ((c.bishop_attacks[enemy_king] & to_bit) && (bishop_attacks_from(enemy_king, occupancy) & to_bit)) ||
                ((c.rook_attacks[enemy_king] & to_bit) && (rook_attacks_from(enemy_king, occupancy) & to_bit));
        break;
    default: check = (c.king_attacks[enemy_king] & to_bit) != 0; break;
    }
    if (!check && (c.queen_attacks[enemy_king] & from_bit)) {
        const bitboard_t diagonal = (mine[BISHOP] | mine[QUEEN]) & ~from_bit;
        const bitboard_t straight = (mine[ROOK] | mine[QUEEN]) & ~from_bit;
        check = (c.bishop_attacks[enemy_king] & from_bit) ? (bishop_attacks_from(enemy_king, occupancy) & diagonal) != 0
                                                           : (rook_attacks_from(enemy_king, occupancy) & straight) != 0;
    }
    *gives_check = check;
    return true;
}

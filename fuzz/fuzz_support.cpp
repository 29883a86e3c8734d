/*
 * Silences the engine's standard output, then gives the targets a consistency pass over a position
 * record, a comparison across a make and unmake pair, and move helpers built on the engine's own
 * generators. Generated moves are only pseudo-legal, so legality is settled by making a move,
 * testing the mover's king and taking the move back. The walk joins these pieces at each ply. A
 * failed check does not return to its caller: it ends in a trap.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cache.h"
#include "engine.h"
#include "hash.h"
#include "movegen.h"

void fuzz_init()
{
    static bool done = false;
    if (done) return;
    done = true;
    // Redirected before engine_init, so that start-up output is dropped too.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    engine_init();
}

std::FILE* stdout_to_scratch_file()
{
    // A writable array, because mkstemp puts the chosen name over the X's.
    char path[] = "/tmp/quorvin-fuzz-replies-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || !std::freopen(path, "w+", stdout)) std::abort();
    close(fd);
    // The name can go only after freopen has used it; the file itself lives on while stdout holds
    // it open.
    unlink(path);
    return stdout;
}

void fuzz_failed(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, expression);
    __builtin_trap();
}

void check_position(const position_t* p)
{
    // Spans both colours, so a white and a black piece on one square also trap, while `own`
    // restarts for each colour.
    bitboard_t seen = 0;
    for (int colour = 0; colour < 2; colour++) {
        bitboard_t own = 0;
        for (int type = 0; type < 6; type++) {
            const bitboard_t set = p->pieces[colour * 6 + type];
            fuzz_check((seen & set) == 0);
            seen |= set;
            own |= set;
        }
        fuzz_check(p->occupied[colour] == own);
    }
    fuzz_check(p->occupied_all == (p->occupied[WHITE] | p->occupied[BLACK]));

    for (int square = 0; square < 64; square++) {
        int expected = -1;
        // The mailbox holds the type without its colour: index 9 gives 9 % 6 = 3, and an empty
        // square stays -1.
        for (int index = 0; index < 12; index++)
            if (p->pieces[index] & square_bit(square)) expected = index % 6;
        fuzz_check(p->board[square] == expected);
    }

    for (int colour = 0; colour < 2; colour++) {
        const bitboard_t kings = p->pieces[colour * 6 + KING];
        // The range must hold even for a side without a king; the match with the bitboard is asked
        // only when there is one.
        fuzz_check(p->king_square[colour] >= 0 && p->king_square[colour] < 64);
        fuzz_check(popcount(kings) <= 1);
        if (kings) fuzz_check(p->king_square[colour] == forward_scan(kings));
    }

    fuzz_check(p->side == WHITE || p->side == BLACK);
    fuzz_check((p->castling & ~(back_rank(WHITE) | back_rank(BLACK))) == 0);
    // Every right's rook still stands on its square, and the right is one of its
    // colour's two recorded paths.
    for (int colour = 0; colour < 2; colour++) {
        // Each pass clears the lowest set bit: 0x81 yields square 0, then 7, then ends.
        for (bitboard_t rights = p->castling & back_rank(colour); rights; rights &= rights - 1) {
            const int rook = forward_scan(rights);
            fuzz_check((p->pieces[colour * 6 + ROOK] & square_bit(rook)) != 0);
            fuzz_check(p->castle[colour][0].rook_from == rook || p->castle[colour][1].rook_from == rook);
        }
    }
    fuzz_check(popcount(p->en_passant) <= 1);
    fuzz_check(p->history_count >= 0 && p->history_count <= KEY_HISTORY_SIZE);
    fuzz_check(p->irreversible >= 0 && p->irreversible <= p->history_count);
    // The newest history entry is the current position's own key; an empty history has none to
    // compare.
    if (p->history_count > 0) fuzz_check(p->key_history[p->history_count - 1] == p->key);
    fuzz_check(p->key == compute_key(p));
}

void check_restored(const position_t* before, const position_t* after)
{
    fuzz_check(std::memcmp(before->pieces, after->pieces, sizeof(before->pieces)) == 0);
    fuzz_check(before->side == after->side);
    fuzz_check(before->castling == after->castling);
    fuzz_check(before->en_passant == after->en_passant);
    fuzz_check(std::memcmp(before->occupied, after->occupied, sizeof(before->occupied)) == 0);
    fuzz_check(before->occupied_all == after->occupied_all);
    fuzz_check(before->key == after->key);
    fuzz_check(std::memcmp(before->king_square, after->king_square, sizeof(before->king_square)) == 0);
    fuzz_check(std::memcmp(before->board, after->board, sizeof(before->board)) == 0);
    fuzz_check(before->irreversible == after->irreversible);
    fuzz_check(before->history_count == after->history_count);
    // Entries from history_count on may be leftovers of moves taken back, so they are not
    // compared. The counts were found equal just above.
    fuzz_check(std::memcmp(before->key_history, after->key_history, sizeof(std::uint64_t) * before->history_count) == 0);
}

bool mover_left_in_check(const position_t* p)
{
    // make_move has already passed the turn, so the mover is the other side and p->side is the
    // attacker.
    const int mover = p->side ^ 1;
    if (!p->pieces[mover * 6 + KING]) return false;
    return is_square_attacked(p, p->king_square[mover], p->side) != 0;
}

static int generate_all(const position_t* p, move_t* list)
{
    int quiets = 0, captures = 0;
    generate_quiets(p, list, &quiets);
    fuzz_check(quiets >= 0 && quiets <= MAX_MOVES);
    generate_captures(p, list + quiets, &captures);
    fuzz_check(captures >= 0 && quiets + captures <= MAX_MOVES);
    return quiets + captures;
}

move_t find_legal_move(position_t* p, move_t move)
{
    // 0 stands for no move, and a game that has reached MAX_GAME_PLIES accepts no more.
    if (move == 0 || p->history_count >= MAX_GAME_PLIES) return 0;
    move_t list[MAX_MOVES];
    const int count = generate_all(p, list);
    for (int i = 0; i < count; i++) {
        if (list[i] != move) continue;
        make_move(p, move, 0);
        const bool illegal = mover_left_in_check(p);
        // Taken back even when legal: the caller has to play the returned move itself.
        unmake_move(p, move, 0);
        return illegal ? 0 : move;
    }
    return 0;
}

int legal_move_count(position_t* p)
{
    move_t list[MAX_MOVES];
    const int count = generate_all(p, list);
    int legal = 0;
    for (int i = 0; i < count; i++) {
        make_move(p, list[i], 0);
        legal += !mover_left_in_check(p);
        unmake_move(p, list[i], 0);
    }
    return legal;
}

constexpr int MAX_WALK = 16;

static void walk(position_t* p, const std::uint8_t* choice, std::size_t choice_size, int limit, int ply)
{
    // A full key history has no room for the key that the next move would record.
    if (limit <= 0 || ply >= MAX_WALK || p->history_count >= KEY_HISTORY_SIZE) return;
    move_t list[MAX_MOVES];
    const int count = generate_all(p, list);

    // Every pseudo-legal move is made and taken back, legal or not; the walk goes on
    // through one of the legal ones.
    static position_t before[MAX_WALK];
    // One snapshot per ply, so the deeper calls leave this one intact for the comparison after
    // they return.
    before[ply] = *p;
    move_t legal[MAX_MOVES];
    int legal_count = 0;
    for (int i = 0; i < count; i++) {
        make_move(p, list[i], ply);
        check_position(p);
        if (!mover_left_in_check(p)) legal[legal_count++] = list[i];
        unmake_move(p, list[i], ply);
        check_restored(&before[ply], p);
    }
    // Perft counts the leaves without making them; it must agree with making them.
    if (p->pieces[p->side * 6 + KING]) fuzz_check(count_legal_moves(p, list, count, ply) == legal_count);
    // The counting must leave the position untouched as well.
    check_restored(&before[ply], p);

    // A null move records no key, so only the key itself is checked there.
    make_null_move(p, ply);
    fuzz_check(p->key == compute_key(p) && p->en_passant == 0);
    unmake_null_move(p, ply);
    check_restored(&before[ply], p);
    // Mate or stalemate ends the walk, and the modulo below needs a count above zero.
    if (legal_count == 0) return;

    // The bytes are reused in a circle, one per ply. A byte of 200 with 30 legal moves picks 200 %
    // 30 = 20; with no bytes the first legal move is taken.
    const std::size_t pick = choice_size ? choice[static_cast<std::size_t>(ply) % choice_size] : 0;
    const move_t next = legal[pick % static_cast<std::size_t>(legal_count)];
    make_move(p, next, ply);
    check_position(p);
    // The next ply gets its own undo entry, so this move can still be taken back afterwards.
    walk(p, choice, choice_size, limit - 1, ply + 1);
    unmake_move(p, next, ply);
    check_restored(&before[ply], p);
}

void walk_legal_moves(position_t* p, const std::uint8_t* choice, std::size_t choice_size, int limit)
{
    walk(p, choice, choice_size, limit, 0);
}

char* copy_text(const std::uint8_t* data, std::size_t size)
{
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (!text) std::abort();
    // Skipped for size 0, where data may be null, which memcpy does not allow. The caller frees
    // the result.
    if (size) std::memcpy(text, data, size);
    text[size] = '\0';
    return text;
}

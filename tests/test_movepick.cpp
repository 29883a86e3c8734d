// The move picker and the move ordering: captures by victim and attacker, quiet moves by
// history, and the batches a node gets from the table's move to the quiet moves.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hash.h"
#include "movegen.h"
#include "movepick.h"
#include "movepick_full.h"
#include "search_checks.h"

namespace {

using Picker = WorkerTest;

// The move words are built by hand with a1 as square 0 and eight squares to a rank, so 48 to 56 is
// a7a8; sort_captures gets only the words, no position. The two pawns taking on square 19 tie on
// victim and attacker and must keep their list order.
TEST_F(Picker, CapturesSortPromotionsFirstThenVictimThenAttackerAndHashMoveLast)
{
    const move_t queen_takes_rook = make_move_word(3, 59, QUEEN, ROOK, NO_PIECE);
    const move_t pawn_takes_rook = make_move_word(10, 19, PAWN, ROOK, NO_PIECE);
    const move_t other_pawn_takes_rook = make_move_word(12, 19, PAWN, ROOK, NO_PIECE);
    const move_t pawn_takes_queen = make_move_word(14, 21, PAWN, QUEEN, NO_PIECE);
    const move_t promotion = make_move_word(48, 56, PAWN, NO_PIECE, QUEEN);
    const move_t knight_takes_queen = make_move_word(6, 21, KNIGHT, QUEEN, NO_PIECE);
    const move_t en_passant = make_move_word(36, 43, PAWN, PAWN, NO_PIECE);
    const move_t king_takes_pawn = make_move_word(4, 12, KING, PAWN, NO_PIECE);
    move_t list[] = {queen_takes_rook, king_takes_pawn, pawn_takes_rook, knight_takes_queen, other_pawn_takes_rook,
                     en_passant,       promotion,       pawn_takes_queen};
    // Knight takes queen would come third by its victim and attacker, right behind pawn takes
    // queen. Naming it as the hash move is what sends it to the end.
    sort_captures(list, 8, knight_takes_queen);
    const move_t expected[] = {promotion,  pawn_takes_queen, pawn_takes_rook,   other_pawn_takes_rook, queen_takes_rook,
                               en_passant, king_takes_pawn,  knight_takes_queen};
    for (int i = 0; i < 8; i++) EXPECT_EQ(list[i], expected[i]) << "entry " << i;
}

// One history has only its top bit set: read as signed it would be the lowest and sort last, read
// as unsigned it is the highest. Moves 7 and 12 tie at 5 and must stay in generation order, as
// must the moves without a set history.
TEST_F(Picker, QuietMovesSortByHistoryAsUnsignedKeepingOrderOnTies)
{
    auto p = from_fen(START_FEN);
    move_t list[MAX_MOVES];
    int count = 0;
    generate_quiets(p.get(), list, &count);
    ASSERT_EQ(count, 20);
    // The sort works in place, so the generated order is copied first; both the history slots and
    // the expected list are taken from the copy.
    std::vector<move_t> generated(list, list + count);
    // A move's history slot is the low 15 bits of its word.
    worker->search_state.history[generated[7] & 0x7fff] = 5;
    worker->search_state.history[generated[3] & 0x7fff] = std::uint64_t{1} << 63;
    worker->search_state.history[generated[12] & 0x7fff] = 5;
    sort_quiets(worker.get(), list, count);
    std::vector<move_t> expected = {generated[3], generated[7], generated[12]};
    for (int i = 0; i < count; i++)
        if (i != 3 && i != 7 && i != 12) expected.push_back(generated[i]);
    EXPECT_EQ(std::vector<move_t>(list, list + count), expected);
}

// White Ke1, Qd1, Ra1, Nc3, Pe4 against Ke8, Pd5: three captures of one pawn.
constexpr const char* PICKER_FEN = "4k3/8/8/3p4/4P3/2N5/8/R2QK3 w - - 0 1";

// Fetches one batch and returns its moves as text. The return value 1 means that a stage was run,
// not that it gave moves: a batch may be empty, and only the finished picker returns 0.
std::vector<std::string> next_batch(move_picker_t* picker, position_t* p)
{
    // An impossible count, so that a number left by the previous batch cannot pass for a fresh
    // one.
    picker->count = -1;
    EXPECT_EQ(next_moves(picker, p), 1);
    return texts(picker->moves, picker->count);
}

TEST_F(Picker, PickerGivesHashMoveCapturesKillersThenQuietsInBatches)
{
    auto p = from_fen(PICKER_FEN);
    hash_store(p->key, 0, 3, BOUND_EXACT, move_of(*p, "e4d5"));
    const int ply = 2;
    // Of the four killers set here for this ply and the one two plies earlier, only c3b5 and a1a3
    // can be played. The queen's quiet move lands on an occupied square, and the FEN grants no
    // castling rights.
    worker->search_state.killers[ply][0] = move_of(*p, "c3b5");
    worker->search_state.killers[ply - 2][0] = make_move_word(3, 35, QUEEN, NO_PIECE, NO_PIECE); // d5 is taken now
    worker->search_state.killers[ply][1] = castling_move(p.get(), WHITE, 0);                    // castling
    worker->search_state.killers[ply - 2][1] = move_of(*p, "a1a3");
    // The only history set, so at depth 3 e1d2 leads the quiet batch and the others follow in
    // generation order.
    worker->search_state.history[move_of(*p, "e1d2") & 0x7fff] = 9;
    std::vector<std::string> quiets;
    for (move_t m : quiet_moves(*p))
        if (move_text(m) != "e1d2") quiets.push_back(move_text(m));
    // c3b5 and a1a3 stay in the expected list: the quiet batch does not leave out killers already
    // given, so a caller meets them twice.
    quiets.insert(quiets.begin(), "e1d2");

    move_picker_t picker;
    init_picker(&picker, worker.get(), p.get(), ply, 3);
    // The stage names the batch to come, not the one last given. After the quiet batch it is
    // therefore already STAGE_DONE, while picker_in_quiets still answers for the moves just handed
    // out.
    EXPECT_EQ(picker.stage, STAGE_HASH_MOVE);
    EXPECT_EQ(next_batch(&picker, p.get()), std::vector<std::string>{"e4d5"});
    EXPECT_EQ(picker.stage, STAGE_CAPTURES);
    // All three take the same pawn, so the attacker decides: knight before queen. The pawn's
    // capture would lead, but it was already given as the hash move.
    EXPECT_EQ(next_batch(&picker, p.get()), (std::vector<std::string>{"c3d5", "d1d5", "e4d5"})) << "hash move last";
    EXPECT_FALSE(picker_in_quiets(&picker));
    EXPECT_EQ(next_batch(&picker, p.get()), std::vector<std::string>{"c3b5"});
    EXPECT_EQ(next_batch(&picker, p.get()), std::vector<std::string>{"a1a3"});
    EXPECT_FALSE(picker_in_quiets(&picker)) << "killers are quiet moves but not the quiet batch";
    EXPECT_EQ(next_batch(&picker, p.get()), quiets);
    EXPECT_TRUE(picker_in_quiets(&picker));
    EXPECT_EQ(picker.stage, STAGE_DONE);
    EXPECT_EQ(next_moves(&picker, p.get()), 0);
    EXPECT_EQ(picker.stage, STAGE_DONE);
}

TEST_F(Picker, PickerLeavesGenerationOrderAtDepthOneAndHasNoHashMoveWithoutEntry)
{
    auto p = from_fen(PICKER_FEN);
    // With sorting this would put e1d2 first, as it does at depth 3; the quiet batch below must
    // ignore it.
    worker->search_state.history[move_of(*p, "e1d2") & 0x7fff] = 9;
    move_picker_t picker;
    init_picker(&picker, worker.get(), p.get(), 0, 1);
    // Without a table entry the hash move stage still returns a batch, an empty one.
    EXPECT_TRUE(next_batch(&picker, p.get()).empty());
    EXPECT_EQ(next_batch(&picker, p.get()), (std::vector<std::string>{"e4d5", "c3d5", "d1d5"}));
    // Jumps over the killer stages straight to the quiet moves.
    picker.stage = STAGE_QUIETS;
    EXPECT_EQ(next_batch(&picker, p.get()), joined_texts(quiet_moves(*p)));
}

TEST_F(Picker, PickerExitsOnAnUnknownPhase)
{
    auto p = from_fen(PICKER_FEN);
    move_picker_t picker;
    init_picker(&picker, worker.get(), p.get(), 0, 3);
    // No stage has this number. Returning 0 would look like the normal end of the moves, so the
    // picker must end the process instead; EXPECT_EXIT runs the call in a child process.
    picker.stage = 6;
    EXPECT_EXIT(next_moves(&picker, p.get()), ::testing::ExitedWithCode(1), "");
}

// The Full picker counts a bad capture's exchange when it sets the capture aside; the
// search reads that count back. Promotions to less than a queen are set aside uncounted.
TEST_F(Picker, FullPickerGivesEachBadCaptureItsOwnExchange)
{
    full_tables_t* tables = full_tables_for(0);
    ASSERT_NE(tables, nullptr);
    int bad_captures = 0, under_promotions = 0;
    for (const char* fen : {KIWIPETE, "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
                            "1r2k3/P1Pq4/2n1p3/3p4/2QR4/1B6/8/4K3 w - - 0 1", "2Q2Q2/8/Q2q2Q1/8/2b1B3/Q5Q1/1n1N2r1/k1K1R3 b - - 0 1"}) {
        const auto p = from_fen(fen);
        clear_full_tables(tables);
        for (int ply = -STACK_BELOW_ROOT; ply <= 0; ply++) full_ply(tables, ply)->piece_to = -1;
        full_picker_t picker;
        init_full_picker(&picker, tables, p.get(), 0, 0, false);
        // A move word of 0 ends the sequence. After each call picker.stage tells which stage the
        // move came from.
        while (const move_t m = next_full_move(&picker, p.get(), false)) {
            if (picker.stage != FULL_BAD_CAPTURES) continue;
            ASSERT_FALSE(is_quiet(m)) << fen;
            // Asked for while the move is the one just given. Promotions to less than a queen must
            // get the right exchange too, although none was counted when they were set aside.
            EXPECT_EQ(bad_capture_see(&picker, p.get(), m), see(p.get(), m)) << fen << " move " << m;
            bad_captures++;
            under_promotions += move_promotion(m) != NO_PIECE && move_promotion(m) != QUEEN;
        }
    }
    // These floors keep the test from passing when the positions yield hardly any bad captures to
    // compare.
    EXPECT_GE(bad_captures, 10);
    EXPECT_GE(under_promotions, 3);
}

// The Full picker's order against a plain model of its selection: the first of the highest
// scores left, swapped to the front. Histories drawn from a few values give many ties,
// and the positions lists of every length up to some fifty moves.
TEST_F(Picker, FullPickerGivesTheFirstOfTheBestScoredMovesLeft)
{
    full_tables_t* tables = full_tables_for(0);
    ASSERT_NE(tables, nullptr);
    // The fixed seed makes every run draw the same histories.
    std::mt19937 random(7);
    const int values[] = {-900, 0, 0, 0, 40, 40, 1200};
    // The strict comparison keeps the first of equal scores. The swap matters for later ties: with
    // a, b, c scored 0, 0, 40, c changes places with a and the result is c, b, a, where a stable
    // sort would give c, a, b.
    auto model = [](std::vector<move_t> moves, std::vector<int> scores) {
        for (size_t next = 0; next < moves.size(); next++) {
            size_t best = next;
            for (size_t i = next; i < moves.size(); i++)
                if (scores[i] > scores[best]) best = i;
            std::swap(moves[next], moves[best]);
            std::swap(scores[next], scores[best]);
        }
        return moves;
    };
    for (const char* fen : {START_FEN, KIWIPETE, "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "7k/8/8/8/8/8/8/K7 w - - 0 1",
                            "2Q2Q2/8/Q2q2Q1/8/2b1B3/Q5Q1/1n1N2r1/k1K1R3 w - - 0 1", "1r2k3/P1Pq4/2n1p3/3p4/2QR4/1B6/8/4K3 w - - 0 1"}) {
        for (int round = 0; round < 20; round++) {
            SCOPED_TRACE(fen);
            const auto p = from_fen(fen);
            clear_full_tables(tables);
            // The model scores quiet moves by the butterfly table alone. That holds only if
            // nothing else adds to the score, hence the cleared tables and the -1 at the root and
            // in the entries below it.
            for (int ply = -STACK_BELOW_ROOT; ply <= 0; ply++) full_ply(tables, ply)->piece_to = -1;
            for (auto& row : tables->butterfly[p->side])
                for (std::int16_t& value : row) value = static_cast<std::int16_t>(values[random() % 7]);
            // The factor 4 undoes the division by 4 in the score, so the drawn values count in
            // full; the largest, 4800, still fits 16 bits.
            for (auto& row : tables->capture)
                for (std::int16_t& value : row) value = static_cast<std::int16_t>(values[random() % 7] * 4);
            move_t list[MAX_MOVES];
            int count = 0;
            generate_captures(p.get(), list, &count);
            std::vector<move_t> captures(list, list + count);
            std::vector<int> capture_scores;
            for (const move_t m : captures) {
                // A king as victim scores as a queen, and a promotion without a capture scores as
                // if it took a pawn.
                const int type = move_captured(m) <= KING ? std::min(move_captured(m), QUEEN) : PAWN;
                capture_scores.push_back(8 * see_values[type] + capture_history(tables, p->side, m) / 4 +
                                         (move_promotion(m) == QUEEN ? 8 * see_values[QUEEN] : 0));
            }
            std::vector<move_t> good, bad;
            // The split walks the sorted list, so good and bad captures each keep the order of
            // selection.
            for (const move_t m : model(captures, capture_scores)) {
                const int victim = move_captured(m) <= KING ? see_values[move_captured(m)] : 0;
                // A capture holds without an exchange count when the victim is worth at least the
                // attacker, as in pawn takes rook; queen takes pawn needs see to be 0 or more. A
                // promotion to less than a queen never holds, whatever it takes.
                const bool holds = (move_promotion(m) == NO_PIECE || move_promotion(m) == QUEEN) &&
                                   (see_values[move_piece(m)] <= victim || see(p.get(), m) >= 0);
                (holds ? good : bad).push_back(m);
            }
            count = 0;
            generate_quiets(p.get(), list, &count);
            std::vector<move_t> quiets(list, list + count);
            std::vector<int> quiet_scores;
            for (const move_t m : quiets) quiet_scores.push_back(tables->butterfly[p->side][move_from(m)][move_to(m)]);
            std::vector<move_t> expected = good;
            for (const move_t m : model(quiets, quiet_scores)) expected.push_back(m);
            // Bad captures come after all quiet moves, in the order they were passed over, not
            // sorted again by their exchange.
            expected.insert(expected.end(), bad.begin(), bad.end());

            full_picker_t picker;
            init_full_picker(&picker, tables, p.get(), 0, 0, false);
            std::vector<move_t> given;
            while (const move_t m = next_full_move(&picker, p.get(), false)) given.push_back(m);
            ASSERT_EQ(given, expected);
        }
    }
}

} // namespace

// FEN text from outside, read both ways (lenient, and for any starting array): set up,
// print, count to depth 2, and walk a few legal moves, with the record checked after
// every step.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hash.h"
#include "perft.h"
#include "playable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    // A small table, so that perft's stored counts are read back as well.
    resize_hash_table(1);
    return 0;
}

// Counts to depth 2 and walks the moves the bytes pick; the record must come back whole.
static void exercise(position_t* position, const std::uint8_t* data, std::size_t size)
{
    static position_t before;
    before = *position;
    perft_counter_t counter{};
    perft(&counter, position, 2, 0);
    check_restored(&before, position);
    walk_legal_moves(position, data, size, 3);
    check_restored(&before, position);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    char* text = copy_text(data, size);

    const int used = parse_fen(position, text);
    fuzz_check(used >= 0 && static_cast<std::size_t>(used) <= std::strlen(text));
    check_position(position);
    fuzz_check(position->history_count == 0 && position->irreversible == 0);

    print_board(position);
    check_position(position);

    exercise(position, data, size);

    // The reading for any starting array: a refusal says why; an accepted position
    // holds, and its Shredder-FEN reads back to the same rights and key.
    std::string reason;
    if (read_checked_fen(text, position, &reason)) {
        check_position(position);
        exercise(position, data, size);
        char fen[96];
        position_to_fen(position, fen, true);
        static position_t again;
        fuzz_check(read_checked_fen(fen, &again, &reason));
        fuzz_check(again.castling == position->castling && again.key == position->key);
    } else {
        fuzz_check(!reason.empty());
    }

    std::free(text);
    return 0;
}

// FEN text from outside: set up, print, count to depth 2, and walk a few legal moves,
// with the record checked after every step.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "hash.h"
#include "tools.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    // A small table, so that perft's stored counts are read back as well.
    resize_hash_table(1);
    return 0;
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

    static position_t before;
    before = *position;
    perft(position, 2, 0);
    check_restored(&before, position);

    // The bytes of the text pick the moves of the walk.
    walk_legal_moves(position, data, size, 3);
    check_restored(&before, position);

    std::free(text);
    return 0;
}

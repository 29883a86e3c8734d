// Move text from outside, as the moves after "position ... moves": a word of four or
// five characters is read with parse_move and played only when it is one of the legal
// moves of the position reached; the first word that is not stops the list.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "movegen.h"

static const char* const positions[] = {
    START_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
};
constexpr std::size_t POSITION_COUNT = sizeof(positions) / sizeof(positions[0]);

// Every generated legal move, written out, reads back as the same word.
static void check_round_trips(position_t* p)
{
    move_t list[MAX_MOVES];
    int quiets = 0, captures = 0;
    generate_quiets(p, list, &quiets);
    generate_captures(p, list + quiets, &captures);
    for (int i = 0; i < quiets + captures; i++) {
        make_move(p, list[i], 1);
        const bool illegal = mover_left_in_check(p);
        unmake_move(p, list[i], 1);
        if (illegal) continue;
        char text[8];
        move_to_string(list[i], text);
        fuzz_check(parse_move(text, p) == list[i]);
        fuzz_check(find_legal_move(p, list[i]) == list[i]);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    parse_fen(position, positions[data[0] % POSITION_COUNT]);
    check_position(position);

    // The whole text as one word, unsplit, must not be read past its end either.
    char* whole = copy_text(data + 1, size - 1);
    parse_move(whole, position);

    const char* rest = whole;
    while (*rest) {
        while (*rest && std::isspace(static_cast<unsigned char>(*rest))) rest++;
        const char* end = rest;
        while (*end && !std::isspace(static_cast<unsigned char>(*end))) end++;
        if (end == rest) break;
        const std::size_t length = static_cast<std::size_t>(end - rest);
        char* word = copy_text(reinterpret_cast<const std::uint8_t*>(rest), length);
        // Every word is read, whatever its length; only four or five characters can be a move.
        const move_t read = parse_move(word, position);
        const move_t move = length == 4 || length == 5 ? find_legal_move(position, read) : 0;
        std::free(word);
        if (!move) break;
        make_move(position, move, 0);
        check_position(position);
        rest = end;
    }
    check_round_trips(position);
    check_position(position);
    std::free(whole);
    return 0;
}

// Self-play for the evaluation's fit: games of the engine's own search at a fixed node
// budget from book openings plus a few random plies, adjudicated when both sides agree
// or the endgame tables know the result. Each quiet position of a game is written with
// the game's result, one line each: "FEN;result;score", the result 1, 0.5 or 0 for
// white and the search's score in centipawns from white's view.
// One process plays on one thread (the search's limits are the process's); run several.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flags.h"

#include "board.h"
#include "engine.h"
#include "hash.h"
#include "movegen.h"
#include "movepick.h"
#include "search.h"
#include "search_full.h"
#include "tablebase.h"

namespace {

// Plays games of the engine against itself and appends their quiet positions to a text file,
// labelled with the game's result. The options filled by main steer play_game, which draws random
// opening plies, then searches and moves until a rule, a tablebase or the score ends the game.
// Positions are held in a vector until then, because the result that labels them is known last.
// One position, one random generator and the process-wide search limits are shared by all games,
// so they run one after another.
struct options_t {
    const char* book = nullptr;
    const char* out = nullptr;
    const char* syzygy = nullptr;
    long games = 1000;
    std::uint64_t nodes = 8000;
    unsigned seed = 1;
    int random_plies = 4;
    bool full = false; // the Full search plays, else the Classic one
};

// Carries no result: main adds it when writing, once play_game has returned it.
struct record_t {
    std::string fen;
    int score; // white's view
};

constexpr int RESIGN_SCORE = 800;
// Six plies in a row are three searches by each side, so a single side's optimism cannot end a
// game.
constexpr int RESIGN_PLIES = 6;
constexpr int DRAW_SCORE = 12;
constexpr int DRAW_PLIES = 12;
constexpr int DRAW_FROM_PLY = 60;
constexpr int MAX_GAME_LENGTH = 400;

std::vector<std::string> read_book(const char* path)
{
    std::vector<std::string> lines;
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), f)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    std::fclose(f);
    return lines;
}

// The king's square is tested against attacks by the other colour, side ^ 1.
bool in_check(const position_t* p) { return is_square_attacked(p, p->king_square[p->side], p->side ^ 1) != 0; }

// Neither side can mate: bare kings, or a lone minor piece.
bool insufficient_material(const position_t* p)
{
    bitboard_t heavy = 0;
    for (int colour = 0; colour < 2; colour++)
        heavy |= p->pieces[piece_index(colour, PAWN)] | p->pieces[piece_index(colour, ROOK)] | p->pieces[piece_index(colour, QUEEN)];
    // The count includes both kings, so 3 leaves room for one knight or bishop; two minor pieces
    // make 4 and play goes on.
    return heavy == 0 && popcount(p->occupied_all) <= 3;
}

// One game; its positions go to `records`, and the result (white's view) is returned.
double play_game(position_t* position, const std::string& opening, std::mt19937& rng, const options_t& options,
                 std::vector<record_t>* records)
{
    records->clear();
    parse_fen(position, opening.c_str());
    // The length guard below counts from here, so it includes the random plies, which the loop's
    // ply does not.
    const int start_history = position->history_count;
    move_t list[MAX_MOVES];
    // Both ends are included: with 4 random plies allowed, a game gets 0, 1, 2, 3 or 4 of them,
    // equally likely.
    std::uniform_int_distribution<int> plies(0, options.random_plies);
    for (int i = plies(rng); i > 0; i--) {
        const int count = generate_legal_moves(position, list);
        // The random plies may already have ended the game; the loop below then finds no legal
        // move and scores it.
        if (count == 0) break;
        make_move(position, list[std::uniform_int_distribution<int>(0, count - 1)(rng)], 0);
    }
    // Drops what earlier games left in the tables, so their entries do not steer this one.
    clear_hash_tables();
    int resign_run = 0, draw_run = 0, resign_sign = 0;
    for (int ply = 0;; ply++) {
        const int legal = generate_legal_moves(position, list);
        const bool checked = in_check(position);
        // No legal move while in check is mate against the side to move: 0 if that is white, 1 if
        // black. This comes before the draw tests, so a mate on the hundredth halfmove still
        // counts as a mate, and past this line list[0] is a legal move.
        if (legal == 0) return checked ? (position->side == WHITE ? 0.0 : 1.0) : 0.5;
        // Plies since the last irreversible move; 100 of them are the fifty-move rule.
        const int halfmove = position->history_count - position->irreversible;
        if (halfmove >= 100 || insufficient_material(position) || is_repetition(position) || ply >= MAX_GAME_LENGTH ||
            position->history_count - start_history >= MAX_GAME_PLIES - 8)
            return 0.5;

        search_request_t request{};
        request.clock = CLOCK_MS;
        request.nodes = options.nodes;
        request.multipv = 1;
        request.halfmove_clock = halfmove;
        request.tb_probe_depth = TB_PROBE_DEPTH_DEFAULT;
        request.tb_probe_limit = TB_PROBE_LIMIT_DEFAULT;
        request.tb_rule50 = true;
        if (options.full) request.method = &full_search_method;
        const search_result_t result = run_search(&search_limits, position, &request);
        // Within the tables the game's result is known.
        const tb_result_t known = search_limits.tb.root.result;
        // The table's result is from the side to move's view: a win with black to move gives 0.0,
        // a loss with black to move gives 1.0. Returning here also leaves this position out of the
        // records.
        if (known != TB_RESULT_NONE) {
            if (known == TB_RESULT_DRAW) return 0.5;
            const bool mover_wins = known == TB_RESULT_WIN;
            return mover_wins == (position->side == WHITE) ? 1.0 : 0.0;
        }
        // A search that ends without a move falls back to the first legal one, so the game can
        // continue.
        const move_t best = result.best_move ? result.best_move : list[0];
        const int score = result.score;
        // The search scores for the side to move; flipping it for black gives records and
        // adjudication one common view.
        const int white_score = position->side == WHITE ? score : -score;

        // Keeps positions whose score reflects a static judgement: no check, no capture or
        // promotion as the best move, and no mate or tablebase score. It runs before the move is
        // made, so the FEN and the score belong together.
        if (!checked && !is_capture(best) && !is_promotion(best) && score > -MATE_THRESHOLD && score < MATE_THRESHOLD &&
            score > -TB_WIN_THRESHOLD && score < TB_WIN_THRESHOLD) {
            char fen[128];
            position_to_fen(position, fen);
            records->push_back({fen, white_score});
        }

        // Adjudication: a score both sides have agreed on for a while.
        const int sign = white_score >= RESIGN_SCORE ? 1 : white_score <= -RESIGN_SCORE ? -1 : 0;
        // Counts consecutive plies with the same side far ahead. White scores of 850 and 900 give
        // runs of 1 and 2; a swing to -820 starts again at 1, and a score inside the limits resets
        // to 0.
        resign_run = sign != 0 && sign == resign_sign ? resign_run + 1 : (sign != 0 ? 1 : 0);
        resign_sign = sign;
        if (resign_run >= RESIGN_PLIES) return sign > 0 ? 1.0 : 0.0;
        // Counting starts at ply 60, so twelve level scores in a row can end the game at ply 71 at
        // the earliest.
        draw_run = ply >= DRAW_FROM_PLY && white_score >= -DRAW_SCORE && white_score <= DRAW_SCORE ? draw_run + 1 : 0;
        if (draw_run >= DRAW_PLIES) return 0.5;

        make_move(position, best, 0);
    }
}

void usage()
{
    std::fprintf(stderr,
                 "usage: selfplay --book FILE --out FILE [--games N] [--nodes N] [--seed N] [--random-plies N] [--syzygy PATH] [--search full|classic]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    options_t options;
    const std::vector<flag_t> flags = {
        {"--book", true, [&](const char* v) { options.book = v; }},
        {"--out", true, [&](const char* v) { options.out = v; }},
        {"--syzygy", true, [&](const char* v) { options.syzygy = v; }},
        {"--games", true, [&](const char* v) { options.games = std::atol(v); }},
        {"--nodes", true, [&](const char* v) { options.nodes = std::strtoull(v, nullptr, 10); }},
        {"--seed", true, [&](const char* v) { options.seed = static_cast<unsigned>(std::atol(v)); }},
        {"--random-plies", true, [&](const char* v) { options.random_plies = std::atoi(v); }},
        {"--search", true, [&](const char* v) {
             if (std::strcmp(v, "full") != 0 && std::strcmp(v, "classic") != 0) usage();
             options.full = std::strcmp(v, "full") == 0;
         }},
    };
    // No positional arguments are accepted, so any leftover word is an error.
    if (!parse_flags(argc, argv, flags, usage).empty()) usage();
    if (!options.book || !options.out) usage();

    engine_init();
    resize_hash_table(16);
    if (options.syzygy) {
        std::string message;
        tb_load(options.syzygy, false, &message);
        std::fprintf(stderr, "%s\n", message.c_str());
        // The games start once every table is checked and in use.
        while (!tb_refresh([](const char* text) { std::fprintf(stderr, "%s\n", text); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> book = read_book(options.book);
    // Append mode: a further run with the same path adds its games after the earlier ones.
    FILE* out = std::fopen(options.out, "a");
    if (!out || book.empty()) {
        std::fprintf(stderr, "cannot write %s or empty book\n", options.out);
        return 1;
    }
    // The one source of randomness for openings and random plies, so parallel processes need
    // different seeds to play different games.
    std::mt19937 rng(options.seed);
    static position_t position;
    std::vector<record_t> records;
    long positions = 0;
    double white_points = 0;
    for (long game = 1; game <= options.games; game++) {
        // Drawn with replacement, so an opening can come up more than once.
        const std::string& opening = book[std::uniform_int_distribution<std::size_t>(0, book.size() - 1)(rng)];
        const double result = play_game(&position, opening, rng, options, &records);
        white_points += result;
        // Exact comparison of doubles works because play_game returns the literals 0.0, 0.5 and
        // 1.0 without arithmetic.
        const char* text = result == 1.0 ? "1" : result == 0.0 ? "0" : "0.5";
        for (const record_t& r : records) std::fprintf(out, "%s;%s;%d\n", r.fen.c_str(), text, r.score);
        // Flushing after a game's lines hands them to the system, so an interrupted run keeps the
        // games already finished.
        std::fflush(out);
        positions += static_cast<long>(records.size());
        if (game % 50 == 0)
            std::fprintf(stderr, "seed %u: %ld games, %ld positions, white %.3f\n", options.seed, game, positions, white_points / game);
    }
    std::fclose(out);
    engine_shutdown();
    return 0;
}

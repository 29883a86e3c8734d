// Static evaluation and its cache. Scores are centipawns for the side to move.
#include "eval.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory.h"

eval_entry_t* eval_cache = nullptr;

static table_memory_t cache_memory = {nullptr, nullptr, 0};

void init_eval_cache()
{
    cache_memory = allocate_table_memory(EVAL_CACHE_BYTES);
    eval_cache = static_cast<eval_entry_t*>(cache_memory.table);
    if (!eval_cache) {
        std::fprintf(stderr, "Out of memory: cannot allocate the evaluation cache.\n");
        std::exit(1);
    }
}

// Changes only while no search runs.
static std::uint32_t cache_generation = 0;

void clear_eval_cache()
{
    if (++cache_generation == 0 && eval_cache) std::memset(static_cast<void*>(eval_cache), 0, EVAL_CACHE_BYTES);
}

void free_eval_cache()
{
    release_table_memory(&cache_memory);
    eval_cache = nullptr;
}

// Penalty for a file by the number of pawns of one colour on it. A file holds at most
// eight pawns (only in a set-up position); eight cost what seven do.
static constexpr std::int32_t doubled_penalty[9] = {0, 0, 40, 90, 160, 200, 200, 200, 200};

// The king's tables, one rank a line from rank 1 up; black reads the square mirrored
// (square ^ 56).
// clang-format off
static constexpr std::int32_t king_endgame_table[64] = {
       0,   10,   20,   30,   30,   20,   10,    0,
      10,   20,   30,   40,   40,   30,   20,   10,
      20,   30,   40,   50,   50,   40,   30,   20,
      30,   40,   50,   60,   60,   50,   40,   30,
      30,   40,   50,   60,   60,   50,   40,   30,
      20,   30,   40,   50,   50,   40,   30,   20,
      10,   20,   30,   40,   40,   30,   20,   10,
       0,   10,   20,   30,   30,   20,   10,    0,
};
static constexpr std::int32_t king_middle_table[64] = {
       0,   20,   30,  -30,    0,  -20,   30,   20,
     -15,  -15,  -20,  -20,  -20,  -20,  -15,  -15,
     -40,  -40,  -40,  -40,  -40,  -40,  -40,  -40,
     -40,  -40,  -40,  -40,  -40,  -40,  -40,  -40,
     -40,  -40,  -40,  -40,  -40,  -40,  -40,  -40,
     -40,  -40,  -40,  -40,  -40,  -40,  -40,  -40,
     -40,  -40,  -40,  -40,  -40,  -40,  -40,  -40,
     -40,  -40,  -40,  -40,  -40,  -40,  -40,  -40,
};

// clang-format on


static constexpr bitboard_t FILE_A = 0x0101010101010101ull;

static inline std::uint32_t slot_index(std::uint64_t key) { return static_cast<std::uint32_t>(key) & (EVAL_CACHE_ENTRIES - 1); }

int eval_cache_probe(std::uint64_t key, int* score)
{
    const eval_entry_t& slot = eval_cache[slot_index(key)];
    const bool current = slot.generation.load(std::memory_order_relaxed) == cache_generation;
    const int stored = current ? slot.score.load(std::memory_order_relaxed) : 0;
    const std::uint64_t held = current ? slot.key.load(std::memory_order_relaxed) ^ static_cast<std::uint32_t>(stored) : 0;
    if (held != key) return 0;
    *score = stored;
    return 1;
}

void eval_cache_store(std::uint64_t key, int score)
{
    eval_entry_t& slot = eval_cache[slot_index(key)];
    slot.key.store(key ^ static_cast<std::uint32_t>(score), std::memory_order_relaxed);
    slot.score.store(score, std::memory_order_relaxed);
    slot.generation.store(cache_generation, std::memory_order_relaxed);
}

// Counted at the probe: a node that finds its score in the cache does no other work.
static inline bool cached_score(std::uint64_t key, int* score, probe_counts_t* counts)
{
    const bool hit = eval_cache_probe(key, score) != 0;
    if (counts) (hit ? counts->hits : counts->misses)++;
    return hit;
}

int evaluate_material(const position_t* position, probe_counts_t* counts)
{
    int score;
    if (cached_score(position->key, &score, counts)) return score;
    const int d = position->material[WHITE] - position->material[BLACK];
    return position->side == WHITE ? d : -d;
}

// The doubled-pawn penalty of one colour. Only files holding two pawns or more pay; find
// them without counting every file.
static inline int doubled_pawns(bitboard_t pawns)
{
    bitboard_t below = pawns << 8;
    below |= below << 8;
    below |= below << 16;
    below |= below << 32;
    bitboard_t files = pawns & below;
    files |= files >> 32;
    files |= files >> 16;
    files |= files >> 8;
    int penalty = 0;
    for (files &= 0xff; files; files &= files - 1) penalty += doubled_penalty[popcount(pawns & (FILE_A << forward_scan(files)))];
    return penalty;
}

int evaluate(const position_t* position, probe_counts_t* counts)
{
    int score;
    if (cached_score(position->key, &score, counts)) return score;

    const int white_material = position->material[WHITE];
    const int black_material = position->material[BLACK];
    score = white_material - black_material + position->placement[WHITE] - position->placement[BLACK] -
            doubled_pawns(position->pieces[piece_index(WHITE, PAWN)]) + doubled_pawns(position->pieces[piece_index(BLACK, PAWN)]);

    // Kings head for the centre once both sides are short of material.
    const bool endgame = white_material < ENDGAME_MATERIAL && black_material < ENDGAME_MATERIAL;
    const std::int32_t* king_table = endgame ? king_endgame_table : king_middle_table;
    score += king_table[position->king_square[WHITE]] - king_table[position->king_square[BLACK] ^ 56];

    if (position->side == BLACK) score = -score;
    eval_cache_store(position->key, score);
    return score;
}

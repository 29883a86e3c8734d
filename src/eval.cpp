// Static evaluation and its cache. Scores are centipawns for the side to move.
#include "eval.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "threads.h"

static eval_cache_t process_cache = {nullptr, 0, {nullptr, nullptr, 0}};
// Each written only by its helper, while it searches; read here while no search runs.
// A line each, so that one helper's switch does not touch another's.
struct alignas(64) helper_cache_t {
    eval_cache_t cache;
};
static helper_cache_t helper_caches[MAX_THREADS];

// The cache this thread probes: the process's, unless the thread is a search helper.
// Constant-initialised, so that it is read straight through the thread pointer.
static thread_local constinit eval_cache_t* thread_eval_cache = &process_cache;

static bool make_cache(eval_cache_t* cache, std::uint32_t entries)
{
    cache->memory = allocate_table_memory(std::uint64_t{entries} * sizeof(eval_entry_t));
    cache->entries = static_cast<eval_entry_t*>(cache->memory.table);
    cache->mask = cache->entries ? entries - 1 : 0;
    return cache->entries != nullptr;
}

static void free_cache(eval_cache_t* cache)
{
    release_table_memory(&cache->memory);
    cache->entries = nullptr;
    cache->mask = 0;
}

void init_eval_cache()
{
    if (!make_cache(&process_cache, EVAL_CACHE_ENTRIES)) {
        std::fprintf(stderr, "Out of memory: cannot allocate the evaluation cache.\n");
        std::exit(1);
    }
}

// A word has no room for a generation: clearing writes the zeros.
void clear_eval_cache()
{
    settle_eval_cache();
    if (process_cache.entries) std::memset(static_cast<void*>(process_cache.entries), 0, EVAL_CACHE_BYTES);
    for (helper_cache_t& helper : helper_caches)
        if (helper.cache.entries)
            std::memset(static_cast<void*>(helper.cache.entries), 0, (std::size_t{helper.cache.mask} + 1) * sizeof(eval_entry_t));
}

void free_eval_cache()
{
    free_cache(&process_cache);
    for (helper_cache_t& helper : helper_caches) free_cache(&helper.cache);
}

void use_helper_eval_cache(int index)
{
    settle_eval_cache();
    eval_cache_t* cache = &helper_caches[index].cache;
    if (cache->entries || make_cache(cache, HELPER_EVAL_CACHE_ENTRIES)) thread_eval_cache = cache;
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

static inline eval_entry_t& slot_of(const eval_cache_t* cache, std::uint64_t key)
{
    return cache->entries[static_cast<std::uint32_t>(key) & cache->mask];
}

// The slot's word: the key above its 20 index bits, and the score offset into the low 20.
static constexpr int SCORE_BITS = 20;
static constexpr int SCORE_OFFSET = 1 << (SCORE_BITS - 1);

void prefetch_eval_slot(std::uint64_t key) { __builtin_prefetch(&slot_of(thread_eval_cache, key)); }

static inline int probe_slot(std::uint64_t key, int* score)
{
    const std::uint64_t word = slot_of(thread_eval_cache, key).word.load(std::memory_order_relaxed);
    // A slot never written reads as key 0 with score 0.
    if (word == 0) {
        if (key != 0) return 0;
        *score = 0;
        return 1;
    }
    if ((word >> SCORE_BITS) != (key >> SCORE_BITS)) return 0;
    *score = static_cast<int>(word & ((1u << SCORE_BITS) - 1)) - SCORE_OFFSET;
    return 1;
}

static inline void store_slot(std::uint64_t key, int score)
{
    const std::uint64_t word = (key >> SCORE_BITS) << SCORE_BITS | static_cast<std::uint64_t>(score + SCORE_OFFSET);
    slot_of(thread_eval_cache, key).word.store(word, std::memory_order_relaxed);
}

// The search's evaluations whose cache work is still to do, oldest first. By the time an
// entry's turn comes its slot, prefetched by the search, has arrived: the probe no longer
// waits on memory in the middle of a node.
struct pending_eval_t {
    std::uint64_t key;
    probe_counts_t* counts;
    int score;
};
static constexpr std::uint32_t PENDING_EVALS = 32;
struct pending_evals_t {
    pending_eval_t entries[PENDING_EVALS];
    std::uint32_t first;
    std::uint32_t count;
};
static thread_local constinit pending_evals_t pending{};

// What evaluate does with the cache: probe, count, and store on a miss.
static inline void cache_work(std::uint64_t key, int score, probe_counts_t* counts)
{
    int stored;
    const bool hit = probe_slot(key, &stored) != 0;
    if (counts) (hit ? counts->hits : counts->misses)++;
    if (!hit) store_slot(key, score);
}

static inline void settle_oldest()
{
    const pending_eval_t& e = pending.entries[pending.first];
    cache_work(e.key, e.score, e.counts);
    pending.first = (pending.first + 1) % PENDING_EVALS;
    pending.count--;
}

void settle_eval_cache()
{
    while (pending.count) settle_oldest();
}

int eval_cache_probe(std::uint64_t key, int* score)
{
    settle_eval_cache();
    return probe_slot(key, score);
}

void eval_cache_store(std::uint64_t key, int score)
{
    settle_eval_cache();
    store_slot(key, score);
}

int evaluate_material(const position_t* position, probe_counts_t* counts)
{
    int score;
    const bool hit = eval_cache_probe(position->key, &score) != 0;
    if (counts) (hit ? counts->hits : counts->misses)++;
    if (hit) return score;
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

// A cached score is this position's own evaluation, so computing it gives the same: the
// cache only decides the counts and what evaluate_material finds.
static inline int evaluation_of(const position_t* position)
{
    const int white_material = position->material[WHITE];
    const int black_material = position->material[BLACK];
    int score = white_material - black_material + position->placement[WHITE] - position->placement[BLACK] -
                doubled_pawns(position->pieces[piece_index(WHITE, PAWN)]) + doubled_pawns(position->pieces[piece_index(BLACK, PAWN)]);

    // Kings head for the centre once both sides are short of material.
    const bool endgame = white_material < ENDGAME_MATERIAL && black_material < ENDGAME_MATERIAL;
    const std::int32_t* king_table = endgame ? king_endgame_table : king_middle_table;
    score += king_table[position->king_square[WHITE]] - king_table[position->king_square[BLACK] ^ 56];
    return position->side == BLACK ? -score : score;
}

int evaluate(const position_t* position, probe_counts_t* counts)
{
    const int score = evaluation_of(position);
    settle_eval_cache();
    cache_work(position->key, score, counts);
    return score;
}

int evaluate_deferred(const position_t* position, probe_counts_t* counts)
{
    const int score = evaluation_of(position);
    if (pending.count == PENDING_EVALS) settle_oldest();
    pending.entries[(pending.first + pending.count) % PENDING_EVALS] = {position->key, counts, score};
    pending.count++;
    return score;
}

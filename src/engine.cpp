// One start-up order for every program that runs the engine.
#include "engine.h"

#include <cassert>
#include <cstdlib>

#include "cache.h"
#include "eval.h"
#include "hash.h"
#include "zobrist.h"

void engine_init()
{
    // The keys, and the evaluation cache, must exist before any transposition table,
    // which only a mode or the UCI loop creates later.
    assert(!hash_table);
    std::srand(5);
    init_cached_tables();
    init_zobrist();
    init_eval_cache();
}

void engine_shutdown()
{
    free_hash_tables();
    free_eval_cache();
    free_zobrist();
    free_cached_tables();
}

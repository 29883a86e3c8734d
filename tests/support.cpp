// Process set-up shared by every unit test: the tables are built once, in the same order
// and from the same seed as the engine's own start-up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cache.h"
#include "hash.h"

namespace {
struct engine_tables : ::testing::Environment {
    void SetUp() override
    {
        std::srand(5);
        init_cached_tables();
        init_hash();
    }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new engine_tables);
} // namespace

// Process set-up shared by every unit test: the tables are built once, in the same order
// and from the same seed as the engine's own start-up.
#include <gtest/gtest.h>

#include "engine.h"

namespace {
struct engine_tables : ::testing::Environment {
    void SetUp() override { engine_init(); }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new engine_tables);
} // namespace

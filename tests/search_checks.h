// Helpers shared by the search, picker, clock and report tests: a worker of the test's
// own, moves from text, a search of the process's record and what it found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board_checks.h"
#include "search.h"

// A worker of the test's own, for nodes, pickers and reports called directly, in the
// process's search.
inline std::unique_ptr<search_worker_t> fresh_worker()
{
    auto worker = std::make_unique<search_worker_t>();
    worker->limits = &search_limits;
    return worker;
}

inline move_t move_of(const position_t& p, const char* text) { return parse_move(text, &p); }

inline std::vector<std::string> texts(const move_t* list, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(move_text(list[i]));
    return out;
}

inline std::vector<std::string> joined_texts(const std::vector<move_t>& moves) { return texts(moves.data(), static_cast<int>(moves.size())); }

inline std::vector<move_t> line_of(const search_result_t& r) { return {r.line.moves, r.line.moves + r.line.length}; }

// A search of the process's record as the request asks: by default the classic clock,
// one line and nothing reported.
inline search_result_t searched_to(position_t* p, const search_request_t& request) { return run_search(&search_limits, p, &request); }

// A test with a 16 MB table and a worker of its own, the evaluation cache's work settled
// and the search stopped after it.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resize_hash_table(16);
        worker = fresh_worker();
    }
    void TearDown() override
    {
        settle_eval_cache();
        search_limits.searching = 0;
        resize_hash_table(0);
    }
    std::unique_ptr<search_worker_t> worker;
};

// placeholder
#include "search.h"
search_state_t search_state;
search_limits_t search_limits;
void print_score_pv() {}
void start_search(position_t*, int, int, int, int, std::uint64_t, int, int, int) {}

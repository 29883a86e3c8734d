// placeholder
#include "eval.h"
const std::int32_t material_value[6] = {100, 300, 310, 500, 900, 0};
eval_entry_t* eval_cache = nullptr;
int evaluate(const position_t*) { return 0; }

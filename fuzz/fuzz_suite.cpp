// Lines of the perft suite file: the FEN field, then counts by depth. The first byte
// chooses the depth (0 to 2), the rest is the line as the reader hands it over.
#include <cstdlib>

#include "fuzz_support.h"
#include "hash.h"
#include "tools.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    resize_hash_table(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    // The reader takes at most 1023 characters at a time.
    const std::size_t length = size - 1 > 1023 ? 1023 : size - 1;
    char* line = copy_text(data + 1, length);

    int tests = 0, failed = 0;
    std::uint64_t total = 0;
    perft_counter_t counter{};
    run_suite_line(&counter, line, data[0] % 3, position, &tests, &failed, &total);
    fuzz_check(tests <= 1 && failed <= tests);
    if (tests) check_position(position);

    std::free(line);
    return 0;
}

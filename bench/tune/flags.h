// Command lines of the tuning tools: "--name value" and bare "--name" flags from a table,
// and the arguments that are no flag.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct flag_t {
    const char* name;
    bool takes_value;
    std::function<void(const char* value)> set; // a bare flag is handed null
};

// Calls `usage` (which does not return) on an unknown flag or a missing value.
inline std::vector<std::string> parse_flags(int argc, char** argv, const std::vector<flag_t>& flags, void (*usage)())
{
    std::vector<std::string> rest;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-') {
            rest.emplace_back(argv[i]);
            continue;
        }
        const flag_t* found = nullptr;
        for (const flag_t& flag : flags)
            if (!std::strcmp(argv[i], flag.name)) found = &flag;
        if (!found || (found->takes_value && i + 1 >= argc)) usage();
        found->set(found->takes_value ? argv[++i] : nullptr);
    }
    return rest;
}

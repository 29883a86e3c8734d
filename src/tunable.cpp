// Reads the tuning build's constants from the environment.
#include "tunable.h"

#ifdef QUORVIN_SEARCH_TUNING
#include <cstdlib>
#include <cstring>

int tunable_value(const char* name, int value)
{
    const char* text = std::getenv("QUORVIN_TUNE");
    const std::size_t length = std::strlen(name);
    for (const char* p = text; p && *p; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : nullptr) {
        if (std::strncmp(p, name, length) == 0 && p[length] == '=') return std::atoi(p + length + 1);
    }
    return value;
}
#endif

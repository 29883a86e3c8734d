// Reads the tuning build's constants from the environment.
#include "tunable.h"

#ifdef QUORVIN_SEARCH_TUNING
#include <algorithm>
#include <cstdlib>
#include <cstring>

// Walks the comma-separated entries of QUORVIN_TUNE and lets the first one for `name` decide,
// clamped to lowest..1000000.
int tunable_value(const char* name, int value, int lowest)
{
    const std::size_t length = std::strlen(name);
    for (const char* p = std::getenv("QUORVIN_TUNE"); p && *p; p = std::strchr(p, ',')) {
        if (*p == ',') p++;
        // The "=" test stops a name from matching a longer one that begins with it: "Foo" passes
        // over "Foobar=3".
        if (std::strncmp(p, name, length) != 0 || p[length] != '=') continue;
        char* end = nullptr;
        const long read = std::strtol(p + length + 1, &end, 10);
        if (end == p + length + 1 || (*end && *end != ',')) return value;
        return static_cast<int>(std::clamp<long>(read, lowest, 1000000));
    }
    return value;
}
#endif

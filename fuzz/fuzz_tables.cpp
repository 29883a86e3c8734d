// Syzygy table files from outside: the checks that stand between a damaged file and
// Fathom must say yes or no to any bytes, never read past them or loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "tbcheck.h"

namespace {

// Names of each kind the walk tells apart: pawnless and with pawns, one side's or both
// sides' pawns, WDL and DTZ.
const char* const NAMES[] = {"KQvKR.rtbw", "KQvKR.rtbz", "KPvK.rtbw", "KPvK.rtbz", "KPvKP.rtbw", "KRPvKP.rtbz", "KBvK.rtbw", "KNNvK.rtbz"};
constexpr std::uint8_t MAGIC[2][4] = {{0x71, 0xe8, 0x23, 0x5d}, {0xd7, 0x66, 0x0c, 0xa5}};

// Emptied after every input, and removed as the run ends.
char scratch[] = "/tmp/quorvin-fuzz-tables-XXXXXX";

std::string scratch_folder()
{
    if (!mkdtemp(scratch)) std::abort();
    std::atexit([] { rmdir(scratch); });
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = scratch_folder();
    if (size < 1) return 0;
    const char* name = NAMES[data[0] % (sizeof(NAMES) / sizeof(NAMES[0]))];
    tb_file_name_t table;
    fuzz_check(read_table_name(name, &table));
    // The magic the name asks for and a size the format allows, so that the walk runs;
    // the second byte's top bit leaves the size as it came.
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    const bool keep_size = size > 1 && (data[1] & 0x80);
    if (!keep_size) {
        if (bytes.size() < 4) bytes.resize(4);
        std::memcpy(bytes.data(), MAGIC[table.dtz ? 1 : 0], 4);
        bytes.resize((bytes.size() + 63) / 64 * 64 + 16);
    }
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    for (const bool checksum : {false, true}) {
        const std::string reason = check_table_file(path.c_str(), table, checksum);
        // Random bytes never carry the checksum of their content.
        fuzz_check(checksum ? !reason.empty() : true);
    }
    unlink(path.c_str());
    return 0;
}

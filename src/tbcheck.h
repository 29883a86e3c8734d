// Checks of Syzygy table files before Fathom may read them: what a file name says, the
// size and magic the format allows, a walk of the header that must end where the file
// does, and the checksum the generator appends to every file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// A table file's name, as "KQvKR.rtbw": the material of each side, white's first.
struct tb_file_name_t {
    std::string stem;  // "KQvKR"
    bool dtz;          // .rtbz; .rtbw otherwise
    int pieces;        // 5
    int counts[2][6];  // by colour and piece type (pawn .. king)
};

// False for a name that is no WDL or DTZ table of two kings and at most seven pieces.
bool read_table_name(const char* name, tb_file_name_t* table);

// Checks the file at `path` against its name: the size (16 bytes past a multiple of 64),
// the magic and the header walk, and with `checksum` the embedded checksum too (the
// generator's: CityHashCrc128 over the CityHashCrc256 of each 16 MB of the body). Empty
// when the file passes, else why it does not. A set `cancel` ends the check early, as a
// failure with the reason "cancelled".
std::string check_table_file(const char* path, const tb_file_name_t& table, bool checksum, const std::atomic<bool>* cancel = nullptr);

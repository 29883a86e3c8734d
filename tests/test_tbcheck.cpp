// The checks a Syzygy file passes before Fathom may read it: names, the size rule, the
// header walk and the embedded checksum, on the 3-4 piece set (QUORVIN_SYZYGY) and on
// damaged copies of its files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tbcheck.h"

namespace {

// Parses table file names, then checks the files behind them against the material and table kind
// their names give. The helper check chains the two steps: read_table_name fills a tb_file_name_t,
// and check_table_file answers with a complaint, or an empty string when the file passes. The name
// test needs no tables, while the other two skip themselves when tables_folder returns an empty
// string. Damage is done only to copies in a scratch folder, so the set itself stays as it was.
TEST(TableFiles, NamesGiveTheMaterialOrAreNoTable)
{
    tb_file_name_t t;
    ASSERT_TRUE(read_table_name("KRPvKP.rtbz", &t));
    EXPECT_EQ(t.stem, "KRPvKP");
    EXPECT_TRUE(t.dtz);
    // Kings count too: K, R and P against K and P make five. The counts go by side and then by
    // piece, with pawn at 0, rook at 3 and king at 5.
    EXPECT_EQ(t.pieces, 5);
    EXPECT_EQ(t.counts[0][3], 1); // white rook
    EXPECT_EQ(t.counts[0][0], 1); // white pawn
    EXPECT_EQ(t.counts[1][0], 1); // black pawn
    EXPECT_EQ(t.counts[1][5], 1); // black king
    // The same struct is used again, so a stale DTZ flag or a count left at five would show here.
    ASSERT_TRUE(read_table_name("KQvK.rtbw", &t));
    EXPECT_FALSE(t.dtz);
    EXPECT_EQ(t.pieces, 3);
    // Among the refused: a foreign suffix, bare kings, a king not written first, two kings or none
    // on a side, a second v, eight pieces (KQRBNPP and K), lower case, an unknown letter, an empty
    // side and text after the suffix.
    for (const char* name : {"KQvK.rtbm", "KvK.rtbw", "QKvK.rtbw", "KQKvK.rtbw", "KQvKvK.rtbw", "KQvQ.rtbw", "KQRBNPPvK.rtbw",
                             "kqvk.rtbw", "KQvKR.rtbw.part", "KXvK.rtbw", "vKQ.rtbw", "KQv.rtbw"})
        EXPECT_FALSE(read_table_name(name, &t)) << name;
}

std::string tables_folder()
{
    const char* folder = std::getenv("QUORVIN_SYZYGY");
    // The null test comes first because an unset variable gives a null pointer, which must not
    // reach is_directory.
    return folder && std::filesystem::is_directory(folder) ? folder : "";
}

std::string check(const std::string& path, bool checksum)
{
    tb_file_name_t t;
    // Only the last part of the path is parsed, so the name a copy is given decides which material
    // and kind its bytes are held to.
    if (!read_table_name(std::filesystem::path(path).filename().c_str(), &t)) return "no table name";
    return check_table_file(path.c_str(), t, checksum);
}

// The generator's checksum of every file of the set, recomputed: a single bit of the hash
// wrong and no file would pass.
TEST(TableFiles, EveryFileOfTheSetPassesInFull)
{
    const std::string folder = tables_folder();
    if (folder.empty()) GTEST_SKIP() << "QUORVIN_SYZYGY does not name a folder of Syzygy tables";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        tb_file_name_t t;
        if (!read_table_name(entry.path().filename().c_str(), &t)) continue;
        files++;
        EXPECT_EQ(check(entry.path(), true), "") << entry.path();
    }
    // Other files in the folder are passed over uncounted, so without this a folder holding no
    // tables would pass.
    EXPECT_GE(files, 2);
}

std::vector<char> bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over raw bytes, whitespace included. A file that cannot be
    // opened gives an empty vector, which the caller asserts against.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each damage a copy can suffer, with what the structure alone finds (empty: nothing, the
// checksum's part) and what the full check finds.
TEST(TableFiles, DamageOfEveryKindIsFoundAndSaid)
{
    const std::string folder = tables_folder();
    if (folder.empty()) GTEST_SKIP() << "QUORVIN_SYZYGY does not name a folder of Syzygy tables";
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string scratch = std::filesystem::temp_directory_path() / ("quorvin-tbcheck-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    struct damage_t {
        const char* source;
        const char* name; // as the copy is called
        void (*damage)(std::vector<char>*);
        const char* by_structure;
        const char* in_full;
    };
    // A size must leave 16 when divided by 64. Cutting 8 bytes leaves 8 and breaks that rule, but
    // cutting or adding 64 keeps the remainder, so the header walk has to notice. A 16-byte file
    // also meets the rule, then runs out of data.
    const damage_t cases[] = {
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[1] ^= 1; }, "its magic is wrong", "its magic is wrong"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[6] ^= 0x21; }, "does not hold the pieces", "does not hold the pieces"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[14] ^= 0x21; }, "does not describe a file of its size", "of its size"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[24] ^= 0x21; }, "its code names a symbol out of range", "out of range"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[45] ^= 0x21; }, "too many symbols", "too many symbols"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[10] ^= 0x21; }, "", "its checksum does not match"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { (*b)[b->size() / 2] ^= 0x40; }, "", "its checksum does not match"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { b->back() ^= 1; }, "", "its checksum does not match"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { b->resize(b->size() - 8); }, "not 16 bytes past a multiple of 64",
         "not 16 bytes past"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { b->resize(b->size() - 64); }, "of its size", "of its size"},
        {"KQvKR.rtbw", "KQvKR.rtbw", [](std::vector<char>* b) { b->insert(b->end() - 16, 64, '\0'); }, "of its size", "of its size"},
        {"KPvK.rtbz", "KPvK.rtbz", [](std::vector<char>* b) { b->resize(16); }, "runs past the end", "runs past the end"},
        {"KPvK.rtbz", "KPvK.rtbz", [](std::vector<char>* b) { b->clear(); }, "not 16 bytes past", "not 16 bytes past"},
        {"KQvK.rtbw", "KQvK.rtbz", [](std::vector<char>*) {}, "it is no DTZ table", "it is no DTZ table"},
        {"KQvK.rtbw", "KRvK.rtbw", [](std::vector<char>*) {}, "does not hold the pieces", "does not hold the pieces"},
        {"KPvKP.rtbz", "KPvKP.rtbz", [](std::vector<char>* b) { (*b)[9] ^= 0x21; }, "does not hold the pieces", "does not hold the pieces"},
        {"KPvKP.rtbz", "KPvKP.rtbz", [](std::vector<char>* b) { (*b)[5] ^= 0x21; }, "", "its checksum does not match"},
    };
    for (const damage_t& c : cases) {
        // Read afresh for each case, so that damage does not pile up.
        std::vector<char> bytes = bytes_of(folder + "/" + c.source);
        ASSERT_FALSE(bytes.empty()) << c.source;
        c.damage(&bytes);
        const std::string copy = scratch + "/" + c.name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the copy before check opens it.
        std::ofstream(copy, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string structure = check(copy, false), full = check(copy, true);
        // An empty expectation needs its own branch, since find of an empty string succeeds at 0
        // in any text and would accept every complaint.
        if (*c.by_structure)
            EXPECT_NE(structure.find(c.by_structure), std::string::npos) << c.source << " as " << c.name << ": " << structure;
        else
            EXPECT_EQ(structure, "") << c.source << " as " << c.name;
        EXPECT_NE(full.find(c.in_full), std::string::npos) << c.source << " as " << c.name << ": " << full;
    }
    // A valid name that no case writes, so parsing succeeds and the failure comes from opening the
    // file.
    EXPECT_NE(check(scratch + "/KBvK.rtbw", false).find("cannot be opened"), std::string::npos);
    std::filesystem::remove_all(scratch);
}

} // namespace

// Syzygy file checks. The header walk follows the layout Fathom's loader reads, offset by
// offset, and refuses whatever would lead it astray: pieces that are not the name's, an
// order past the pieces, a symbol tree with a loop or a leaf out of range, a code that
// decodes past the symbols, sizes that do not add up to the file. The body's content is
// the checksum's part.
#include "tbcheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __SSE4_2__
#include <nmmintrin.h>
#endif

namespace {

// Fathom's piece codes: pawn 1 .. king 6, black's with 8 added.
constexpr int TB_PAWN = 1, TB_KING = 6, TB_BLACK = 8;
// The first four bytes of a file, read low byte first: a WDL table starts 71 e8 23 5d, a DTZ table
// d7 66 0c a5.
constexpr std::uint32_t WDL_MAGIC = 0x5d23e871, DTZ_MAGIC = 0xa50c66d7;
// A symbol number has 12 bits and 0xfff marks a leaf, so a count must stay below 4096: the highest
// number is then 4094, never the mark.
constexpr int MAX_SYMBOLS = 4096;
// The piece length is part of the checksum: another value would give other results for bodies that
// span more than one piece.
constexpr std::uint64_t CHECKSUM_PIECE = std::uint64_t{1} << 24;

// Upper case only. 0 stands for any other letter, 'v' included, so the caller must deal with the
// separator first.
int type_of_letter(char c)
{
    switch (c) {
    case 'K': return 6;
    case 'Q': return 5;
    case 'R': return 4;
    case 'B': return 3;
    case 'N': return 2;
    case 'P': return 1;
    default: return 0;
    }
}

} // namespace

// Walks the stem letter by letter, counting pieces for the side before the 'v' (colour 0) and the
// side after it (colour 1). A false return may leave `*table` partly filled, so its content counts
// only on true.
bool read_table_name(const char* name, tb_file_name_t* table)
{
    const std::size_t length = std::strlen(name);
    // The shortest name let through is like "KQvK.rtbw", 9 characters; "KvK.rtbw" has 8. The upper
    // bound is only coarse: the limit of 7 pieces is tested at the end.
    if (length < 9 || length > 16) return false;
    const std::string suffix = name + length - 5;
    if (suffix != ".rtbw" && suffix != ".rtbz") return false;
    *table = {};
    table->stem.assign(name, length - 5);
    table->dtz = suffix == ".rtbz";
    int colour = 0;
    for (std::size_t i = 0; i < table->stem.size(); i++) {
        const char c = table->stem[i];
        if (c == 'v') {
            if (colour == 1 || i == 0) return false;
            colour = 1;
            continue;
        }
        const int type = type_of_letter(c);
        if (!type) return false;
        // Each side starts with its king and has no other.
        const bool side_start = i == 0 || table->stem[i - 1] == 'v';
        if ((type == TB_KING) != side_start) return false;
        table->counts[colour][type - 1]++;
        table->pieces++;
    }
    // "KQv" passes the loop, since the king rule needs a letter after the 'v' to act on; the test
    // of the last letter refuses it. The limit of 7 is what the arrays of read_encoding are sized
    // for.
    return colour == 1 && table->stem.back() != 'v' && table->pieces <= 7;
}

// ---------------------------------------------------------------------------------
// The header walk

namespace {

// The file read as far as the walk needs it.
struct file_view_t {
    // Borrowed: whoever opened the file closes it.
    int fd;
    std::uint64_t size;
    // A prefix of the file, from offset 0; it only grows, so an offset once granted by `have`
    // stays readable.
    std::vector<std::uint8_t> bytes;
    const char* failure = nullptr;

    // Whether bytes [0, end) can be read; reads more of the file when needed.
    bool have(std::uint64_t end)
    {
        // Tested before anything is allocated, so an absurd offset from a damaged header costs no
        // memory.
        if (end > size) {
            failure = "its header runs past the end of the file";
            return false;
        }
        if (end <= bytes.size()) return true;
        // Reads ahead to keep the calls few: the first request, for 5 bytes, takes 64 KiB, the
        // next one past that brings the total to 192 KiB, and so on up to the file's size.
        const std::uint64_t want = std::min<std::uint64_t>(size, std::max<std::uint64_t>(end, 2 * bytes.size() + 65536));
        const std::size_t old = bytes.size();
        bytes.resize(want);
        std::size_t done = old;
        while (done < want) {
            // A read may return less than asked, hence the loop. 0 means that the file has become
            // shorter than `size`, which counts as a failure.
            const ssize_t got = pread(fd, bytes.data() + done, want - done, static_cast<off_t>(done));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                failure = "it cannot be read";
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // The readers test no bounds: `have` must have granted the last byte they touch. They build
    // values low byte first, at any alignment.
    std::uint8_t u8(std::uint64_t at) const { return bytes[at]; }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    std::uint32_t u32(std::uint64_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
};

// What the loader derives from the name.
struct material_t {
    int num;            // pieces
    bool pawns_present;
    int pawns[2];       // the leading colour's pawns first
    bool kk_enc;        // the kings are the only pieces alone of their kind
    int codes[16];      // pieces by Fathom's code
};

// Turns the counts into the terms the encoding depends on. White's pieces, those before the 'v',
// get codes 1 to 6 and black's 9 to 14; the codes between stay at zero.
material_t material_of(const tb_file_name_t& t)
{
    material_t m{};
    for (int colour = 0; colour < 2; colour++)
        for (int type = 1; type <= 6; type++) m.codes[type | (colour ? TB_BLACK : 0)] = t.counts[colour][type - 1];
    m.num = t.pieces;
    m.pawns_present = m.codes[TB_PAWN] || m.codes[TB_PAWN | TB_BLACK];
    if (m.pawns_present) {
        m.pawns[0] = m.codes[TB_PAWN];
        m.pawns[1] = m.codes[TB_PAWN | TB_BLACK];
        // The colour with fewer pawns leads, provided it has any, and white leads on a tie: KPPvKP
        // gives {1, 2} and KvKP gives {1, 0}. pawns[0] is thus above zero whenever there are
        // pawns.
        if (m.pawns[1] && (!m.pawns[0] || m.pawns[0] > m.pawns[1])) std::swap(m.pawns[0], m.pawns[1]);
    } else {
        int alone = 0;
        for (int code = 0; code < 16; code++) alone += m.codes[code] == 1;
        // The kings always count, so 2 means that no other piece is alone of its kind: true for
        // KNNvK, false for KQvK, where three are.
        m.kk_enc = alone == 2;
    }
    return m;
}

// Placements of k like pieces on n squares.
std::uint64_t placements(std::uint64_t k, std::uint64_t n)
{
    // Divides once, after all the products, so that the division is exact: 2 pieces on 62 squares
    // give 62 * 61 / 2 = 1891. `k` must be at least 1, as 0 would give n.
    std::uint64_t f = n, l = 1;
    for (std::uint64_t i = 1; i < k; i++) {
        f *= n - i;
        l *= i + 1;
    }
    return f / l;
}

std::uint64_t choose(std::uint64_t n, int k)
{
    // With k 0 the loop is skipped and the result is 1, which is what a single leading pawn needs.
    // With k above n one factor is zero, and so is the result.
    std::uint64_t f = 1, l = 1;
    for (int i = 0; i < k; i++) {
        f *= n - static_cast<std::uint64_t>(i);
        l *= static_cast<std::uint64_t>(i) + 1;
    }
    return f / l;
}

// The leading pawns' placements when the first of them stands on file t (a-d), ranks 2
// to 7: the format ranks those squares from 47 down (file a, rank 2) to 1 (file d,
// rank 7), and the other k - 1 pawns take squares ranked below the first.
std::uint64_t leading_pawn_placements(int k, int t)
{
    std::uint64_t sum = 0;
    // For one pawn each term is 1 and the sum 6. For two on file a it is 47 + 45 + 43 + 41 + 39 +
    // 37 = 252, and on file d 11 + 9 + 7 + 5 + 3 + 1 = 36.
    for (int rank = 0; rank < 6; rank++) sum += choose(static_cast<std::uint64_t>(47 - 12 * t - 2 * rank), k - 1);
    return sum;
}

// One sub-table's encoding: its pieces in order and their groups; returns the number of
// positions it indexes, or 0 when the bytes cannot be the name's.
std::uint64_t read_encoding(const file_view_t& v, std::uint64_t at, const material_t& m, int shift, int t, bool more_pawns)
{
    int pieces[7], norm[7] = {};
    int seen[16] = {};
    for (int i = 0; i < m.num; i++) {
        // Each byte serves both sides to move, the low half at shift 0 and the high half at shift
        // 4. The pieces follow one order byte, or two when both colours have pawns.
        pieces[i] = (v.u8(at + 1 + (more_pawns ? 1 : 0) + static_cast<std::uint64_t>(i)) >> shift) & 0x0f;
        const int type = pieces[i] & 7;
        if (type < TB_PAWN || type > TB_KING) return 0;
        seen[pieces[i]]++;
    }
    // The pieces are the name's, in one orientation or the other.
    bool same = true, swapped = true;
    for (int code = 0; code < 16; code++) {
        same &= seen[code] == m.codes[code];
        // Flipping the bit of TB_BLACK exchanges the colours. Only the counts are compared; the
        // sequence of the pieces is the file's own choice.
        swapped &= seen[code] == m.codes[code ^ TB_BLACK];
    }
    if (!same && !swapped) return 0;
    const int order = (v.u8(at) >> shift) & 0x0f;
    // 0x0f lies past any group number, so without a second pawn group its branch below is never
    // taken.
    const int order2 = more_pawns ? (v.u8(at + 1) >> shift) & 0x0f : 0x0f;
    // The leading group is the leading colour's pawns, else the two kings when only they are alone
    // of their kind, else three pieces. `norm` holds each group's size at the index of its first
    // piece and zero elsewhere.
    int k = norm[0] = m.pawns_present ? m.pawns[0] : m.kk_enc ? 2 : 3;
    if (more_pawns) {
        norm[k] = m.pawns[1];
        k += norm[k];
    }
    // Past the leading groups, a run of equal neighbours forms a group. The steps are never zero,
    // because a run holds at least its first piece.
    for (int i = k; i < m.num; i += norm[i])
        for (int j = i; j < m.num && pieces[j] == pieces[i]; j++) norm[i]++;
    // Each group takes one step of the order, the leading ones at `order` and `order2`:
    // an order past the groups would leave a factor unset.
    int groups = 1 + (more_pawns ? 1 : 0);
    for (int i = k; i < m.num; i += norm[i]) groups++;
    if (order >= groups || (more_pawns && (order2 >= groups || order2 == order))) return 0;
    // `n` starts as the squares left by all the leading pieces, whichever step they take, so the
    // order does not change the product. KNNvK has the groups 2 and 2: 462 * 1891 = 873642
    // positions. KQvK is a single group of three: 31332.
    std::uint64_t n = 64 - static_cast<std::uint64_t>(k), f = 1;
    for (int i = 0; i < groups; i++) {
        if (i == order) {
            f *= m.pawns_present ? leading_pawn_placements(norm[0], t) : m.kk_enc ? 462 : 31332;
        } else if (i == order2) {
            // norm[norm[0]] is the size of the other colour's pawn group, which starts right
            // behind the leading pawns. Pawns have 48 squares, less those already taken; `n` and
            // `k` have allowed for this group from the start.
            f *= placements(static_cast<std::uint64_t>(norm[norm[0]]), 48 - static_cast<std::uint64_t>(norm[0]));
        } else {
            f *= placements(static_cast<std::uint64_t>(norm[k]), n);
            n -= static_cast<std::uint64_t>(norm[k]);
            k += norm[k];
        }
    }
    return f;
}

// The sizes one compressed sub-table's index, block sizes and blocks take.
struct pairs_sizes_t {
    // All in bytes, and all zero for a sub-table of one value, so that walk_header can add them
    // without a special case.
    std::uint64_t index, block_sizes, blocks;
};

// One sub-table's decoder header at `*at`, walked past; false with the reason set when it
// would lead the decoder astray.
bool read_pairs(file_view_t* v, std::uint64_t* at, std::uint64_t positions, bool dtz, pairs_sizes_t* sizes, std::uint8_t* flags)
{
    // `*at` moves only on success. Each field is read after `have` has granted it, since the
    // lengths of the later parts come from the earlier ones.
    const std::uint64_t p = *at;
    *sizes = {0, 0, 0};
    if (!v->have(p + 2)) return false;
    *flags = v->u8(p);
    if (v->u8(p) & 0x80) {
        // A sub-table of one value: for WDL a result, 0 (loss) to 4 (win).
        if (!dtz && v->u8(p + 1) > 4) return v->failure = "its header has a result out of range", false;
        *at = p + 2;
        return true;
    }
    if (!v->have(p + 12)) return false;
    const int block_bits = v->u8(p + 1), index_bits = v->u8(p + 2);
    // The table of block sizes may have more entries than there are blocks: the extra ones count
    // in `blocks`, while the data takes up `real_blocks` only.
    const std::uint64_t real_blocks = v->u32(p + 4), blocks = real_blocks + v->u8(p + 3);
    const int max_length = v->u8(p + 8), min_length = v->u8(p + 9);
    // Codes are read 32 bits at a time, blocks addressed in 32 bits.
    if (min_length < 1 || max_length < min_length || max_length > 32 || block_bits > 31 || index_bits < 1 || index_bits > 40)
        return v->failure = "its header is damaged", false;
    // One 16-bit entry for each code length, giving its first symbol. Lengths 3 to 10 make 8
    // entries, 16 bytes, with the symbol count right behind them.
    const int lengths = max_length - min_length + 1;
    if (!v->have(p + 12 + 2 * static_cast<std::uint64_t>(lengths))) return false;
    const std::uint64_t symbols = v->u16(p + 10 + 2 * static_cast<std::uint64_t>(lengths));
    if (symbols == 0 || symbols >= MAX_SYMBOLS) return v->failure = "its header has too many symbols", false;
    // Three bytes a symbol, so an odd count ends on an odd length and is followed by one byte of
    // padding, which the new `*at` includes.
    const std::uint64_t patterns = p + 12 + 2 * static_cast<std::uint64_t>(lengths);
    if (!v->have(patterns + 3 * symbols)) return false;

    // Every symbol is a leaf or a pair of earlier-resolved symbols: no loop, no symbol
    // out of range, no length past what the decoder's byte holds.
    std::vector<int> length(symbols, -1);
    // Depth first with a stack of its own rather than by recursion, so that a deep tree in a
    // damaged file cannot exhaust the thread's stack. In `length`, -1 means not resolved yet.
    std::vector<std::uint32_t> stack;
    for (std::uint32_t s = 0; s < symbols; s++) {
        if (length[s] >= 0) continue;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::uint32_t x = stack.back();
            const std::uint64_t w = patterns + 3 * std::uint64_t{x};
            // Two 12-bit numbers share three bytes: 34 12 05 hold left 0x234 and right 0x051.
            const std::uint32_t right = static_cast<std::uint32_t>(v->u8(w + 2) << 4 | v->u8(w + 1) >> 4);
            if (right == 0x0fff) {
                // A WDL leaf is a result, 0 (loss) to 4 (win).
                if (!dtz && v->u8(w) > 4) return v->failure = "its header has a result out of range", false;
                // Lengths are the number of values less one, so a leaf, one value, has 0 and a
                // pair of leaves 0 + 0 + 1 = 1.
                length[x] = 0;
                stack.pop_back();
                continue;
            }
            const std::uint32_t left = static_cast<std::uint32_t>((v->u8(w + 1) & 0x0f) << 8 | v->u8(w));
            // Must come before `length` is indexed with either number: 12 bits can name more
            // symbols than there are.
            if (left >= symbols || right >= symbols) return v->failure = "its symbol tree names a symbol out of range", false;
            if (length[left] >= 0 && length[right] >= 0) {
                length[x] = length[left] + length[right] + 1;
                if (length[x] > 255) return v->failure = "its symbol tree is damaged", false;
                stack.pop_back();
                continue;
            }
            // A symbol met again on its own path is a loop.
            if (stack.size() > symbols) return v->failure = "its symbol tree has a loop", false;
            // `x` stays on the stack and is looked at again once the child is resolved: first
            // left, then right, then its own length. The stack is thus a path down the tree, and
            // one longer than the number of symbols must repeat one.
            stack.push_back(length[left] < 0 ? left : right);
        }
    }

    // The canonical code: the decoder takes the first length whose base the code reaches,
    // and the symbol the code's rank there names must exist.
    std::vector<unsigned __int128> base(static_cast<std::size_t>(lengths));
    // The longest codes have the lowest values and start at 0; shorter ones lie above them.
    base[static_cast<std::size_t>(lengths - 1)] = 0;
    std::vector<std::uint64_t> wrapped(static_cast<std::size_t>(lengths));
    wrapped[static_cast<std::size_t>(lengths - 1)] = 0;
    // From the longest length to the shortest. With symbols 0 and 1 at length 2 and symbol 2 at
    // length 1, the entries are 2 and 0, and the base of length 1 is (0 + 2 - 0) / 2 = 1. A
    // damaged table may make the subtraction wrap; the range test further down judges the outcome.
    for (int i = lengths - 2; i >= 0; i--)
        wrapped[static_cast<std::size_t>(i)] = (wrapped[static_cast<std::size_t>(i + 1)] + v->u16(p + 10 + 2 * static_cast<std::uint64_t>(i)) -
                                                 v->u16(p + 12 + 2 * static_cast<std::uint64_t>(i))) / 2;
    for (int i = 0; i < lengths; i++) {
        // Moves the base to the top of 64 bits, so that codes of different lengths compare
        // directly. The length is 1 to 32 here, so the shift stays between 32 and 63.
        const int shift = 64 - (min_length + i);
        base[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(wrapped[static_cast<std::size_t>(i)] << shift);
    }
    // One past the highest 64-bit code, which is why these values need 128 bits.
    unsigned __int128 upper = static_cast<unsigned __int128>(1) << 64;
    for (int i = 0; i < lengths; i++) {
        const unsigned __int128 lower = base[static_cast<std::size_t>(i)];
        // A base not below the earlier ones is never the first one reached, so that length decodes
        // nothing and its entry needs no test.
        if (lower < upper) {
            const int shift = 64 - (min_length + i);
            // The highest rank a code of this length can have. In the example above, length 1
            // covers the upper half: rank 0, symbol 2. Length 2 covers the lower half: ranks 0 and
            // 1, symbols 0 and 1, all below 3.
            const unsigned __int128 last = (upper - 1 - lower) >> shift;
            if (v->u16(p + 10 + 2 * static_cast<std::uint64_t>(i)) + last >= symbols)
                return v->failure = "its code names a symbol out of range", false;
            upper = lower;
        }
    }

    // Rounded up, so that a last partial stretch has its entry: 31332 positions at 10 index bits
    // give 31 entries, 186 bytes.
    const std::uint64_t indices = (positions + (std::uint64_t{1} << index_bits) - 1) >> index_bits;
    if (indices >> 32) return v->failure = "its header is damaged", false;
    sizes->index = 6 * indices;
    sizes->block_sizes = 2 * blocks;
    // Cannot overflow: the count is below 2^32 and the shift at most 31.
    sizes->blocks = real_blocks << block_bits;
    *at = patterns + 3 * symbols + (symbols & 1);
    return true;
}

// Follows the file's order: the encodings of all sub-tables, all decoder headers, the DTZ maps,
// then the indices, block sizes and blocks, of which only the extent is added up. Returns an empty
// string when all fits. The size must be at least 16, or the last comparison would wrap.
std::string walk_header(file_view_t* v, const tb_file_name_t& name)
{
    const material_t m = material_of(name);
    if (!v->have(5)) return v->failure;
    if (v->u32(0) != (name.dtz ? DTZ_MAGIC : WDL_MAGIC)) return name.dtz ? "it is no DTZ table (its magic is wrong)" : "it is no WDL table (its magic is wrong)";
    const bool split = !name.dtz && (v->u8(4) & 1);
    // With pawns there is a sub-table for each file, a to d, of the first leading pawn.
    const int tables = m.pawns_present ? 4 : 1;
    const bool more_pawns = m.pawns_present && m.pawns[1] > 0;
    std::uint64_t at = 5;
    // Kept for the second pass: the decoder headers need the position counts but begin only after
    // the last encoding.
    std::uint64_t positions[4][2] = {};
    for (int t = 0; t < tables; t++) {
        if (!v->have(at + static_cast<std::uint64_t>(m.num) + 1 + (more_pawns ? 1 : 0))) return v->failure;
        for (int side = 0; side < (split ? 2 : 1); side++) {
            positions[t][side] = read_encoding(*v, at, m, 4 * side, t, more_pawns);
            if (!positions[t][side]) return "its header does not hold the pieces its name gives";
        }
        // Once for both sides, as they share the same bytes.
        at += static_cast<std::uint64_t>(m.num) + 1 + (more_pawns ? 1 : 0);
    }
    at += at & 1;
    pairs_sizes_t sizes[4][2] = {};
    std::uint8_t flags[4] = {};
    for (int t = 0; t < tables; t++)
        for (int side = 0; side < (split ? 2 : 1); side++) {
            std::uint8_t f = 0;
            if (!read_pairs(v, &at, positions[t][side], name.dtz, &sizes[t][side], &f)) return v->failure;
            // One side is enough: only the DTZ maps use the flags, and a DTZ table is never split.
            if (side == 0) flags[t] = f;
        }
    if (name.dtz) {
        // The maps from stored values to distances.
        for (int t = 0; t < tables; t++) {
            if (!(flags[t] & 2)) continue;
            if (flags[t] & 16) at += at & 1;
            for (int i = 0; i < 4; i++) {
                if (!v->have(at + (flags[t] & 16 ? 2 : 1))) return v->failure;
                // Each of the four lists starts with its count, in one byte or in two: 5 values
                // take 6 bytes or 12. The values are not looked at; a list that runs too far fails
                // at the next `have` or at the final size comparison.
                at += flags[t] & 16 ? 2 + 2 * std::uint64_t{v->u16(at)} : 1 + std::uint64_t{v->u8(at)};
            }
        }
        at += at & 1;
    }
    // Three separate loops, because the file holds the indices of all sub-tables first, then all
    // the block sizes, then all the blocks.
    for (int t = 0; t < tables; t++)
        for (int side = 0; side < (split ? 2 : 1); side++) at += sizes[t][side].index;
    for (int t = 0; t < tables; t++)
        for (int side = 0; side < (split ? 2 : 1); side++) at += sizes[t][side].block_sizes;
    for (int t = 0; t < tables; t++)
        for (int side = 0; side < (split ? 2 : 1); side++) {
            // Each sub-table's blocks start at a multiple of 64.
            at = (at + 63) & ~std::uint64_t{63};
            at += sizes[t][side].blocks;
        }
    // The blocks end where the checksum begins, at the last multiple of 64.
    if (((at + 63) & ~std::uint64_t{63}) != v->size - 16) return "its header does not describe a file of its size";
    // For example, blocks that end at 1000 round up to 1024 and need a file of 1040 bytes.
    return "";
}

} // namespace

// ---------------------------------------------------------------------------------
// CityHash, the generator's checksum (CityHash 1.0.3 with its CRC32C variants)

namespace {

// Part of the hash's definition, like the shifts and the order of the steps below: any change
// makes good files fail.
constexpr std::uint64_t K0 = 0xc3a5c85c97cb3127ULL;
constexpr std::uint64_t K1 = 0xb492b66fbe98f273ULL;
constexpr std::uint64_t K2 = 0x9ae16a3b2f90404fULL;
constexpr std::uint64_t K3 = 0xc949d7c7509e6557ULL;

struct pair64_t {
    std::uint64_t low, high;
};

// Copied with memcpy because the words may lie at any alignment.
std::uint64_t fetch64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint32_t fetch32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The case of 0 is apart because a shift by 64 is undefined.
constexpr std::uint64_t rotate(std::uint64_t v, int shift) { return shift == 0 ? v : (v >> shift) | (v << (64 - shift)); }
constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }

constexpr std::uint64_t hash_16(std::uint64_t u, std::uint64_t v)
{
    constexpr std::uint64_t mul = 0x9ddfea08eb382d69ULL;
    std::uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    std::uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    return b * mul;
}

// The two reads overlap to cover every length: 10 bytes are read as 0-7 and 2-9, 5 bytes as 0-3
// and 1-4. Up to three bytes are taken as first, middle and last, which may coincide.
std::uint64_t hash_0_to_16(const std::uint8_t* s, std::size_t len)
{
    if (len > 8) {
        const std::uint64_t a = fetch64(s), b = fetch64(s + len - 8);
        return hash_16(a, rotate(b + len, static_cast<int>(len))) ^ b;
    }
    if (len >= 4) {
        const std::uint64_t a = fetch32(s);
        return hash_16(len + (a << 3), fetch32(s + len - 4));
    }
    if (len > 0) {
        const std::uint32_t y = static_cast<std::uint32_t>(s[0]) + (static_cast<std::uint32_t>(s[len >> 1]) << 8);
        const std::uint32_t z = static_cast<std::uint32_t>(len) + (static_cast<std::uint32_t>(s[len - 1]) << 2);
        return shift_mix(y * K2 ^ z * K3) * K2;
    }
    return K2;
}

pair64_t weak_hash_32(std::uint64_t w, std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t a, std::uint64_t b)
{
    a += w;
    b = rotate(b + a + z, 21);
    const std::uint64_t c = a;
    a += x;
    a += y;
    b += rotate(a, 44);
    return {a + z, b + c};
}

pair64_t weak_hash_32(const std::uint8_t* s, std::uint64_t a, std::uint64_t b)
{
    return weak_hash_32(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a, b);
}

// Up to 16 bytes go through hash_0_to_16. Longer input mixes its last 16 bytes first, then goes on
// from the front in steps of 16 until the two meet or overlap: 40 bytes take two steps. With `len`
// 0 nothing is read, so a null `s` is fine.
pair64_t city_murmur(const std::uint8_t* s, std::size_t len, pair64_t seed)
{
    std::uint64_t a = seed.low, b = seed.high, c, d;
    if (len <= 16) {
        a = shift_mix(a * K1) * K1;
        c = b * K1 + hash_0_to_16(s, len);
        d = shift_mix(a + (len >= 8 ? fetch64(s) : c));
    } else {
        c = hash_16(fetch64(s + len - 8) + K1, a);
        d = hash_16(b + len, c + fetch64(s + len - 16));
        a += d;
        std::size_t left = len - 16;
        do {
            a ^= shift_mix(fetch64(s) * K1) * K1;
            a *= K1;
            b ^= a;
            c ^= shift_mix(fetch64(s + 8) * K1) * K1;
            c *= K1;
            d ^= c;
            s += 16;
            left = left > 16 ? left - 16 : 0;
        } while (left > 0);
    }
    a = hash_16(a, c);
    b = hash_16(d, b);
    return {a ^ b, hash_16(b, a)};
}

pair64_t city_hash128_seeded(const std::uint8_t* s, std::size_t len, pair64_t seed)
{
    if (len < 128) return city_murmur(s, len, seed);
    pair64_t v, w;
    std::uint64_t x = seed.low, y = seed.high, z = len * K1;
    v.low = rotate(y ^ K1, 49) * K1 + fetch64(s);
    v.high = rotate(v.low, 42) * K1 + fetch64(s + 8);
    w.low = rotate(y + z, 35) * K1 + x;
    w.high = rotate(x + fetch64(s + 88), 53) * K1;
    // Takes 64 bytes and moves `s` on. The statements depend on each other's new values, so their
    // order is fixed.
    const auto step = [&] {
        x = rotate(x + y + v.low + fetch64(s + 8), 37) * K1;
        y = rotate(y + v.high + fetch64(s + 48), 42) * K1;
        x ^= w.high;
        y += v.low + fetch64(s + 40);
        z = rotate(z + w.low, 33) * K1;
        v = weak_hash_32(s, v.high * K1, x + w.low);
        w = weak_hash_32(s + 32, z + w.high, y + fetch64(s + 16));
        std::swap(z, x);
        s += 64;
    };
    do {
        step();
        step();
        len -= 128;
    } while (len >= 128);
    x += rotate(v.low + z, 49) * K0;
    z += rotate(w.low, 37) * K0;
    // The last bytes, 32 at a time from the end.
    for (std::size_t tail = 0; tail < len;) {
        // May reach back before `s`: with 40 bytes left, the second turn starts 24 bytes earlier.
        // Those bytes exist, since at least 128 were hashed before.
        tail += 32;
        y = rotate(x + y, 42) * K0 + v.high;
        w.low += fetch64(s + len - tail + 16);
        x = x * K0 + w.low;
        z += w.high + fetch64(s + len - tail);
        w.high += v.low;
        v = weak_hash_32(s + len - tail, v.low + z, v.high);
    }
    x = hash_16(x, v.low);
    y = hash_16(y + z, w.low);
    return {hash_16(x + v.high, w.high) + y, hash_16(x + w.high, y + v.high)};
}

// The first 16 bytes become the seed and only the rest is hashed. For 8 to 15 bytes two
// overlapping words in the seed hold the whole input, so nothing is left to read.
pair64_t city_hash128(const std::uint8_t* s, std::size_t len)
{
    if (len >= 16) return city_hash128_seeded(s + 16, len - 16, {fetch64(s) ^ K3, fetch64(s + 8)});
    if (len >= 8) return city_hash128_seeded(nullptr, 0, {fetch64(s) ^ (len * K0), fetch64(s + len - 8) ^ K1});
    return city_hash128_seeded(s, len, {K0, K1});
}

// The CRC32C step of the SSE 4.2 instruction: eight bytes into the low 32 bits of `crc`.
std::uint64_t crc32c_64(std::uint64_t crc, std::uint64_t value)
{
#ifdef __SSE4_2__
    return _mm_crc32_u64(crc, value);
#else
    // Built at the first call; the initialisation of a local static is safe between threads.
    static const auto table = [] {
        struct {
            std::uint32_t entries[256];
        } t{};
        for (std::uint32_t i = 0; i < 256; i++) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0x82f63b78u : c >> 1;
            t.entries[i] = c;
        }
        return t;
    }();
    std::uint32_t c = static_cast<std::uint32_t>(crc);
    // Low byte first, as the instruction does, so that both branches give the same checksum.
    for (int i = 0; i < 8; i++) c = table.entries[(c ^ (value >> (8 * i))) & 0xff] ^ (c >> 8);
    return c;
#endif
}

// At least 240 bytes.
void crc256_long(const std::uint8_t* s, std::size_t len, std::uint32_t seed, std::uint64_t* result)
{
    std::uint64_t a = fetch64(s + 56) + K0;
    std::uint64_t b = fetch64(s + 96) + K0;
    // result[0] and result[1] are also working values, read again in the final mix, so `result`
    // must not overlap the input.
    std::uint64_t c = result[0] = hash_16(b, len);
    std::uint64_t d = result[1] = fetch64(s + 120) * K0 + len;
    std::uint64_t e = fetch64(s + 184) + seed;
    std::uint64_t f = seed, g = 0, h = 0, i = 0, j = 0;
    std::uint64_t t = c + d;
    // Takes 40 bytes as five words, each feeding one of five CRCs. `z` of 1 lowers each of these
    // odd rotations by one, 41 to 40 for instance.
    const auto chunk = [&](std::uint64_t multiplier, int z) {
        const std::uint64_t old_a = a;
        a = rotate(b, 41 ^ z) * multiplier + fetch64(s);
        b = rotate(c, 27 ^ z) * multiplier + fetch64(s + 8);
        c = rotate(d, 41 ^ z) * multiplier + fetch64(s + 16);
        d = rotate(e, 33 ^ z) * multiplier + fetch64(s + 24);
        e = rotate(t, 25 ^ z) * multiplier + fetch64(s + 32);
        t = old_a;
        f = crc32c_64(f, a);
        g = crc32c_64(g, b);
        h = crc32c_64(h, c);
        i = crc32c_64(i, d);
        j = crc32c_64(j, e);
        s += 40;
    };
    // At least 1 by the precondition; with 0 the countdown below would wrap. Each round is six
    // chunks of 40 bytes.
    std::size_t rounds = len / 240;
    len -= rounds * 240;
    do {
        for (int k = 0; k < 3; k++) {
            chunk(1, 1);
            chunk(K0, 0);
        }
    } while (--rounds > 0);
    while (len >= 40) {
        chunk(K0, 0);
        len -= 40;
    }
    if (len > 0) {
        // Steps back so that the last chunk ends with the input. Of 300 bytes, one round and one
        // chunk leave 20, and the final chunk rereads bytes 260 to 299.
        s = s + len - 40;
        chunk(K0, 0);
    }
    // The CRCs have 32 bits each, so a shifted one fills the upper half of another without loss.
    j += i << 32;
    a = hash_16(a, j);
    h += g << 32;
    b += h;
    c = hash_16(c, f) + i;
    d = hash_16(d, e + result[0]);
    j += e;
    i += hash_16(h, t);
    e = hash_16(a, d) + j;
    f = hash_16(b, c) + a;
    g = hash_16(j, i) + c;
    result[0] = e + f + g + h;
    a = shift_mix((a + g) * K0) * K0 + b;
    result[1] += a + result[0];
    a = shift_mix(a * K0) * K0 + c;
    result[2] = a + result[1];
    a = shift_mix((a + e) * K0) * K0;
    result[3] = a + result[2];
}

void city_hash_crc256(const std::uint8_t* data, std::size_t size, std::uint64_t out[4])
{
    if (size >= 240) {
        crc256_long(data, size, 0, out);
        return;
    }
    std::uint8_t padded[240] = {};
    if (size) std::memcpy(padded, data, size);
    // The seed carries the true size, so that an input and the same input with zeros added do not
    // look alike after the padding.
    crc256_long(padded, 240, ~static_cast<std::uint32_t>(size), out);
}

void city_hash_crc128(const std::uint8_t* data, std::size_t size, std::uint64_t out[2])
{
    // verify_checksum passes 32 bytes for each piece, so up to 28 pieces (896 bytes) take this way
    // and 29 (928 bytes) the other.
    if (size <= 900) {
        const pair64_t h = city_hash128(data, size);
        out[0] = h.low;
        out[1] = h.high;
        return;
    }
    std::uint64_t wide[4];
    city_hash_crc256(data, size, wide);
    out[0] = wide[2];
    out[1] = wide[3];
}

} // namespace

// ---------------------------------------------------------------------------------
// The whole check

namespace {

// Reads exactly `size` bytes at `offset`; false on an error or a short file.
bool read_exactly(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset)
{
    // pread may deliver less than asked, hence the loop; it leaves the descriptor's own position
    // alone.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The file's body read and hashed piece by piece, against the checksum after it.
std::string verify_checksum(int fd, std::uint64_t size, const std::atomic<bool>* cancel)
{
    // The last 16 bytes are the stored checksum; the rest is hashed in pieces, and the list of the
    // pieces' hashes is hashed again. Memory stays at one piece however large the file.
    const std::uint64_t body = size - 16;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(body, CHECKSUM_PIECE)));
    std::vector<std::uint64_t> pieces;
    for (std::uint64_t start = 0; start < body; start += CHECKSUM_PIECE) {
        // Looked at once a piece, so a cancel takes effect after at most 16 MiB more. The word
        // comes back like any failure reason, and the caller has to tell it apart.
        if (cancel && cancel->load(std::memory_order_relaxed)) return "cancelled";
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(CHECKSUM_PIECE, body - start));
        if (!read_exactly(fd, buffer.data(), length, start)) return "it cannot be read";
        pieces.resize(pieces.size() + 4);
        // The pointer is taken anew each time because the resize may have moved the list.
        city_hash_crc256(buffer.data(), length, &pieces[pieces.size() - 4]);
    }
    std::uint64_t computed[2], stored[2];
    city_hash_crc128(reinterpret_cast<const std::uint8_t*>(pieces.data()), pieces.size() * 8, computed);
    std::uint8_t tail[16];
    if (!read_exactly(fd, tail, 16, body)) return "it cannot be read";
    std::memcpy(stored, tail, 16);
    if (computed[0] != stored[0] || computed[1] != stored[1]) return "its checksum does not match its content";
    return "";
}

} // namespace

// Goes from the cheap tests to the costly one and returns the first reason found, empty when the
// file passes. `cancel` may be null and matters only to the checksum.
std::string check_table_file(const char* path, const tb_file_name_t& table, bool checksum, const std::atomic<bool>* cancel)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("it cannot be opened: ") + std::strerror(errno);
    struct stat status;
    std::string reason;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "it is not a file that can be read";
    } else if ((static_cast<std::uint64_t>(status.st_size) & 63) != 16) {
        reason = "its size is not 16 bytes past a multiple of 64 (cut short or padded)";
    } else {
        // The size test above also guarantees at least 16 bytes, which both the walk and the
        // checksum subtract.
        file_view_t view{fd, static_cast<std::uint64_t>(status.st_size), {}};
        reason = walk_header(&view, table);
        if (reason.empty() && checksum) reason = verify_checksum(fd, view.size, cancel);
    }
    // Reached on each path once the file is open, as neither the view nor the checksum closes it.
    close(fd);
    return reason;
}

// Split, run and merge of perft work units, and the checks that keep a total exact:
// every unit and done file names its split, and a done file repeats its unit line by line.
#include "perft_units.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "hash.h"
#include "movegen.h"
#include "playable.h"
#include "perft.h"

constexpr count128_t COUNT_MAX = ~count128_t{0};

std::string count_to_text(count128_t value)
{
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value);
    std::string text;
    while (n) text += digits[--n];
    return text;
}

bool text_to_count(const char* text, count128_t* value)
{
    if (!*text) return false;
    count128_t v = 0;
    for (const char* c = text; *c; c++) {
        if (*c < '0' || *c > '9') return false;
        const unsigned digit = static_cast<unsigned>(*c - '0');
        if (v > (COUNT_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

static std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') i++;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

static bool all_digits(const std::string& word, std::size_t max_length)
{
    return !word.empty() && word.size() <= max_length && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

static bool check_placement(const std::string& placement, std::string* reason)
{
    char why[96];
    if (check_fen_placement(placement.c_str(), why, sizeof(why))) return true;
    *reason = why;
    return false;
}

bool read_checked_fen(const char* text, position_t* position, std::string* reason)
{
    const std::vector<std::string> fields = split_words(text);
    if (fields.size() < 4 || fields.size() > 6) {
        *reason = "a FEN has four to six fields";
        return false;
    }
    if (!check_placement(fields[0], reason)) return false;
    if (fields[1] != "w" && fields[1] != "b") {
        *reason = "the side to move must be w or b";
        return false;
    }
    const std::string& rights = fields[2];
    bool rights_ok = rights == "-" || (!rights.empty() && rights.size() <= 4);
    for (std::size_t i = 0; rights_ok && rights != "-" && i < rights.size(); i++)
        rights_ok = std::strchr("KQkq", rights[i]) && rights.find(rights[i], i + 1) == std::string::npos;
    if (!rights_ok) {
        *reason = "castling rights must be - or letters of KQkq";
        return false;
    }
    const std::string& target = fields[3];
    const char target_rank = fields[1] == "w" ? '6' : '3';
    if (target != "-" && (target.size() != 2 || target[0] < 'a' || target[0] > 'h' || target[1] != target_rank)) {
        *reason = std::string("the en passant square must be - or a square of rank ") + target_rank;
        return false;
    }
    for (std::size_t i = 4; i < fields.size(); i++) {
        if (!all_digits(fields[i], 9)) {
            *reason = "the move clocks must be whole numbers";
            return false;
        }
    }
    // The reader takes single blanks between the fields.
    std::string joined = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3];
    joined += fields.size() > 4 ? " " + fields[4] : " 0";
    joined += fields.size() > 5 ? " " + fields[5] : " 1";
    parse_fen(position, joined.c_str());
    if (const char* why = unplayable_reason(position, joined.c_str())) {
        *reason = why;
        return false;
    }
    return true;
}

// ---- Files

static void report(const std::string& message) { std::fprintf(stderr, "quorvin-perft: %s\n", message.c_str()); }

static std::string system_error() { return std::strerror(errno); }

// The whole file; false when it cannot be read (errno says why).
static bool read_whole_file(const std::string& path, std::string* text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    // A device or a pipe could be read without end.
    struct stat info;
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
        std::fclose(file);
        errno = EINVAL;
        return false;
    }
    text->clear();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Lines without their newlines; `unterminated` tells whether the last one lacked it.
static std::vector<std::string> split_lines(const std::string& text, bool* unterminated)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    *unterminated = start < text.size();
    if (*unterminated) lines.push_back(text.substr(start));
    return lines;
}

static bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

static bool write_new_file(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = write_all(fd, text);
    return ::close(fd) == 0 && written;
}

static std::string unit_name(int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "unit-%04d.txt", index);
    return name;
}

static std::string join_path(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// FNV-1a: the split's mark, over its root, its numbers and every unit's lines.
struct fnv_t {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    void add(const std::string& text)
    {
        for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    }
};

static std::string hex64(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

static void add_split_numbers(fnv_t* mark, const std::string& fen, int depth, int ply, int units)
{
    mark->add(fen + "\n" + std::to_string(depth) + " " + std::to_string(ply) + " " + std::to_string(units) + "\n");
}

// The first line of a unit and of its done file.
struct unit_header_t {
    int index, units, positions, depth;
    std::string split;
};

static std::string header_text(const unit_header_t& h)
{
    return "quorvin-perft unit " + std::to_string(h.index) + " of " + std::to_string(h.units) + " positions " +
           std::to_string(h.positions) + " depth " + std::to_string(h.depth) + " split " + h.split;
}

static bool parse_header(const std::string& line, unit_header_t* h)
{
    const std::vector<std::string> w = split_words(line);
    if (w.size() != 11 || w[0] != "quorvin-perft" || w[1] != "unit" || w[3] != "of" || w[5] != "positions" || w[7] != "depth" ||
        w[9] != "split")
        return false;
    for (const int i : {2, 4, 6, 8})
        if (!all_digits(w[i], 9)) return false;
    h->index = std::atoi(w[2].c_str());
    h->units = std::atoi(w[4].c_str());
    h->positions = std::atoi(w[6].c_str());
    h->depth = std::atoi(w[8].c_str());
    h->split = w[10];
    return header_text(*h) == line && h->depth >= 1 && h->depth < MAX_PLY && h->index >= 1 && h->index <= h->units;
}

// A unit read and checked: its lines are "FEN multiplicity".
struct unit_t {
    std::string path;
    unit_header_t header;
    std::vector<std::string> lines;
    std::vector<std::string> fens;
    std::vector<std::uint64_t> multiplicities;
};

static bool fail_at(const std::string& path, std::size_t line, const std::string& what)
{
    report(path + " line " + std::to_string(line) + ": " + what);
    return false;
}

// A FEN of six fields and a number after it: the words of a unit line. The FEN is read
// into `scratch` when given.
static bool read_unit_line(const std::string& line, std::string* fen, std::uint64_t* multiplicity, position_t* scratch, std::string* reason)
{
    const std::vector<std::string> w = split_words(line);
    count128_t value = 0;
    if (w.size() != 7 || line != w[0] + " " + w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5] + " " + w[6]) {
        *reason = "not a FEN and a multiplicity";
        return false;
    }
    if (!text_to_count(w[6].c_str(), &value) || value == 0 || value > UINT64_MAX) {
        *reason = "the multiplicity is not a whole number from 1 to 2^64 - 1";
        return false;
    }
    *fen = line.substr(0, line.size() - w[6].size() - 1);
    if (scratch && !read_checked_fen(fen->c_str(), scratch, reason)) return false;
    *multiplicity = static_cast<std::uint64_t>(value);
    return true;
}

// The merge checks the positions by the split's mark instead of reading each FEN.
static bool read_unit(const std::string& path, unit_t* unit, bool check_fens)
{
    std::string text;
    if (!read_whole_file(path, &text)) {
        report(path + ": " + system_error());
        return false;
    }
    bool unterminated = false;
    std::vector<std::string> lines = split_lines(text, &unterminated);
    if (unterminated) return fail_at(path, lines.size(), "the last line is cut short");
    if (lines.empty() || !parse_header(lines[0], &unit->header)) return fail_at(path, 1, "not the header of a unit");
    if (lines.size() - 1 != static_cast<std::size_t>(unit->header.positions))
        return fail_at(path, lines.size(), "the unit holds " + std::to_string(lines.size() - 1) + " positions, its header " +
                                               std::to_string(unit->header.positions));
    unit->path = path;
    unit->lines.assign(lines.begin() + 1, lines.end());
    unit->fens.clear();
    unit->multiplicities.clear();
    const std::unique_ptr<position_t> scratch(check_fens ? new position_t : nullptr);
    for (std::size_t i = 0; i < unit->lines.size(); i++) {
        std::string fen, reason;
        std::uint64_t multiplicity = 0;
        if (!read_unit_line(unit->lines[i], &fen, &multiplicity, scratch.get(), &reason)) return fail_at(path, i + 2, reason);
        unit->fens.push_back(fen);
        unit->multiplicities.push_back(multiplicity);
    }
    return true;
}

// What a done file holds so far: the counts of its unit's first lines.
struct done_t {
    std::vector<count128_t> counts;
    std::size_t complete_bytes = 0;  // up to the end of the last whole line
    bool cut_short = false;          // a line without its newline follows
};

// Checks a done file's text against its unit; false (reported) when it belongs to another
// unit or split, or a line does not parse.
static bool read_done(const std::string& path, const std::string& text, const unit_t& unit, done_t* done)
{
    bool unterminated = false;
    const std::vector<std::string> lines = split_lines(text, &unterminated);
    done->counts.clear();
    done->cut_short = unterminated;
    done->complete_bytes = unterminated ? text.rfind('\n') + 1 : text.size();
    if (text.empty() || (lines.size() == 1 && unterminated)) {
        done->complete_bytes = 0;
        return true;
    }
    const std::size_t whole = lines.size() - (unterminated ? 1 : 0);
    unit_header_t header;
    if (!parse_header(lines[0], &header)) return fail_at(path, 1, "not the header of a done file");
    if (lines[0] != header_text(unit.header)) return fail_at(path, 1, "it belongs to another unit or split than " + unit.path);
    for (std::size_t i = 1; i < whole; i++) {
        if (i > unit.lines.size()) return fail_at(path, i + 1, "more lines than " + unit.path + " has positions");
        const std::string& line = lines[i];
        const std::string& expected = unit.lines[i - 1];
        const std::size_t blank = line.rfind(' ');
        count128_t count = 0;
        if (blank == std::string::npos || !text_to_count(line.c_str() + blank + 1, &count))
            return fail_at(path, i + 1, "does not parse as FEN, multiplicity and count");
        if (line.compare(0, blank, expected) != 0)
            return fail_at(path, i + 1, "not position " + std::to_string(i) + " of " + unit.path);
        done->counts.push_back(count);
    }
    return true;
}

static bool add_product(count128_t* total, std::uint64_t multiplicity, count128_t count)
{
    if (count && multiplicity > COUNT_MAX / count) return false;
    const count128_t product = count * multiplicity;
    if (*total > COUNT_MAX - product) return false;
    *total += product;
    return true;
}

// ---- Split

namespace {
struct split_positions_t {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> fens;
    std::vector<std::uint64_t> multiplicities;
    std::uint64_t paths = 0;
};
}  // namespace

// An en passant target counts only where some legal capture takes it; elsewhere the
// position is the same as without it.
static bool en_passant_capturable(position_t* p)
{
    if (!p->en_passant) return false;
    move_t list[MAX_MOVES];
    int count = 0;
    generate_captures(p, list, &count);
    for (int i = 0; i < count; i++)
        if (move_piece(list[i]) == PAWN && (square_bit(move_to(list[i])) & p->en_passant) && is_legal_move(p, list[i], 0)) return true;
    return false;
}

// Walks every line to the split ply; undo entries are indexed by the plies left, as
// perft does, which leaves entry 0 for the leaf's test.
static void collect_positions(position_t* p, int plies_left, split_positions_t* out)
{
    if (plies_left == 0) {
        const bitboard_t target = p->en_passant;
        if (!en_passant_capturable(p)) p->en_passant = 0;
        char fen[128];
        position_to_fen(p, fen);
        p->en_passant = target;
        out->paths++;
        const auto [at, added] = out->index.try_emplace(fen, out->fens.size());
        if (added) {
            out->fens.emplace_back(fen);
            out->multiplicities.push_back(1);
        } else {
            out->multiplicities[at->second]++;
        }
        return;
    }
    move_t list[MAX_MOVES];
    const int count = generate_perft_moves(p, list);
    for (int i = 0; i < count; i++) {
        perft_make_move(p, list[i], plies_left);
        if (!is_square_attacked(p, p->king_square[p->side ^ 1], p->side)) collect_positions(p, plies_left - 1, out);
        perft_unmake_move(p, list[i], plies_left);
    }
}

static bool prepare_folder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        report(folder + ": " + system_error());
        return false;
    }
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        report(folder + ": " + system_error());
        return false;
    }
    bool clean = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "manifest" || name.rfind("unit-", 0) == 0) clean = false;
    }
    ::closedir(listing);
    if (!clean) report(folder + " already holds a split (a manifest or unit files); give an empty folder");
    return clean;
}

int perft_split(const position_t* root, int depth, int ply, int units, const char* folder_text)
{
    const std::string folder = folder_text;
    if (!prepare_folder(folder)) return 1;
    auto walker = std::make_unique<position_t>();
    std::memcpy(walker.get(), root, sizeof(position_t));
    char root_fen[128];
    position_to_fen(root, root_fen);

    split_positions_t found;
    collect_positions(walker.get(), ply, &found);
    const std::size_t count = found.fens.size();

    // Work by a shallow count of each position (its moves two plies on), so that units
    // come out about equal; each unit takes a run of neighbouring lines, whose subtrees
    // share the most table entries.
    const int rest = depth - ply;
    std::vector<std::uint64_t> weights(count);
    std::uint64_t total_weight = 0;
    perft_counter_t counter{};
    for (std::size_t i = 0; i < count; i++) {
        parse_fen(walker.get(), found.fens[i].c_str());
        weights[i] = std::max<std::uint64_t>(1, perft(&counter, walker.get(), std::min(rest, 2), 0));
        total_weight += weights[i];
    }
    std::vector<std::string> bodies(static_cast<std::size_t>(units));
    std::vector<int> sizes(static_cast<std::size_t>(units), 0);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < count; i++) {
        const count128_t middle = before + weights[i] / 2;
        const std::size_t unit = std::min<std::size_t>(static_cast<std::size_t>(units) - 1,
                                                       static_cast<std::size_t>(middle * static_cast<unsigned>(units) / total_weight));
        before += weights[i];
        bodies[unit] += found.fens[i] + " " + std::to_string(found.multiplicities[i]) + "\n";
        sizes[unit]++;
    }

    fnv_t mark;
    add_split_numbers(&mark, root_fen, depth, ply, units);
    for (const std::string& body : bodies) mark.add(body);
    const std::string split = hex64(mark.hash);
    for (int u = 0; u < units; u++) {
        const unit_header_t header{u + 1, units, sizes[static_cast<std::size_t>(u)], rest, split};
        const std::string path = join_path(folder, unit_name(u + 1));
        if (!write_new_file(path, header_text(header) + "\n" + bodies[static_cast<std::size_t>(u)])) {
            report(path + ": " + system_error());
            return 1;
        }
    }
    // The manifest comes last: a folder with one holds a whole split.
    const std::string manifest = "quorvin-perft split\nfen " + std::string(root_fen) + "\ndepth " + std::to_string(depth) + "\nply " +
                                 std::to_string(ply) + "\nunits " + std::to_string(units) + "\npositions " + std::to_string(count) +
                                 "\npaths " + std::to_string(found.paths) + "\nsplit " + split + "\n";
    const std::string manifest_path = join_path(folder, "manifest");
    if (!write_new_file(manifest_path + ".new", manifest) || ::rename((manifest_path + ".new").c_str(), manifest_path.c_str()) != 0) {
        report(manifest_path + ": " + system_error());
        return 1;
    }
    std::printf("%zu positions at ply %d in %d units\n", count, ply, units);
    return 0;
}

// ---- Run

namespace {
// Closes the done file, which also lets go of its lock.
struct descriptor_t {
    int fd = -1;
    ~descriptor_t()
    {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

static bool read_descriptor(int fd, std::string* text)
{
    text->clear();
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof(buffer), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

int perft_run_unit(const char* unit_path, int (*prepare)())
{
    unit_t unit;
    if (!read_unit(unit_path, &unit, true)) return 1;
    const std::string done_path = unit.path + ".done";
    descriptor_t done_file;
    done_file.fd = ::open(done_path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (done_file.fd < 0) {
        report(done_path + ": " + system_error());
        return 1;
    }
    // Two runs of one unit would both append its lines.
    if (::flock(done_file.fd, LOCK_EX | LOCK_NB) != 0) {
        report(done_path + ": " + (errno == EWOULDBLOCK ? std::string("another run of this unit holds it") : system_error()));
        return 1;
    }
    std::string text;
    if (!read_descriptor(done_file.fd, &text)) {
        report(done_path + ": " + system_error());
        return 1;
    }
    done_t done;
    if (!read_done(done_path, text, unit, &done)) return 1;
    // A run killed in the middle of a write leaves part of a line: it is counted again.
    if (done.cut_short && ::ftruncate(done_file.fd, static_cast<off_t>(done.complete_bytes)) != 0) {
        report(done_path + ": " + system_error());
        return 1;
    }
    if (done.complete_bytes == 0 && !write_all(done_file.fd, header_text(unit.header) + "\n")) {
        report(done_path + ": " + system_error());
        return 1;
    }

    count128_t total = 0;
    for (std::size_t i = 0; i < done.counts.size(); i++) {
        if (!add_product(&total, unit.multiplicities[i], done.counts[i])) {
            report(done_path + ": the total passes 2^128");
            return 1;
        }
    }
    // The table and the threads only for a unit with positions left.
    if (done.counts.size() < unit.lines.size())
        if (const int status = prepare()) return status;
    auto position = std::make_unique<position_t>();
    static move_t moves[MAX_MOVES];
    static std::uint64_t counts[MAX_MOVES];
    perft_counter_t counter{};
    for (std::size_t i = done.counts.size(); i < unit.lines.size(); i++) {
        std::string reason;
        read_checked_fen(unit.fens[i].c_str(), position.get(), &reason);
        const int listed = parallel_divide(&counter, position.get(), unit.header.depth, moves, counts);
        count128_t count = 0;
        for (int m = 0; m < listed; m++) count += counts[m];
        if (!write_all(done_file.fd, unit.lines[i] + " " + count_to_text(count) + "\n")) {
            report(done_path + ": " + system_error());
            return 1;
        }
        if (!add_product(&total, unit.multiplicities[i], count)) {
            report(done_path + ": the total passes 2^128");
            return 1;
        }
    }
    std::printf("%zu positions counted, %zu were done before\n", unit.lines.size() - done.counts.size(), done.counts.size());
    std::printf("Nodes searched: %s\n", count_to_text(total).c_str());
    return 0;
}

// ---- Merge

namespace {
struct manifest_t {
    std::string fen;
    int depth = 0, ply = 0, units = 0;
    std::uint64_t positions = 0, paths = 0;
    std::string split;
};
}  // namespace

static bool read_manifest(const std::string& path, manifest_t* m)
{
    std::string text;
    if (!read_whole_file(path, &text)) {
        report(path + ": " + system_error() + " (not a folder made by quorvin-perft split?)");
        return false;
    }
    bool unterminated = false;
    const std::vector<std::string> lines = split_lines(text, &unterminated);
    const char* const keys[] = {"quorvin-perft split", "fen ", "depth ", "ply ", "units ", "positions ", "paths ", "split "};
    if (lines.size() != 8 || unterminated) return fail_at(path, std::min<std::size_t>(lines.size(), 8), "a manifest has eight lines");
    std::string values[8];
    for (int i = 0; i < 8; i++) {
        const std::size_t length = std::strlen(keys[i]);
        if (lines[static_cast<std::size_t>(i)].compare(0, length, keys[i]) != 0)
            return fail_at(path, static_cast<std::size_t>(i) + 1, std::string("expected \"") + keys[i] + "...\"");
        values[i] = lines[static_cast<std::size_t>(i)].substr(length);
    }
    for (int i = 2; i <= 6; i++)
        if (!all_digits(values[i], i >= 5 ? 19 : 9)) return fail_at(path, static_cast<std::size_t>(i) + 1, "not a whole number");
    m->fen = values[1];
    m->depth = std::atoi(values[2].c_str());
    m->ply = std::atoi(values[3].c_str());
    m->units = std::atoi(values[4].c_str());
    m->positions = std::strtoull(values[5].c_str(), nullptr, 10);
    m->paths = std::strtoull(values[6].c_str(), nullptr, 10);
    m->split = values[7];
    if (m->units < 1 || m->depth <= m->ply || m->depth >= MAX_PLY) return fail_at(path, 3, "depth, ply or units out of range");
    return true;
}

// A done file in the folder that no unit of the manifest owns.
static bool find_foreign_done_files(const std::string& folder, int units)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        report(folder + ": " + system_error());
        return false;
    }
    std::string foreign;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".done") != 0) continue;
        bool owned = false;
        int index = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "unit-%d.txt.don%c", &index, &tail) == 2 && index >= 1 && index <= units)
            owned = name == unit_name(index) + ".done";
        if (!owned && (foreign.empty() || name < foreign)) foreign = name;
    }
    ::closedir(listing);
    if (!foreign.empty()) {
        report(join_path(folder, foreign) + ": a done file that is no unit's of this split (" + std::to_string(units) + " units)");
        return false;
    }
    return true;
}

int perft_merge(const char* folder_text)
{
    const std::string folder = folder_text;
    manifest_t manifest;
    if (!read_manifest(join_path(folder, "manifest"), &manifest)) return 1;
    if (!find_foreign_done_files(folder, manifest.units)) return 1;

    fnv_t mark;
    add_split_numbers(&mark, manifest.fen, manifest.depth, manifest.ply, manifest.units);
    std::uint64_t positions = 0, paths = 0;
    count128_t total = 0;
    std::vector<std::string> incomplete;
    for (int u = 1; u <= manifest.units; u++) {
        unit_t unit;
        const std::string unit_path = join_path(folder, unit_name(u));
        if (!read_unit(unit_path, &unit, false)) return 1;
        const unit_header_t expected{u, manifest.units, unit.header.positions, manifest.depth - manifest.ply, manifest.split};
        if (header_text(expected) != header_text(unit.header)) {
            fail_at(unit_path, 1, "the header does not match the manifest");
            return 1;
        }
        std::string body;
        for (std::size_t i = 0; i < unit.lines.size(); i++) {
            body += unit.lines[i] + "\n";
            paths += unit.multiplicities[i];
        }
        mark.add(body);
        positions += unit.lines.size();

        const std::string done_path = unit_path + ".done";
        std::string text;
        if (!read_whole_file(done_path, &text)) {
            if (errno != ENOENT) {
                report(done_path + ": " + system_error());
                return 1;
            }
            incomplete.push_back(unit_name(u) + ": missing");
            continue;
        }
        done_t done;
        if (!read_done(done_path, text, unit, &done)) return 1;
        // A done file without its header is a run cut off at its start, even for a unit
        // with no positions.
        if (done.complete_bytes == 0 || done.counts.size() < unit.lines.size()) {
            incomplete.push_back(unit_name(u) + ": partial, " + std::to_string(done.counts.size()) + " of " +
                                 std::to_string(unit.lines.size()) + " positions");
            continue;
        }
        if (done.cut_short) {
            fail_at(done_path, unit.lines.size() + 2, "more lines than " + unit_path + " has positions");
            return 1;
        }
        for (std::size_t i = 0; i < done.counts.size(); i++) {
            if (!add_product(&total, unit.multiplicities[i], done.counts[i])) {
                report(done_path + ": the total passes 2^128");
                return 1;
            }
        }
    }
    if (hex64(mark.hash) != manifest.split || positions != manifest.positions || paths != manifest.paths) {
        report(folder + ": the unit files are not the ones the manifest was written with");
        return 1;
    }
    if (!incomplete.empty()) {
        for (const std::string& line : incomplete) std::printf("%s\n", line.c_str());
        std::printf("%zu of %d units are not complete\n", incomplete.size(), manifest.units);
        return 1;
    }
    std::printf("%llu positions at ply %d in %d units\n", static_cast<unsigned long long>(positions), manifest.ply, manifest.units);
    std::printf("Nodes searched: %s\n", count_to_text(total).c_str());
    return 0;
}

// Split, run and merge of perft work units, and the checks that keep a total exact:
// every unit and done file names its split, and a done file repeats its unit line by line.
#include "perft_units.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "perft_progress.h"
#include "playable.h"
#include "perft.h"
#include "threads.h"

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

// The names in a folder, without "." and "..".
static bool list_folder(const std::string& folder, std::vector<std::string>* names)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        report(folder + ": " + system_error());
        return false;
    }
    names->clear();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(listing);
    return true;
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
    std::vector<std::string> names;
    if (!list_folder(folder, &names)) return false;
    for (const std::string& name : names) {
        if (name == "manifest" || name.rfind("unit-", 0) == 0) {
            report(folder + " already holds a split (a manifest or unit files); give an empty folder");
            return false;
        }
    }
    return true;
}

// The split's measure of a position's work: its moves two plies on (fewer when fewer
// are left), at least 1.
static std::uint64_t position_weight(position_t* position, int rest)
{
    perft_counter_t counter{};
    return std::max<std::uint64_t>(1, perft(&counter, position, std::min(rest, 2), 0));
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
    for (std::size_t i = 0; i < count; i++) {
        parse_fen(walker.get(), found.fens[i].c_str());
        weights[i] = position_weight(walker.get(), rest);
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

// ---- Time records

// What the runs of a unit took, in a file beside its done file: the unit's header, then
// "started S updated U threads N wall W core C". Rewritten whole, so that a status read
// while the unit runs sees the old record or the new one.
namespace {
struct time_record_t {
    double started = 0, updated = 0;  // seconds since 1970 by the running machine's clock
    int threads = 0;                  // of the latest run
    double wall = 0, core = 0;        // seconds, summed over the unit's runs
};
}  // namespace

static std::string time_path(const std::string& unit_path) { return unit_path + ".time"; }

static double seconds_since_1970()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A number of seconds as the record writes it: digits with a point or without.
static bool read_seconds(const std::string& word, double* seconds)
{
    const std::size_t point = word.find('.');
    if (!all_digits(word.substr(0, point), 19) || (point != std::string::npos && !all_digits(word.substr(point + 1), 9))) return false;
    *seconds = std::strtod(word.c_str(), nullptr);
    return true;
}

// False when there is none or it is not this unit's: its time is then not known.
static bool read_time_record(const std::string& path, const unit_header_t& header, time_record_t* record)
{
    std::string text;
    if (!read_whole_file(path, &text)) return false;
    bool unterminated = false;
    const std::vector<std::string> lines = split_lines(text, &unterminated);
    if (unterminated || lines.size() != 2 || lines[0] != header_text(header)) return false;
    const std::vector<std::string> w = split_words(lines[1]);
    if (w.size() != 10 || w[0] != "started" || w[2] != "updated" || w[4] != "threads" || w[6] != "wall" || w[8] != "core") return false;
    time_record_t read;
    if (!read_seconds(w[1], &read.started) || !read_seconds(w[3], &read.updated) || !all_digits(w[5], 3) || !read_seconds(w[7], &read.wall) ||
        !read_seconds(w[9], &read.core))
        return false;
    read.threads = std::atoi(w[5].c_str());
    *record = read;
    return true;
}

static bool write_time_record(const std::string& path, const unit_header_t& header, const time_record_t& record)
{
    char line[192];
    std::snprintf(line, sizeof(line), "started %.3f updated %.3f threads %d wall %.3f core %.3f\n", record.started, record.updated,
                  record.threads, record.wall, record.core);
    const std::string fresh = path + ".new";
    return write_new_file(fresh, header_text(header) + "\n" + line) && ::rename(fresh.c_str(), path.c_str()) == 0;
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

// What the units of one run share: the table and threads, set up once for the first
// unit with positions left and kept to the end, and the progress line.
struct run_t {
    int (*prepare)();
    bool prepared = false;
    int prepare_status = 0;  // not 0: the set-up failed and the run ends
    progress_line_t* line = nullptr;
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

// The time record is rewritten at most this often while a unit runs, and at its end.
constexpr double TIME_RECORD_EVERY_S = 1.0;

// Counts one unit; false when it failed (reported). `label` names it on the progress line.
static bool run_unit(const char* unit_path, const std::string& label, run_t* run)
{
    unit_t unit;
    if (!read_unit(unit_path, &unit, true)) return false;
    const std::string done_path = unit.path + ".done";
    descriptor_t done_file;
    done_file.fd = ::open(done_path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (done_file.fd < 0) {
        report(done_path + ": " + system_error());
        return false;
    }
    // Two runs of one unit would both append its lines.
    if (::flock(done_file.fd, LOCK_EX | LOCK_NB) != 0) {
        report(done_path + ": " + (errno == EWOULDBLOCK ? std::string("another run of this unit holds it") : system_error()));
        return false;
    }
    std::string text;
    if (!read_descriptor(done_file.fd, &text)) {
        report(done_path + ": " + system_error());
        return false;
    }
    done_t done;
    if (!read_done(done_path, text, unit, &done)) return false;
    // A run killed in the middle of a write leaves part of a line: it is counted again.
    if (done.cut_short && ::ftruncate(done_file.fd, static_cast<off_t>(done.complete_bytes)) != 0) {
        report(done_path + ": " + system_error());
        return false;
    }
    if (done.complete_bytes == 0 && !write_all(done_file.fd, header_text(unit.header) + "\n")) {
        report(done_path + ": " + system_error());
        return false;
    }

    count128_t total = 0;
    for (std::size_t i = 0; i < done.counts.size(); i++) {
        if (!add_product(&total, unit.multiplicities[i], done.counts[i])) {
            report(done_path + ": the total passes 2^128");
            return false;
        }
    }
    const std::size_t first = done.counts.size();
    // The table and the threads only for a unit with positions left.
    if (first < unit.lines.size() && !run->prepared) {
        run->prepared = true;
        if ((run->prepare_status = run->prepare()) != 0) return false;
    }
    auto position = std::make_unique<position_t>();
    std::vector<std::uint64_t> weights;
    if (run->line && first < unit.lines.size()) {
        std::uint64_t left = 0;
        for (std::size_t i = first; i < unit.lines.size(); i++) {
            std::string reason;
            read_checked_fen(unit.fens[i].c_str(), position.get(), &reason);
            weights.push_back(position_weight(position.get(), unit.header.depth));
            left += weights.back();
        }
        progress_unit_begin(run->line, label, unit.lines.size(), first, left);
    }
    const std::string timing_path = time_path(unit.path);
    time_record_t timing;
    if (first < unit.lines.size() && !read_time_record(timing_path, unit.header, &timing)) timing = {};
    if (!timing.started) timing.started = seconds_since_1970();
    const time_record_t before = timing;
    const int threads = helper_thread_count() + 1;
    const auto start = std::chrono::steady_clock::now();
    auto written = start;
    std::string timing_error;
    auto update_timing = [&](std::chrono::steady_clock::time_point now) {
        const double seconds = std::chrono::duration<double>(now - start).count();
        timing.updated = seconds_since_1970();
        timing.threads = threads;
        timing.wall = before.wall + seconds;
        timing.core = before.core + seconds * threads;
        if (!write_time_record(timing_path, unit.header, timing) && timing_error.empty()) timing_error = system_error();
        written = now;
    };

    static move_t moves[MAX_MOVES];
    static std::uint64_t counts[MAX_MOVES];
    perft_counter_t counter{};
    for (std::size_t i = first; i < unit.lines.size(); i++) {
        std::string reason;
        read_checked_fen(unit.fens[i].c_str(), position.get(), &reason);
        progress_position_begin(run->line, weights.empty() ? 0 : weights[i - first]);
        const int listed = parallel_divide(&counter, position.get(), unit.header.depth, moves, counts, run->line ? &run->line->divide : nullptr);
        count128_t count = 0;
        for (int m = 0; m < listed; m++) count += counts[m];
        if (!write_all(done_file.fd, unit.lines[i] + " " + count_to_text(count) + "\n")) {
            progress_unit_end(run->line);
            report(done_path + ": " + system_error());
            return false;
        }
        progress_position_end(run->line, static_cast<std::uint64_t>(count));
        if (!add_product(&total, unit.multiplicities[i], count)) {
            progress_unit_end(run->line);
            report(done_path + ": the total passes 2^128");
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (i + 1 == unit.lines.size() || std::chrono::duration<double>(now - written).count() >= TIME_RECORD_EVERY_S) update_timing(now);
    }
    progress_unit_end(run->line);
    // The counts are whole without it; only status misses the time.
    if (!timing_error.empty()) report(timing_path + ": the time this run took could not be written: " + timing_error);
    std::printf("%zu positions counted, %zu were done before\n", unit.lines.size() - first, first);
    std::printf("Nodes searched: %s\n", count_to_text(total).c_str());
    std::fflush(stdout);
    return true;
}

int perft_run_units(int count, char* const* unit_paths, int (*prepare)())
{
    progress_line_t line;
    run_t run;
    run.prepare = prepare;
    run.line = progress_start(&line) ? &line : nullptr;
    bool failed = false;
    for (int u = 0; u < count && run.prepare_status == 0; u++) {
        // Several units: each one's lines after its name.
        if (count > 1) {
            std::printf("%s\n", unit_paths[u]);
            std::fflush(stdout);
        }
        const char* name = std::strrchr(unit_paths[u], '/');
        std::string label = name ? name + 1 : unit_paths[u];
        if (count > 1) label += " (" + std::to_string(u + 1) + " of " + std::to_string(count) + ")";
        if (!run_unit(unit_paths[u], label, &run)) failed = true;
    }
    progress_stop(run.line);
    if (run.prepare_status != 0) return run.prepare_status;
    return failed ? 1 : 0;
}

// ---- Manifest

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
    std::vector<std::string> names;
    if (!list_folder(folder, &names)) return false;
    std::string foreign;
    for (const std::string& name : names) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".done") != 0) continue;
        bool owned = false;
        int index = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "unit-%d.txt.don%c", &index, &tail) == 2 && index >= 1 && index <= units)
            owned = name == unit_name(index) + ".done";
        if (!owned && (foreign.empty() || name < foreign)) foreign = name;
    }
    if (!foreign.empty()) {
        report(join_path(folder, foreign) + ": a done file that is no unit's of this split (" + std::to_string(units) + " units)");
        return false;
    }
    return true;
}

// ---- Merge and status

namespace {
// One unit as its files stand.
struct unit_survey_t {
    std::size_t positions = 0, counted = 0;
    bool has_done = false;  // its done file exists
    bool complete = false;
    std::uint64_t weight = 0, weight_counted = 0;  // by the split's measure, when weighed
    bool timed = false;
    time_record_t timing;
};

struct survey_t {
    manifest_t manifest;
    std::vector<unit_survey_t> units;
    std::uint64_t positions = 0;
    count128_t leaves = 0;  // over every counted line
};
}  // namespace

// Reads a split's manifest, units and done files and checks them as the merge needs;
// false (reported) when they do not fit together. `weigh` measures each position's work.
static bool survey_split(const std::string& folder, bool weigh, survey_t* survey)
{
    manifest_t& manifest = survey->manifest;
    if (!read_manifest(join_path(folder, "manifest"), &manifest)) return false;
    if (!find_foreign_done_files(folder, manifest.units)) return false;

    fnv_t mark;
    add_split_numbers(&mark, manifest.fen, manifest.depth, manifest.ply, manifest.units);
    std::uint64_t paths = 0;
    const std::unique_ptr<position_t> scratch(weigh ? new position_t : nullptr);
    std::vector<std::uint64_t> weights;
    for (int u = 1; u <= manifest.units; u++) {
        unit_t unit;
        const std::string unit_path = join_path(folder, unit_name(u));
        if (!read_unit(unit_path, &unit, false)) return false;
        const unit_header_t expected{u, manifest.units, unit.header.positions, manifest.depth - manifest.ply, manifest.split};
        if (header_text(expected) != header_text(unit.header)) return fail_at(unit_path, 1, "the header does not match the manifest");
        std::string body;
        for (std::size_t i = 0; i < unit.lines.size(); i++) {
            body += unit.lines[i] + "\n";
            paths += unit.multiplicities[i];
        }
        mark.add(body);
        survey->positions += unit.lines.size();
        unit_survey_t& state = survey->units.emplace_back();
        state.positions = unit.lines.size();
        weights.clear();
        for (std::size_t i = 0; weigh && i < unit.lines.size(); i++) {
            // A FEN that does not read fails the mark below.
            std::string reason;
            weights.push_back(read_checked_fen(unit.fens[i].c_str(), scratch.get(), &reason) ? position_weight(scratch.get(), unit.header.depth) : 1);
            state.weight += weights.back();
        }

        const std::string done_path = unit_path + ".done";
        std::string text;
        if (!read_whole_file(done_path, &text)) {
            if (errno == ENOENT) continue;
            report(done_path + ": " + system_error());
            return false;
        }
        done_t done;
        if (!read_done(done_path, text, unit, &done)) return false;
        state.has_done = true;
        state.counted = done.counts.size();
        // A done file without its header is a run cut off at its start, even for a unit
        // with no positions.
        state.complete = done.complete_bytes > 0 && done.counts.size() == unit.lines.size();
        if (state.complete && done.cut_short)
            return fail_at(done_path, unit.lines.size() + 2, "more lines than " + unit_path + " has positions");
        for (std::size_t i = 0; i < done.counts.size(); i++) {
            if (!add_product(&survey->leaves, unit.multiplicities[i], done.counts[i])) {
                report(done_path + ": the total passes 2^128");
                return false;
            }
            if (weigh) state.weight_counted += weights[i];
        }
        state.timed = read_time_record(time_path(unit_path), unit.header, &state.timing);
    }
    if (hex64(mark.hash) != manifest.split || survey->positions != manifest.positions || paths != manifest.paths) {
        report(folder + ": the unit files are not the ones the manifest was written with");
        return false;
    }
    return true;
}

// The merge's answer for a split whose every unit is complete.
static void print_total(const survey_t& survey)
{
    std::printf("%llu positions at ply %d in %d units\n", static_cast<unsigned long long>(survey.positions), survey.manifest.ply,
                survey.manifest.units);
    std::printf("Nodes searched: %s\n", count_to_text(survey.leaves).c_str());
}

int perft_merge(const char* folder)
{
    survey_t survey;
    if (!survey_split(folder, false, &survey)) return 1;
    int incomplete = 0;
    for (std::size_t u = 0; u < survey.units.size(); u++) {
        const unit_survey_t& state = survey.units[u];
        if (state.complete) continue;
        incomplete++;
        const std::string name = unit_name(static_cast<int>(u) + 1);
        if (state.has_done)
            std::printf("%s: partial, %zu of %zu positions\n", name.c_str(), state.counted, state.positions);
        else
            std::printf("%s: missing\n", name.c_str());
    }
    if (incomplete) {
        std::printf("%d of %d units are not complete\n", incomplete, survey.manifest.units);
        return 1;
    }
    print_total(survey);
    return 0;
}

// Seconds for a script, and hours and minutes for a person once there are enough of them.
static std::string seconds_text(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f s", seconds);
    return seconds >= 60 ? text + std::string(" (") + duration_text(seconds) + ")" : text;
}

int perft_status(const char* folder)
{
    survey_t survey;
    if (!survey_split(folder, true, &survey)) return 1;
    const manifest_t& m = survey.manifest;
    int done = 0, partial = 0, untimed_done = 0;
    std::uint64_t counted = 0, weight = 0, weight_counted = 0, weight_timed = 0;
    double core_done = 0, core_timed = 0;
    double first_start = 0, last_update = 0;
    for (const unit_survey_t& state : survey.units) {
        done += state.complete;
        partial += !state.complete && state.counted > 0;
        counted += state.counted;
        weight += state.weight;
        weight_counted += state.weight_counted;
        if (state.complete && !state.timed) untimed_done++;
        if (!state.timed) continue;
        if (state.complete) core_done += state.timing.core;
        core_timed += state.timing.core;
        weight_timed += state.weight_counted;
        if (!first_start || state.timing.started < first_start) first_start = state.timing.started;
        last_update = std::max(last_update, state.timing.updated);
    }
    std::printf("fen: %s\ndepth: %d\nply: %d\n", m.fen.c_str(), m.depth, m.ply);
    std::printf("units done: %d of %d\nunits partial: %d\nunits not started: %d\n", done, m.units, partial, m.units - done - partial);
    std::printf("positions counted: %llu of %llu\n", static_cast<unsigned long long>(counted), static_cast<unsigned long long>(survey.positions));
    std::printf("leaves so far: %s\n", count_to_text(survey.leaves).c_str());
    std::printf("core time of done units: %s", seconds_text(core_done).c_str());
    if (untimed_done) std::printf(", %d of them without a time record", untimed_done);
    std::printf("\n");
    if (done == m.units) {
        print_total(survey);
        return 0;
    }
    // Work by the split's measure, at the core seconds per unit of work the timed runs took.
    if (weight_timed == 0 || core_timed <= 0) {
        std::printf("core time left: not known yet (no run has recorded its time)\n");
        return 0;
    }
    const double core_left = static_cast<double>(weight - weight_counted) * core_timed / static_cast<double>(weight_timed);
    std::printf("core time left: %s at the rate so far\n", seconds_text(core_left).c_str());
    // The cores the runs kept busy on average since the first of them started.
    const double span = last_update - first_start;
    if (span > 0) {
        const double cores = core_timed / span;
        std::printf("wall time left: %s at %.1f cores, the average since the first run started\n", seconds_text(core_left / cores).c_str(), cores);
    }
    return 0;
}

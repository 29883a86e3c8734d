// Syzygy tables through Fathom. Debian's libfathom maps a table on its first probe and
// was built without its lock, so every call into it holds tb_lock: two threads meeting a
// table for the first time would otherwise both map it.
//
// Fathom trusts its files: a damaged one crashes it. So it never sees the user's folders.
// A thread of the engine's own checks every file (tbcheck.h) and Fathom is handed a
// private folder of links to the files that passed, renewed between searches as more
// pass: a file left out cannot be opened, so it is never probed.
#include "tablebase.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "movegen.h"
#include "tbcheck.h"

#include <tbprobe.h>

static std::mutex tb_lock;
static bool tables_loaded = false;

bool tb_loaded() { return tables_loaded; }

// Tables of up to this many pieces are read in full for their checksum before use: the
// whole 5-piece set is under a gigabyte. Larger ones only when asked.
constexpr int CHECKSUM_PIECES = 5;

// One table file of the folders: the first copy of its name, then any later ones.
struct table_file_t {
    tb_file_name_t table;
    std::string name;               // "KQvKR.rtbw"
    std::vector<std::string> paths; // in the folders' order
    std::uint64_t size;             // of the first copy
};

// What the checking thread hands over, under its lock.
struct check_results_t {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> passed; // file and the copy that passed
    std::vector<std::string> messages;
    int left_out = 0;
    bool done = false;
};

struct tables_load_t {
    std::string path;            // as the host gave it
    bool full_check = false;
    std::vector<table_file_t> files;
    std::string folder;          // the private one Fathom reads, or empty
    std::size_t linked = 0;      // passed files linked into it
    bool structure_only = false; // some passed without their checksum
    bool told_done = false;
    check_results_t* results = nullptr;
    std::thread checker;
    std::atomic<bool> cancel{false};

    // As the process ends: the check stops and the private folder goes.
    ~tables_load_t();
};
static tables_load_t load;

// Fathom prints "munmap: Success" for every table it releases: standard error is shut
// while it runs (only ever between searches, on the calling thread).
static void fathom_init(const char* folder)
{
    std::fflush(stderr);
    const int saved = dup(2), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, 2);
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        tb_init(folder);
    }
    if (saved >= 0 && null >= 0) dup2(saved, 2);
    if (saved >= 0) close(saved);
    if (null >= 0) close(null);
}

static void check_tables(std::vector<table_file_t> files, bool full_check, check_results_t* results, std::atomic<bool>* cancel)
{
    // The search has the cores first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::vector<int> order(files.size());
    for (std::size_t i = 0; i < files.size(); i++) order[i] = static_cast<int>(i);
    // The small tables first: they are the most probed and the quickest checked.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return std::make_pair(files[a].table.pieces, files[a].size) < std::make_pair(files[b].table.pieces, files[b].size);
    });
    for (const int i : order) {
        const table_file_t& file = files[static_cast<std::size_t>(i)];
        const bool checksum = full_check || file.table.pieces <= CHECKSUM_PIECES;
        for (const std::string& path : file.paths) {
            if (cancel->load(std::memory_order_relaxed)) return;
            const std::string reason = check_table_file(path.c_str(), file.table, checksum, cancel);
            if (cancel->load(std::memory_order_relaxed)) return;
            std::lock_guard<std::mutex> guard(results->lock);
            if (reason.empty()) {
                results->passed.emplace_back(i, path);
                break;
            }
            results->messages.push_back("SyzygyPath: left out " + path + ": " + reason);
            results->left_out++;
        }
    }
    std::lock_guard<std::mutex> guard(results->lock);
    results->done = true;
}

static void stop_checking()
{
    if (load.checker.joinable()) {
        load.cancel = true;
        load.checker.join();
    }
    load.cancel = false;
    delete load.results;
    load.results = nullptr;
}

// The private folders are "quorvin-tables-PID-XXXXXX" in the temporary folder: a process
// killed before it could remove its own leaves one behind, which the next load removes.
static const char* const PRIVATE_FOLDER_PREFIX = "quorvin-tables-";

// Removes what a folder holds only when it is all links, then the folder.
static void remove_folder_of_links(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> links;
    bool only_links = true;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat status;
        if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            links.emplace_back(entry->d_name);
        else
            only_links = false;
    }
    if (only_links)
        for (const std::string& link : links) unlinkat(dirfd(dir), link.c_str(), 0);
    closedir(dir);
    if (only_links) rmdir(folder.c_str());
}

static void remove_folders_of_ended_processes(const std::string& base)
{
    DIR* dir = opendir(base.c_str());
    if (!dir) return;
    const std::size_t prefix = std::strlen(PRIVATE_FOLDER_PREFIX);
    std::vector<std::string> ended;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, PRIVATE_FOLDER_PREFIX, prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name + prefix, &end, 10);
        if (end == entry->d_name + prefix || *end != '-' || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ended.push_back(base + "/" + entry->d_name);
    }
    closedir(dir);
    for (const std::string& folder : ended) remove_folder_of_links(folder);
}

static void remove_private_folder()
{
    if (load.folder.empty()) return;
    remove_folder_of_links(load.folder);
    load.folder.clear();
}

// Fathom keeps no table from now on, and nothing is checked or linked. Fathom releases
// its tables through tb_init with no folder: its tb_free leaves it unable to load again.
static void forget_tables()
{
    stop_checking();
    const bool had_tables = tables_loaded;
    tables_loaded = false;
    if (had_tables) fathom_init("");
    remove_private_folder();
    load.files.clear();
    load.linked = 0;
    load.structure_only = false;
    load.told_done = false;
    load.path.clear();
}

void tb_unload() { forget_tables(); }

tables_load_t::~tables_load_t()
{
    stop_checking();
    remove_private_folder();
}

// The table files in the folders of `path`, by name: an ending found twice is checked
// in the first folder first, as Fathom would take that one.
struct listing_t {
    std::vector<table_file_t> files;
    int folders_missing = 0;
    std::string first_missing;
};

static listing_t list_tables(const std::string& path)
{
    listing_t listing;
    std::map<std::string, std::size_t> index;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        char* resolved = realpath(folder.c_str(), nullptr);
        DIR* dir = resolved ? opendir(resolved) : nullptr;
        if (!dir) {
            if (listing.folders_missing++ == 0) listing.first_missing = folder;
            std::free(resolved);
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            tb_file_name_t table;
            if (!read_table_name(entry->d_name, &table)) continue;
            const std::string file_path = std::string(resolved) + "/" + entry->d_name;
            const auto [at, added] = index.try_emplace(entry->d_name, listing.files.size());
            if (added) {
                struct stat status;
                const std::uint64_t size = stat(file_path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
                listing.files.push_back({table, entry->d_name, {}, size});
            }
            listing.files[at->second].paths.push_back(file_path);
        }
        closedir(dir);
        std::free(resolved);
    }
    return listing;
}

// "N WDL and M DTZ tables, up to P pieces" of the files given by index.
template <typename F> static std::string describe(F counted)
{
    std::set<std::string> wdl, dtz;
    int largest = 0;
    for (std::size_t i = 0; i < load.files.size(); i++) {
        if (!counted(i)) continue;
        const table_file_t& file = load.files[i];
        (file.table.dtz ? dtz : wdl).insert(file.table.stem);
        if (!file.table.dtz) largest = std::max(largest, file.table.pieces);
    }
    char text[96];
    std::snprintf(text, sizeof(text), "%zu WDL and %zu DTZ tables, up to %d pieces", wdl.size(), dtz.size(), largest);
    return text;
}

static std::vector<bool> passed_files()
{
    std::vector<bool> passed(load.files.size(), false);
    if (load.results) {
        std::lock_guard<std::mutex> guard(load.results->lock);
        for (const auto& [i, path] : load.results->passed) passed[static_cast<std::size_t>(i)] = true;
    }
    return passed;
}

// What the finished check left in use.
static std::string state_of_check()
{
    const std::vector<bool> passed = passed_files();
    std::string text = "checked, in use: " + describe([&](std::size_t i) { return passed[i]; });
    int left_out = 0;
    {
        std::lock_guard<std::mutex> guard(load.results->lock);
        left_out = load.results->left_out;
    }
    if (left_out) text += "; " + std::to_string(left_out) + (left_out == 1 ? " file" : " files") + " left out";
    if (load.structure_only) text += "; tables of more than 5 pieces by their structure only (SyzygyFullCheck reads them whole)";
    return text;
}

void tb_load(const char* path, bool full_check, std::string* message)
{
    const bool none = *path == '\0' || std::strcmp(path, "<empty>") == 0;
    // The same folders again keep what was loaded and checked.
    if (!none && !load.files.empty() && load.path == path && load.full_check == full_check) {
        *message = "SyzygyPath: unchanged; " + (load.told_done ? state_of_check() : "found " + describe([](std::size_t) { return true; }) + ", being checked");
        return;
    }
    forget_tables();
    if (none) {
        *message = "SyzygyPath: no tables";
        return;
    }
    listing_t listing = list_tables(path);
    if (listing.files.empty()) {
        char text[320];
        if (listing.folders_missing > 0)
            std::snprintf(text, sizeof(text), "SyzygyPath: no tables; folder '%.200s' does not exist", listing.first_missing.c_str());
        else
            std::snprintf(text, sizeof(text), "SyzygyPath: no tables found in '%.200s'", path);
        *message = text;
        return;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    remove_folders_of_ended_processes(base);
    std::string folder = base + "/" + PRIVATE_FOLDER_PREFIX + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(folder.data())) {
        *message = "SyzygyPath: tables not used: no private folder for them can be made (" + std::string(std::strerror(errno)) + ")";
        return;
    }
    load.folder = folder;
    load.files = std::move(listing.files);
    load.path = path;
    load.full_check = full_check;
    load.results = new check_results_t;
    try {
        load.checker = std::thread(check_tables, load.files, full_check, load.results, &load.cancel);
    } catch (const std::system_error&) {
        // No thread to be had: checked here and now.
        check_tables(load.files, full_check, load.results, &load.cancel);
    }
    *message = "SyzygyPath: found " + describe([](std::size_t) { return true; }) + "; checking them before use";
}

bool tb_refresh(void (*say)(const char*))
{
    if (!load.results) return true;
    std::vector<std::pair<int, std::string>> fresh;
    std::vector<std::string> messages;
    bool done;
    {
        std::lock_guard<std::mutex> guard(load.results->lock);
        fresh.assign(load.results->passed.begin() + static_cast<std::ptrdiff_t>(load.linked), load.results->passed.end());
        messages.swap(load.results->messages);
        done = load.results->done;
    }
    for (const auto& [i, path] : fresh) {
        const table_file_t& file = load.files[static_cast<std::size_t>(i)];
        if (file.table.pieces > CHECKSUM_PIECES && !load.full_check) load.structure_only = true;
        const std::string link = load.folder + "/" + file.name;
        if (symlink(path.c_str(), link.c_str()) != 0) messages.push_back("SyzygyPath: left out " + path + ": " + std::strerror(errno));
    }
    load.linked += fresh.size();
    if (!fresh.empty()) {
        fathom_init(load.folder.c_str());
        tables_loaded = TB_LARGEST > 0;
    }
    for (const std::string& text : messages) say(text.c_str());
    if (done && !load.told_done) {
        load.told_done = true;
        if (load.checker.joinable()) load.checker.join();
        say(("SyzygyPath: " + state_of_check()).c_str());
    }
    return done;
}


// ---------------------------------------------------------------------------------
// Probes

struct tb_position_t {
    std::uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
    unsigned ep;
    bool white_to_move;
};

static tb_position_t tb_position_of(const position_t* p)
{
    const bitboard_t* w = &p->pieces[piece_index(WHITE, PAWN)];
    const bitboard_t* b = &p->pieces[piece_index(BLACK, PAWN)];
    return {p->occupied[WHITE],
            p->occupied[BLACK],
            w[KING] | b[KING],
            w[QUEEN] | b[QUEEN],
            w[ROOK] | b[ROOK],
            w[BISHOP] | b[BISHOP],
            w[KNIGHT] | b[KNIGHT],
            w[PAWN] | b[PAWN],
            p->en_passant ? static_cast<unsigned>(forward_scan(p->en_passant)) : 0u,
            p->side == WHITE};
}

// The value of a table's result for the side to move, `ply` from the root.
static int score_of_wdl(const tb_search_t* tb, unsigned wdl, int ply)
{
    switch (wdl) {
    case TB_WIN: return TB_WIN_SCORE - ply;
    case TB_CURSED_WIN: return tb->rule50 ? TB_CURSED_SCORE : TB_WIN_SCORE - ply;
    case TB_BLESSED_LOSS: return tb->rule50 ? -TB_CURSED_SCORE : -TB_WIN_SCORE + ply;
    case TB_LOSS: return -TB_WIN_SCORE + ply;
    default: return 0;
    }
}

bool tb_probe_after_slow(const tb_search_t* tb, const position_t* position, move_t m, int depth, int ply, int* score)
{
    // The tables know nothing of castling, and assume a fresh fifty-move count.
    if (move_captured(m) == NO_PIECE && move_piece(m) != PAWN) return false;
    if (depth < tb->probe_depth || position->castling != 0) return false;
    const tb_position_t t = tb_position_of(position);
    unsigned wdl;
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        wdl = tb_probe_wdl_impl(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, t.ep, t.white_to_move);
    }
    if (wdl == TB_RESULT_FAILED) return false;
    *score = -score_of_wdl(tb, wdl, ply);
    return true;
}

// The tables would read a position no game reaches wrongly, or trip over it: one king a
// side, no pawn on a back rank, and the side that just moved not left in check.
static bool position_is_probeable(const position_t* p)
{
    if (popcount(p->pieces[piece_index(WHITE, KING)]) != 1 || popcount(p->pieces[piece_index(BLACK, KING)]) != 1) return false;
    const bitboard_t back_ranks = 0xff000000000000ffULL;
    if ((p->pieces[piece_index(WHITE, PAWN)] | p->pieces[piece_index(BLACK, PAWN)]) & back_ranks) return false;
    // A FEN may name any en passant square; the tables take one only behind a pawn that
    // has just made its double step.
    if (p->en_passant) {
        const int square = forward_scan(p->en_passant);
        const int rank = p->side == WHITE ? 5 : 2, pawn = p->side == WHITE ? square - 8 : square + 8;
        if (square / 8 != rank || (p->occupied_all & p->en_passant) || !(p->pieces[piece_index(p->side ^ 1, PAWN)] & square_bit(pawn)))
            return false;
    }
    return !is_square_attacked(p, p->king_square[p->side ^ 1], p->side);
}

static int promotion_of(unsigned promotes)
{
    switch (promotes) {
    case TB_PROMOTES_QUEEN: return QUEEN;
    case TB_PROMOTES_ROOK: return ROOK;
    case TB_PROMOTES_BISHOP: return BISHOP;
    case TB_PROMOTES_KNIGHT: return KNIGHT;
    default: return NO_PIECE;
    }
}

static TbRootMoves root_moves;
static unsigned root_results[TB_MAX_MOVES];

static bool same_move(unsigned from, unsigned to, unsigned promotes, move_t m)
{
    return static_cast<int>(from) == move_from(m) && static_cast<int>(to) == move_to(m) && promotion_of(promotes) == move_promotion(m);
}

// Among the moves ranked `best`, only those of the longest distance to zeroing keep it.
static void refine_loss(const tb_position_t& t, unsigned rule50, const move_t* legal, int* ranks, int count, int best)
{
    unsigned result;
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        result = tb_probe_root_impl(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, rule50, t.ep,
                                    t.white_to_move, root_results);
    }
    if (result == TB_RESULT_FAILED || result == TB_RESULT_CHECKMATE || result == TB_RESULT_STALEMATE) return;
    unsigned dtz[MAX_MOVES];
    unsigned longest = 0;
    for (int i = 0; i < count; i++) {
        dtz[i] = 0;
        if (ranks[i] != best) continue;
        for (int k = 0; k < TB_MAX_MOVES && root_results[k] != TB_RESULT_FAILED; k++) {
            const unsigned r = root_results[k];
            if (same_move(TB_GET_FROM(r), TB_GET_TO(r), TB_GET_PROMOTES(r), legal[i])) {
                dtz[i] = TB_GET_DTZ(r);
                break;
            }
        }
        longest = std::max(longest, dtz[i]);
    }
    for (int i = 0; i < count; i++)
        if (ranks[i] == best && dtz[i] < longest) ranks[i] = best - 1;
}

bool tb_prepare_search(tb_search_t* tb, position_t* position, move_t* moves, std::int32_t* count)
{
    tb->root = {TB_RESULT_NONE, 0};
    const int pieces = popcount(position->occupied_all);
    const int limit = tables_loaded ? std::min(tb->probe_limit, static_cast<int>(TB_LARGEST)) : 0;
    const bool probeable = limit > 0 && position_is_probeable(position);
    tb->probe_pieces = probeable ? limit : 0;
    if (!probeable || pieces > limit || position->castling != 0) return false;

    // The moves the search may play: the host's, or every legal one.
    move_t legal[MAX_MOVES];
    const int legal_count = *count > 0 ? *count : generate_legal_moves(position, legal);
    if (legal_count == 0) return false;
    if (*count > 0) std::copy(moves, moves + *count, legal);

    const tb_position_t t = tb_position_of(position);
    const unsigned rule50 = static_cast<unsigned>(std::clamp(tb->halfmove_clock, 0, 1000));
    // Fathom ranks alike every win the clock still allows unless told that the game has
    // repeated; then the nearest zeroing ranks first. Asked that way always: the search
    // alone finds no way through the long endings (KBN v K took 50 moves, the clock at
    // 99 plies, with all such wins alike), and a mate it finds ranks first anyway.
    const bool repeated = true;
    {
        std::lock_guard<std::mutex> guard(tb_lock);
        int ok = tb_probe_root_dtz(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, rule50, 0, t.ep,
                                   t.white_to_move, repeated, tb->rule50, &root_moves);
        // Without the distance tables the win/draw/loss ones still rank the moves.
        if (!ok)
            ok = tb_probe_root_wdl(t.white, t.black, t.kings, t.queens, t.rooks, t.bishops, t.knights, t.pawns, rule50, 0, t.ep,
                                   t.white_to_move, tb->rule50, &root_moves);
        if (!ok) return false;
    }

    // Each of our moves with its rank; a move the tables did not list is not ranked.
    int ranks[MAX_MOVES];
    int best = INT32_MIN;
    for (int i = 0; i < legal_count; i++) {
        ranks[i] = INT32_MIN;
        const move_t m = legal[i];
        for (unsigned k = 0; k < root_moves.size; k++) {
            const TbMove tm = root_moves.moves[k].move;
            if (same_move(TB_MOVE_FROM(tm), TB_MOVE_TO(tm), TB_MOVE_PROMOTES(tm), m)) {
                ranks[i] = root_moves.moves[k].tbRank;
                break;
            }
        }
        if (ranks[i] == INT32_MIN) return false;
        best = std::max(best, ranks[i]);
    }
    // Fathom ranks every sure loss alike; the side that loses holds out longest by
    // distance to zeroing.
    const int bound = tb->rule50 ? 900 : 1;
    if (best <= -bound) refine_loss(t, rule50, legal, ranks, legal_count, best);
    int kept = 0;
    for (int i = 0; i < legal_count; i++)
        if (ranks[i] == best) moves[kept++] = legal[i];
    *count = kept;

    // Fathom's ranks: a win within the rule from 900 up (from 1 without the rule), a loss
    // from -900 down, a cursed win or blessed loss between.
    tb->root.result = best >= bound ? TB_RESULT_WIN : best <= -bound ? TB_RESULT_LOSS : TB_RESULT_DRAW;
    tb->root.ranked_moves = static_cast<int>(root_moves.size);
    return true;
}

int tb_root_display_score(const tb_search_t* tb, int score)
{
    if (tb->root.result == TB_RESULT_NONE || is_mate_score(score)) return score;
    switch (tb->root.result) {
    case TB_RESULT_WIN: return TB_WIN_SCORE;
    case TB_RESULT_LOSS: return -TB_WIN_SCORE;
    default: return 0;
    }
}

// quorvin-uci's own loop, whole conversations through its input reader. The input is
// decoded into commands drawn from the UCI grammar (options, positions with legal games,
// go with every field, perft, stop, ponderhit, line ends CR, LF or CR LF, lines too long
// for the reader) or taken as raw text lines; the script is given to uci_loop as its
// standard input, a file, so that the searches read it as they run.
//
// Bounded: Hash at most 16 MB, Threads at most 4, every go capped by nodes (a trailing
// "0" first takes the value of a field left without one), go perft at depth 3, no log
// file, no "d" but the harness's own. Checks once the conversation has ended: one readyok
// per isready; before every go the harness asks "d", and each go's answer, in order, must
// fit the position shown: a legal bestmove (and ponder move), or "0000" only without a
// legal move, one of the searchmoves when it names legal ones; a go perft the true count,
// "perft stopped", or its refusal.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "movegen.h"
#include "uci_standard.h"

static std::FILE* replies = nullptr;
static int script_fd = -1;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    replies = stdout_to_scratch_file();
    char script_path[] = "/tmp/quorvin-fuzz-uci-script-XXXXXX";
    script_fd = mkstemp(script_path);
    if (script_fd < 0) std::abort();
    unlink(script_path);
    return 0;
}

// The decoder's view of the input bytes.
struct bytes_t {
    const std::uint8_t* data;
    std::size_t size, at;
    bool done() const { return at >= size; }
    unsigned next() { return at < size ? data[at++] : 0; }
    unsigned below(unsigned n) { return next() % n; }
};

static const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
    "K7/2k5/8/1q6/8/8/7P/8 w - - 0 1",
    "qr5k/6P1/8/8/8/pp6/PP6/K7 b - - 0 1",
    "8/P7/8/8/8/8/p7/K6k w - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/8/8/3kK3/8/8/8/8 b - - 0 1",
    "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",
    "4k3/8/8/8/8/8/8/4RK2 w - - 0 1",
    "3Pk3/8/8/8/8/8/8/4K3 w - - 0 1",
    "8/8/8/8/8/8/8/8 w - - 0 1",
};

// Moves are made at `ply`, so that a walk keeps the undo entries of the plies above.
static int legal_moves_of(position_t* p, move_t* legal, int ply = 0)
{
    move_t list[MAX_MOVES];
    int quiets = 0, captures = 0;
    generate_quiets(p, list, &quiets);
    generate_captures(p, list + quiets, &captures);
    int count = 0;
    for (int i = 0; i < quiets + captures; i++) {
        make_move(p, list[i], ply);
        if (!mover_left_in_check(p)) legal[count++] = list[i];
        unmake_move(p, list[i], ply);
    }
    return count;
}

static bool has_two_kings(const position_t* p) { return p->pieces[KING] && p->pieces[6 + KING]; }

// The last position the grammar set up, for the moves it writes after it.
static position_t shown;

static std::string number_text(bytes_t* in)
{
    static const char* const odd[] = {"0", "-1", "-100000", "2147483647", "2147483648", "99999999999999", "1e3", "x", ""};
    const unsigned kind = in->below(4);
    if (kind == 0) return odd[in->below(sizeof(odd) / sizeof(odd[0]))];
    const unsigned scale = kind == 1 ? 10 : kind == 2 ? 1000 : 100000;
    return std::to_string(in->next() * scale / 256 + in->below(8));
}

static std::string move_words(bytes_t* in, position_t* p, int most)
{
    std::string words;
    const int count = static_cast<int>(in->below(static_cast<unsigned>(most) + 1));
    for (int i = 0; i < count && p->history_count < MAX_GAME_PLIES - 1; i++) {
        move_t legal[MAX_MOVES];
        const int n = has_two_kings(p) ? legal_moves_of(p, legal) : 0;
        char text[8] = "e9e9";
        if (n > 0 && in->below(16) != 0) {
            const move_t move = legal[in->below(static_cast<unsigned>(n))];
            move_to_string(move, text);
            make_move(p, move, 0);
        }
        words += std::string(" ") + text;
    }
    return words;
}

static std::string setoption_line(bytes_t* in)
{
    static const char* const names[] = {"Hash", "Threads", "Ponder", "MultiPV", "Move Overhead", "Clear Hash", "hash", "Nonsense"};
    std::string line = std::string("setoption name ") + names[in->below(sizeof(names) / sizeof(names[0]))];
    switch (in->below(4)) {
    case 0: break;
    case 1: line += in->below(2) ? " value true" : " value false"; break;
    default: line += " value " + number_text(in); break;
    }
    return line;
}

static std::string position_line(bytes_t* in)
{
    std::string line = "position ";
    const char* fen = START_FEN;
    if (in->below(3) == 0) {
        line += "startpos";
    } else {
        fen = FENS[in->below(sizeof(FENS) / sizeof(FENS[0]))];
        line += std::string("fen ") + fen;
    }
    parse_fen(&shown, fen);
    if (in->below(4) != 0) line += " moves" + move_words(in, &shown, 40);
    return line;
}

static std::string go_line(bytes_t* in)
{
    static const char* const fields[] = {"wtime", "btime", "winc", "binc", "movestogo", "movetime", "depth", "nodes", "mate"};
    std::string line = "go";
    const int count = static_cast<int>(in->below(6));
    for (int i = 0; i < count; i++) {
        const unsigned pick = in->below(12);
        if (pick < 9) {
            line += std::string(" ") + fields[pick] + (in->below(8) ? " " + number_text(in) : "");
        } else if (pick == 9) {
            line += " infinite";
        } else if (pick == 10) {
            line += " ponder";
        } else {
            position_t copy = shown;
            line += " searchmoves" + move_words(in, &copy, 3);
        }
    }
    return line;
}

// One command of the grammar, or a raw line of the input.
static std::string next_command(bytes_t* in)
{
    switch (in->below(14)) {
    case 0: case 1: {
        std::string line;
        while (!in->done() && line.size() < 256) {
            const char c = static_cast<char>(in->next());
            if (c == '\n' || c == '\r') break;
            line += c == '\0' ? ' ' : c;
        }
        return line;
    }
    case 2: return "isready";
    case 3: return "uci";
    case 4: return "ucinewgame";
    case 5: return setoption_line(in);
    case 6: case 7: return position_line(in);
    case 8: case 9: return go_line(in);
    case 10: return "stop";
    case 11: return "ponderhit";
    case 12: return "go perft " + std::to_string(1 + in->below(3));
    default: {
        // Too long for the reader: refused whole, whatever its tail says.
        static const char* const tails[] = {"go depth 3", "quit", "isready", "position startpos moves e2e4"};
        return std::string(32767 + in->below(200), ' ') + tails[in->below(4)];
    }
    }
}

// The line as the engine reads it: up to a NUL, trimmed.
static std::string as_read(const std::string& line)
{
    std::string text = line.substr(0, std::strlen(line.c_str()));
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start])) start++;
    return text.substr(start);
}

static bool first_word_is(const std::string& line, const char* word)
{
    const std::size_t n = std::strlen(word);
    return line.compare(0, n, word) == 0 && (line.size() == n || std::isspace(static_cast<unsigned char>(line[n])));
}

static bool contains_word_no_case(const std::string& line, const char* word)
{
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

// What the script says, to check the answers by.
struct script_t {
    std::string text;
    int readies = 0, goes = 0;
    std::vector<int> perft_depths; // by go, 0 for a search
    std::vector<std::vector<std::string>> searchmoves; // by go, the words the engine reads as its moves
};

// The words of a go's text that its reader takes for searchmoves: those after the word up
// to the next keyword, where a limit's value is never a keyword.
static std::vector<std::string> searchmove_words(const std::string& text)
{
    static const char* const valued[] = {"wtime", "btime", "winc", "binc", "movestogo", "movetime", "depth", "nodes", "mate"};
    const auto is = [](const std::string& word, const char* const* list, std::size_t n) {
        return std::find_if(list, list + n, [&](const char* k) { return word == k; }) != list + n;
    };
    std::vector<std::string> words, moves;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) end++;
        if (end > i) words.push_back(text.substr(i, end - i));
        i = end;
    }
    bool listing = false;
    for (std::size_t w = 0; w < words.size(); w++) {
        const std::string& word = words[w];
        const bool keyword = is(word, valued, 9) || word == "infinite" || word == "ponder" || word == "searchmoves";
        if (listing && !keyword) {
            moves.push_back(word);
            continue;
        }
        listing = word == "searchmoves";
        if (is(word, valued, 9)) w++;
    }
    return moves;
}

static void add_line(script_t* script, const std::string& line, bytes_t* in)
{
    static const char* const ends[] = {"\n", "\n", "\n", "\r", "\r\n"};
    script->text += line + ends[in->below(5)];
}

// The bounded form of one command, added to the script; false once it says quit.
static bool add_command(script_t* script, std::string line, bytes_t* in)
{
    if (line.size() >= 32767) {
        add_line(script, line, in);
        return true;
    }
    const std::string read = as_read(line);
    if (first_word_is(read, "quit")) return false;
    if (first_word_is(read, "d")) return true;
    if (first_word_is(read, "isready")) script->readies++;
    if (first_word_is(read, "setoption")) {
        // No files written; tables and threads small.
        if (contains_word_no_case(read, "log")) return true;
        if (contains_word_no_case(read, "hash") && !contains_word_no_case(read, "clear")) line = "setoption name Hash value 16";
        if (contains_word_no_case(read, "threads")) line = "setoption name Threads value " + std::to_string(1 + in->below(4));
    }
    if (first_word_is(read, "go")) {
        const std::string rest = read.size() > 3 ? read.substr(3) : "";
        int depth = 0;
        if (rest.compare(0, 5, "perft") == 0 && (rest.size() == 5 || rest[5] == ' ')) {
            char* end = nullptr;
            const std::string number = as_read(rest.substr(5));
            const long value = std::strtol(number.c_str(), &end, 10);
            const bool valid = !number.empty() && *end == '\0' && value >= 1 && value < 256;
            depth = valid ? static_cast<int>(std::min(value, 3L)) : -1;
            line = valid ? "go perft " + std::to_string(depth) : read;
        } else {
            line = read + " 0 nodes " + std::to_string(1 + in->below(3000));
        }
        add_line(script, "d", in);
        script->goes++;
        script->perft_depths.push_back(depth);
        script->searchmoves.push_back(depth == 0 ? searchmove_words(line.substr(2)) : std::vector<std::string>{});
    }
    add_line(script, line, in);
    return true;
}

static std::string new_replies()
{
    std::fflush(replies);
    const long end = std::ftell(replies);
    std::string text(static_cast<std::size_t>(end), '\0');
    std::rewind(replies);
    text.resize(std::fread(text.data(), 1, text.size(), replies));
    if (ftruncate(fileno(replies), 0) != 0) std::abort();
    std::rewind(replies);
    return text;
}

static std::uint64_t leaves(position_t* p, int depth, int ply = 0)
{
    if (depth == 0) return 1;
    move_t legal[MAX_MOVES];
    const int count = legal_moves_of(p, legal, ply);
    std::uint64_t total = 0;
    for (int i = 0; i < count; i++) {
        make_move(p, legal[i], ply);
        total += leaves(p, depth - 1, ply + 1);
        unmake_move(p, legal[i], ply);
    }
    return total;
}

static void check_bestmove(const std::string& line, const std::string& fen, const std::vector<std::string>& searchmoves)
{
    static position_t p;
    parse_fen(&p, fen.c_str());
    fuzz_check(has_two_kings(&p));
    // The legal ones among the searchmoves, as the engine writes them.
    std::vector<std::string> allowed;
    for (const std::string& word : searchmoves) {
        const move_t move = word.size() == 4 || word.size() == 5 ? find_legal_move(&p, parse_move(word.c_str(), &p)) : 0;
        char written[8] = "";
        if (move) move_to_string(move, written);
        if (move && strcasecmp(word.c_str(), written) == 0) allowed.push_back(written);
    }
    char best[16] = "", reply[16] = "", word[16] = "";
    const int fields = std::sscanf(line.c_str(), "bestmove %15s %15s %15s", best, word, reply);
    fuzz_check(fields == 1 || (fields == 3 && std::strcmp(word, "ponder") == 0));
    if (std::strcmp(best, "0000") == 0) {
        move_t legal[MAX_MOVES];
        fuzz_check(legal_moves_of(&p, legal) == 0 && allowed.empty());
        return;
    }
    const move_t move = find_legal_move(&p, parse_move(best, &p));
    char written[8] = "";
    if (move) move_to_string(move, written);
    fuzz_check(move != 0 && std::strcmp(written, best) == 0);
    fuzz_check(allowed.empty() || std::find(allowed.begin(), allowed.end(), best) != allowed.end());
    if (fields == 3) {
        make_move(&p, move, 0);
        fuzz_check(find_legal_move(&p, parse_move(reply, &p)) != 0);
    }
}

static void check_answers(const script_t& script, const std::string& out)
{
    std::deque<std::string> fens;
    int readies = 0, answered = 0;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line == "readyok") readies++;
        if (line.compare(0, 5, "Fen: ") == 0) fens.push_back(line.substr(5));
        const bool best = line.compare(0, 9, "bestmove ") == 0;
        const bool count = line.compare(0, 16, "Nodes searched: ") == 0;
        const bool stopped = line == "info string perft stopped";
        const bool refused = line.compare(0, 29, "info string go perft refused:") == 0;
        if (!best && !count && !stopped && !refused) continue;
        fuzz_check(answered < script.goes && !fens.empty());
        const int depth = script.perft_depths[static_cast<std::size_t>(answered++)];
        const std::string fen = fens.front();
        fens.pop_front();
        fuzz_check(best == (depth == 0) && refused == (depth < 0));
        if (best) check_bestmove(line, fen, script.searchmoves[static_cast<std::size_t>(answered - 1)]);
        if (count) {
            static position_t p;
            parse_fen(&p, fen.c_str());
            if (std::getenv("QUORVIN_FUZZ_SHOW")) std::fprintf(stderr, "perft %d of %s: %llu\n", depth, fen.c_str(), static_cast<unsigned long long>(leaves(&p, depth)));
            fuzz_check(std::strtoull(line.c_str() + 16, nullptr, 10) == leaves(&p, depth));
        }
    }
    fuzz_check(answered == script.goes);
    fuzz_check(readies == script.readies);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bytes_t in{data, size, 0};
    script_t script;
    parse_fen(&shown, START_FEN);
    for (int commands = 0; commands < 48 && !in.done(); commands++)
        if (!add_command(&script, next_command(&in), &in)) break;

    if (ftruncate(script_fd, 0) != 0 || pwrite(script_fd, script.text.data(), script.text.size(), 0) != static_cast<ssize_t>(script.text.size()) ||
        lseek(script_fd, 0, SEEK_SET) != 0 || dup2(script_fd, 0) != 0)
        std::abort();
    new_replies();
    uci_loop(&standard_front_end);
    const std::string out = new_replies();
    // QUORVIN_FUZZ_SHOW=1 shows the conversation of a kept input.
    if (std::getenv("QUORVIN_FUZZ_SHOW")) std::fprintf(stderr, "== sent\n%s\n== answered\n%s\n", script.text.c_str(), out.c_str());
    check_answers(script, out);
    return 0;
}

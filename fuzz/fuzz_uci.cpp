// Whole UCI command lines, one per line of the input, handed to uci_command in-process
// as the loop hands them over. After every line the game position must be consistent;
// every "go" must answer with exactly one legal "bestmove" and every "isready" with
// "readyok".
//
// Kept fast and bounded: every "go" also gets a depth of 2, a node cap and a move time
// of 20 ms, so that "infinite" or a long clock cannot make it wait for a "stop" and a
// crowded board cannot keep it in quiescence for seconds (quiescence nodes are not
// counted against the cap). The move time outranks the clocks, so the clock rules are
// left to the unit tests. Table sizes above 16 MB
// are lowered to 16, and "uci" (which sizes the table to 256 MB) becomes a resize to
// 1 MB. Only uci_loop sets the search's input poll, so the search never reads this
// process's input.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "search.h"
#include "uci_classic.h"

static std::FILE* replies = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    replies = stdout_to_scratch_file();
    return 0;
}

static bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The line as the engine should see it, with the limits above applied.
static std::string bounded(const std::string& line)
{
    if (line == "uci") return "setoption name Hash value 1";
    const std::string hash = "setoption name Hash value ";
    if (line.compare(0, hash.size(), hash) == 0) {
        const long long megabytes = std::strtoll(line.c_str() + hash.size(), nullptr, 10);
        return megabytes > 16 ? hash + "16" : line;
    }
    if (line.compare(0, 2, "go") != 0) return line;
    // uci_go reads from the fourth character on; "infinite" there would outrank the depth.
    std::string text = line.size() > 3 ? line.substr(3) : "";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_space(text[end])) end++;
        const std::string word = text.substr(i, end - i);
        out += word == "infinite" ? "x" : word;
        i = end;
    }
    // The leading 0 is taken as the value of a word left without one, such as a last "depth".
    return line.substr(0, line.size() < 3 ? line.size() : 3) + (line.size() < 3 ? " " : "") + out + " 0 nodes 500 depth 2 movetime 20";
}

// What the engine wrote since the last call.
static std::string new_replies()
{
    static long seen = 0;
    std::fflush(replies);
    const long end = std::ftell(replies);
    std::string text;
    if (end > seen) {
        text.resize(static_cast<std::size_t>(end - seen));
        std::fseek(replies, seen, SEEK_SET);
        const std::size_t got = std::fread(text.data(), 1, text.size(), replies);
        text.resize(got);
        std::fseek(replies, 0, SEEK_END);
    }
    // Start afresh once the scratch file grows large.
    if (end > (1 << 20)) {
        if (ftruncate(fileno(replies), 0) != 0) std::abort();
        std::rewind(replies);
        seen = 0;
    } else {
        seen = end;
    }
    return text;
}

static int count_lines_starting(const std::string& text, const std::string& prefix, std::string* last)
{
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, prefix.size(), prefix) == 0) {
            count++;
            if (last) *last = text.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return count;
}

static void check_answer(const std::string& sent)
{
    const std::string out = new_replies();
    std::string best;
    if (sent.compare(0, 2, "go") == 0) {
        fuzz_check(count_lines_starting(out, "bestmove ", &best) == 1);
        if (best == "0000") {
            // Without a king the engine's legality rule looks at a stale square; only
            // with one is "no legal move" a claim that can be checked.
            if (game_position->pieces[game_position->side * 6 + KING]) fuzz_check(legal_move_count(game_position) == 0);
        } else {
            fuzz_check(find_legal_move(game_position, parse_move(best.c_str(), game_position)) != 0);
        }
    } else {
        fuzz_check(count_lines_starting(out, "bestmove", nullptr) == 0);
        if (sent == "isready") fuzz_check(count_lines_starting(out, "readyok", nullptr) == 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each input is a conversation of its own, from the state uci_loop sets up.
    uci_set_front_end(&classic_front_end);
    if (!game_position) game_position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!log_file) log_file = std::fopen("/dev/null", "w");
    parse_fen(game_position, START_FEN);
    uci_running = 1;
    new_replies();

    std::size_t start = 0;
    while (start < size && uci_running) {
        const std::uint8_t* newline = static_cast<const std::uint8_t*>(std::memchr(data + start, '\n', size - start));
        const std::size_t end = newline ? static_cast<std::size_t>(newline - data) : size;
        char* raw = copy_text(data + start, end - start);
        const std::string line = bounded(trim(raw));
        std::free(raw);
        start = end + 1;

        // A NUL inside the line ends it, as it would for the engine's reader.
        char* text = copy_text(reinterpret_cast<const std::uint8_t*>(line.c_str()), std::strlen(line.c_str()));
        char* command = trim(text);
        const std::string sent = command;
        uci_command(command);
        std::free(text);
        if (!uci_running) break;
        check_position(game_position);
        check_answer(sent);
    }
    return 0;
}

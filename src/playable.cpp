// The checked FEN reading and the tests of a set-up position against what the rules can
// reach.
#include "playable.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "movegen.h"

// Turns FEN text into a position in stages, each relying on the one before: the text is cut at
// blanks, the placement is measured, the board is set up, the castling rights are added, and the
// en passant square and clocks are checked as text. The resulting position then takes the same
// tests that a set-up position can be given directly. The first failure ends the reading with its
// reason.
static constexpr bitboard_t BACK_RANKS = 0xff000000000000ffull;

static int kings_in_placement(const char* fen, char letter)
{
    int kings = 0;
    // Stopping at the blank matters when a whole FEN is passed: the K and k of its castling field
    // would otherwise count as kings.
    for (const char* c = fen; *c && *c != ' '; c++) kings += *c == letter;
    return kings;
}

const char* unplayable_reason(const position_t* position, const char* fen)
{
    if (popcount(position->pieces[piece_index(WHITE, KING)]) != 1) return "white has no king";
    if (popcount(position->pieces[piece_index(BLACK, KING)]) != 1) return "black has no king";
    if (fen && kings_in_placement(fen, 'K') > 1) return "white has more than one king";
    if (fen && kings_in_placement(fen, 'k') > 1) return "black has more than one king";
    const int mover = position->side;
    // Runs after the king counts because it relies on the waiting side having a king to look up.
    if (is_square_attacked(position, position->king_square[mover ^ 1], mover)) return "the side not to move is in check";
    if ((position->pieces[piece_index(WHITE, PAWN)] | position->pieces[piece_index(BLACK, PAWN)]) & BACK_RANKS)
        return "a pawn stands on the first or last rank";
    return nullptr;
}

static std::vector<std::string> fen_fields(const char* text)
{
    std::vector<std::string> fields;
    for (const char* c = text; *c;) {
        while (*c && std::isspace(static_cast<unsigned char>(*c))) c++;
        const char* start = c;
        while (*c && !std::isspace(static_cast<unsigned char>(*c))) c++;
        // Blanks at the end of the text leave c equal to start, so no empty field is added.
        if (c > start) fields.emplace_back(start, c);
    }
    return fields;
}

static bool placement_is_a_board(const std::string& placement, std::string* reason)
{
    const char* const not_a_board = "the placement needs eight ranks of eight squares";
    int rank = 0, file = 0;
    for (const char c : placement) {
        if (c == '/') {
            // A short rank fails before rank moves on; an eighth slash would take rank to 8 and
            // fails too.
            if (file != 8 || ++rank > 7) return *reason = not_a_board, false;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
        } else if (std::strchr("PNBRQKpnbrqk", c)) {
            file++;
        } else {
            *reason = std::string("the placement has the character '") + c + "'";
            return false;
        }
        // Tested after each character, so "p8" is refused as soon as its count reaches 9.
        if (file > 8) return *reason = not_a_board, false;
    }
    if (rank != 7 || file != 8) return *reason = not_a_board, false;
    return true;
}

static bool whole_number(const std::string& word)
{
    // Nine digits give at most 999999999, which fits a 32-bit int.
    if (word.empty() || word.size() > 9) return false;
    for (const char c : word)
        if (c < '0' || c > '9') return false;
    return true;
}

bool read_checked_fen(const char* text, position_t* position, std::string* reason)
{
    const std::vector<std::string> fields = fen_fields(text);
    if (fields.size() < 4 || fields.size() > 6) {
        *reason = "a FEN has four to six fields";
        return false;
    }
    if (!placement_is_a_board(fields[0], reason)) return false;
    if (fields[1] != "w" && fields[1] != "b") {
        *reason = "the side to move must be w or b";
        return false;
    }
    // The board and side first, without rights; then the rights, strictly.
    parse_fen(position, (fields[0] + " " + fields[1] + " - " + fields[3]).c_str());
    char why[128];
    if (!set_castling_rights(position, fields[2].c_str(), why, sizeof(why))) {
        *reason = why;
        return false;
    }
    const std::string& target = fields[3];
    // With white to move, a black pawn has just gone two squares, as e7 to e5, and the square it
    // passed is e6.
    const char target_rank = fields[1] == "w" ? '6' : '3';
    if (target != "-" && (target.size() != 2 || target[0] < 'a' || target[0] > 'h' || target[1] != target_rank)) {
        *reason = std::string("the en passant square must be - or a square of rank ") + target_rank;
        return false;
    }
    for (std::size_t i = 4; i < fields.size(); i++) {
        if (!whole_number(fields[i])) {
            *reason = "the move clocks must be whole numbers";
            return false;
        }
    }
    if (const char* why_not = unplayable_reason(position, fields[0].c_str())) {
        *reason = why_not;
        return false;
    }
    return true;
}

// Position set-up from FEN, the diagram, move text, and incremental make/unmake.
#include "board.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "psqt.h"
#include "zobrist.h"

// Keeps one chess position consistent across several views: a square set per colour and piece
// type, a mailbox of types, occupancy, a hash key, and material and placement sums. Set-up from
// FEN fills the piece sets, drops claims the pieces do not support, then counts sums and key from
// scratch. Making a move saves old state under a ply index, updates the views by difference and
// appends the new key to the history the repetition test searches. Unmaking must run in reverse
// order with the same move and ply. The text writers read these fields without changing them.
int letter_to_piece(char ch) { return cached->piece_from_letter[static_cast<unsigned char>(ch)]; }

char piece_to_letter(int colour, int type) { return cached->piece_letter[piece_index(colour, type)]; }

// Anything but an upper-case letter counts as black, so callers must already know that the
// character stands for a piece.
int letter_to_colour(char ch) { return std::isupper(static_cast<unsigned char>(ch)) ? WHITE : BLACK; }

// Squares run from a1 = 0 along the ranks to h8 = 63, so "e4" gives 4 + 8 * 3 = 28; -1 means no
// square. The second character is read once the first has passed, so an empty string stops at its
// terminator. Text after the two characters is ignored.
int parse_square(const char* text)
{
    const int file = std::tolower(static_cast<unsigned char>(text[0])) - 'a';
    if (file < 0 || file > 7) return -1;
    const int rank = text[1] - '1';
    if (rank < 0 || rank > 7) return -1;
    return file + 8 * rank;
}

// Rebuilds occupancy from the piece sets, which are the source here; the mailbox is not consulted.
// Make and unmake adjust the same fields by difference instead.
static void update_occupancy(position_t* p)
{
    for (int colour = 0; colour < 2; colour++) {
        p->occupied[colour] = 0;
        for (int type = PAWN; type <= KING; type++) p->occupied[colour] |= p->pieces[piece_index(colour, type)];
    }
    p->occupied_all = p->occupied[WHITE] | p->occupied[BLACK];
}

// The sums that make and unmake then keep, counted from the piece sets.
static void count_material(position_t* p)
{
    // Both sums restart at zero, so calling this again gives the same totals rather than doubling
    // them.
    for (int colour = 0; colour < 2; colour++) {
        p->material[colour] = 0;
        p->placement[colour] = 0;
        for (int type = PAWN; type <= KING; type++) {
            const int index = piece_index(colour, type);
            // set & (set - 1) clears the lowest bit, so the loop visits one piece per pass and
            // ends when the set is empty.
            for (bitboard_t set = p->pieces[index]; set; set &= set - 1) {
                p->material[colour] += material_value[type];
                p->placement[colour] += placement_table.value[index][forward_scan(set)];
            }
        }
    }
}

// Gives from scratch the value that make maintains by XOR. The two must hash the same things: a
// new term in one without the other would make equal positions compare as different.
std::uint64_t compute_key(const position_t* position)
{
    // Every piece on its square, then the en passant target, the rights and the side.
    std::uint64_t key = 0;
    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int type = PAWN; type <= KING; type++)
            for (bitboard_t set = position->pieces[piece_index(colour, type)]; set; set &= set - 1)
                key ^= zobrist[zobrist_piece(colour, type, forward_scan(set))];
    // The target is hashed whenever it is set, whether or not a pawn stands ready to capture
    // there. Make follows the same rule after a double push.
    if (position->en_passant) key ^= zobrist[ZOBRIST_EN_PASSANT + forward_scan(position->en_passant)];
    // A right is keyed by the square of its rook, so no separate numbering of the four rights is
    // needed.
    for (bitboard_t set = position->castling; set; set &= set - 1) key ^= zobrist[ZOBRIST_CASTLING + forward_scan(set)];
    if (position->side == BLACK) key ^= zobrist[ZOBRIST_SIDE];
    return key;
}

// The squares from a to b, both included, on one rank.
static bitboard_t span(int a, int b)
{
    if (a > b) std::swap(a, b);
    // Subtracting the low bit from the bit just above b fills everything between: a = 4 and b = 6
    // give 128 - 16 = 112, which is bits 4, 5 and 6. With b = 63 the shift leaves zero and the
    // unsigned subtraction wraps, still giving a to 63.
    return (square_bit(b) << 1) - square_bit(a);
}

// The right of `colour` to castle with the rook on `rook`, the king standing on its
// back rank: the side is where the rook stands from the king.
static void add_castling_right(position_t* p, int colour, int rook)
{
    // king_square must already be set, since both the side and the paths are worked out from it.
    const int king = p->king_square[colour];
    const int base = colour == WHITE ? 0 : 56;
    const int side = rook > king ? 1 : 0;
    castling_path_t& path = p->castle[colour][side];
    path.rook_from = rook;
    // The landing squares are the same wherever the two pieces start: g and f files on the king
    // side, c and d files on the queen side.
    path.king_to = base + (side ? 6 : 2);
    path.rook_to = base + (side ? 5 : 3);
    // Both travel paths must be free apart from the two castling pieces. With the king on e1 and
    // the rook on a1 the spans are c1-e1 and a1-d1, which leaves b1, c1 and d1.
    path.must_be_empty = (span(king, path.king_to) | span(rook, path.rook_to)) & ~square_bit(king) & ~square_bit(rook);
    // This covers the king's path with both ends and not the rook's. In the a1 case it is c1, d1
    // and e1, so an attack on b1 does not matter.
    path.must_be_safe = span(king, path.king_to);
    // Precomputed so that make can move the rook in the key with one XOR. When the rook already
    // stands on its landing square the two terms cancel to zero.
    path.rook_key = zobrist[zobrist_piece(colour, ROOK, rook)] ^ zobrist[zobrist_piece(colour, ROOK, path.rook_to)];
    p->castling |= square_bit(rook);
}

// Make and unmake trust the rights and the en passant target: a right whose king or rook
// is not at home would castle a phantom rook, and a target without the pawn that passed
// it would capture a missing pawn. The lenient reader drops such claims of the text.
static void drop_impossible_rights(position_t* p)
{
    // The rights are emptied and granted again one by one, because add_castling_right also fills
    // the path table that make reads. Keeping the old bits would leave paths unset.
    const bitboard_t claimed = p->castling;
    p->castling = 0;
    for (int colour = 0; colour < 2; colour++) {
        const int king_home = colour == WHITE ? 4 : 60;
        // The mailbox holds a type without a colour, so the piece set must confirm that the king
        // on e1 or e8 belongs to this side.
        if (p->board[king_home] != KING || !(p->pieces[piece_index(colour, KING)] & square_bit(king_home))) continue;
        for (bitboard_t set = claimed & back_rank(colour) & p->pieces[piece_index(colour, ROOK)]; set; set &= set - 1)
            add_castling_right(p, colour, forward_scan(set));
    }
}

static void drop_impossible_en_passant(position_t* p)
{
    if (p->en_passant) {
        const int target = forward_scan(p->en_passant);
        const int them = p->side ^ 1;
        // The target lies on the sixth rank with White to move and on the third with Black to
        // move, counted here from zero.
        const int target_rank = p->side == WHITE ? 5 : 2;
        // Stepping one square on from the target in the opponent's direction finds the pawn that
        // just passed. With White to move and target e6 that is e5, which must hold a black pawn.
        // A wrong rank gives an empty set and so drops the target.
        const bitboard_t passed = target / 8 == target_rank ? cached->pawn_single_push[them][target] : 0;
        if (!passed || (p->occupied_all & p->en_passant) || !(p->pieces[piece_index(them, PAWN)] & passed)) p->en_passant = 0;
    }
}

// The castling field as X-FEN and Shredder-FEN read it: "-", or up to four letters in
// any order, K/Q for the outermost rook on that side of the king, a file letter for the
// rook on that file. Each colour has its own king and rook files.
static bool read_castling_rights(position_t* p, const char* field, int length, char* reason, int reason_size)
{
    // An empty field is accepted like "-" and leaves the rights as they are.
    if (length == 0 || (length == 1 && field[0] == '-')) return true;
    if (length < 1 || length > 4) {
        std::snprintf(reason, static_cast<size_t>(reason_size), "the castling field must be - or one to four letters");
        return false;
    }
    for (int i = 0; i < length; i++) {
        const char letter = field[i];
        const int colour = std::isupper(static_cast<unsigned char>(letter)) ? WHITE : BLACK;
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        const char* const name = colour == WHITE ? "white" : "black";
        if (lower != 'k' && lower != 'q' && (lower < 'a' || lower > 'h')) {
            std::snprintf(reason, static_cast<size_t>(reason_size), "'%c' is not a castling right", letter);
            return false;
        }
        const bitboard_t kings = p->pieces[piece_index(colour, KING)];
        const int base = colour == WHITE ? 0 : 56;
        // Tested before king_square is used, because that field is zero, a real square, when the
        // colour has no king.
        if (!(kings & back_rank(colour))) {
            std::snprintf(reason, static_cast<size_t>(reason_size), "castling right %c: the %s king is not on its back rank", letter, name);
            return false;
        }
        const int king = p->king_square[colour];
        const bitboard_t rooks = p->pieces[piece_index(colour, ROOK)] & back_rank(colour);
        int rook = -1;
        if (lower == 'k') {
            // The mask keeps squares above the king, and rooks is already limited to the back
            // rank. The highest bit is then the outermost rook. For a king on h8 the shift yields
            // zero, the mask becomes empty and no rook is found.
            const bitboard_t beyond = rooks & ~((square_bit(king) << 1) - 1);
            if (beyond) rook = reverse_scan(beyond);
        } else if (lower == 'q') {
            // Squares below the king; the lowest rook is the outermost on this side.
            const bitboard_t before = rooks & (square_bit(king) - 1);
            if (before) rook = forward_scan(before);
        } else if (rooks & square_bit(base + lower - 'a')) {
            rook = base + lower - 'a';
        }
        if (rook < 0 || rook == king) {
            if (lower == 'k' || lower == 'q')
                std::snprintf(reason, static_cast<size_t>(reason_size), "castling right %c: no %s rook on the %s-side of the king on its back rank",
                              letter, name, lower == 'k' ? "h" : "a");
            else
                std::snprintf(reason, static_cast<size_t>(reason_size), "castling right %c: no %s rook on %c%c", letter, name, lower,
                              colour == WHITE ? '1' : '8');
            return false;
        }
        const int side = rook > king ? 1 : 0;
        // The path table has one slot per side, so a second right there would overwrite the first
        // path while both rook bits stayed set. With the king on e1 and a rook on h1, "KH" fails
        // at H.
        if (p->castling & back_rank(colour) & (side ? ~((square_bit(king) << 1) - 1) : square_bit(king) - 1)) {
            std::snprintf(reason, static_cast<size_t>(reason_size), "castling right %c: the %s king has a right on that side already", letter, name);
            return false;
        }
        add_castling_right(p, colour, rook);
    }
    return true;
}

// Adds to the rights already in the position rather than replacing them, so the pieces and king
// squares must be in place and a side already granted is refused. The reason buffer needs room for
// at least its terminator, and stays empty on success.
bool set_castling_rights(position_t* p, const char* field, char* reason, int reason_size)
{
    reason[0] = '\0';
    const bool granted = read_castling_rights(p, field, static_cast<int>(std::strlen(field)), reason, reason_size);
    // Recomputed even on failure, because letters accepted before the bad one have already been
    // granted and the key must match them.
    p->key = compute_key(p);
    return granted;
}

// The fields after the placement are read only while text remains, so a FEN cut short
// leaves the rest as the reset made them.
int parse_fen(position_t* p, const char* fen)
{
    std::memset(p, 0, sizeof(*p));
    // Zero is a piece type in the mailbox, so the cleared memory would otherwise read as a board
    // full of pieces.
    for (int& square : p->board) square = EMPTY_SQUARE;
    // A right not granted names a square off both back ranks, which no right ever holds.
    for (auto& colour : p->castle)
        for (castling_path_t& path : colour) path.rook_from = 32;

    const int length = static_cast<int>(std::strlen(fen));
    int i = 0;
    // FEN starts at a8, which is square 56, and lists the ranks downwards.
    int cursor = 56;
    for (; i < length && fen[i] != ' '; i++) {
        const char ch = fen[i];
        if (ch == '/') {
            // After eight files the cursor stands one rank too high at its start, so two ranks
            // come off: 56 + 8 - 16 = 48, which is a7. This relies on the rank having added up to
            // eight.
            cursor -= 16;
        } else if (ch >= '0' && ch <= '9') {
            cursor += ch - '0';
        } else {
            // Letters that would land off the board are dropped, and so is a second king
            // of one colour: king_square follows one king, and the generators move the
            // king from there.
            const int type = letter_to_piece(ch);
            const int colour = letter_to_colour(ch);
            const bool second_king = type == KING && p->pieces[piece_index(colour, KING)];
            // A square already taken keeps its first piece, so the mailbox and the piece sets
            // cannot disagree about it.
            if (cursor >= 0 && cursor < 64 && p->board[cursor] == EMPTY_SQUARE && !second_king) {
                p->pieces[piece_index(colour, type)] |= square_bit(cursor);
                p->board[cursor] = type;
                if (type == KING) p->king_square[colour] = cursor;
            }
            // Advances even when the piece was dropped, so the rest of the rank keeps its squares.
            cursor++;
        }
        // Keeps the cursor arithmetic far from overflow on absurd input.
        if (cursor < -1024 || cursor > 1024) cursor = 1024;
    }
    update_occupancy(p);

    int end = i;
    // i rests on the space after the placement or at the end of the text. Without a character
    // after that space the side stays White from the reset.
    if (i + 1 < length) {
        const char side = static_cast<char>(std::tolower(static_cast<unsigned char>(fen[i + 1])));
        // Any letter other than w, in either case, means Black.
        p->side = side == 'w' ? WHITE : BLACK;
        end = i + 2;

        // Castling field starts after the side letter and one space.
        int c = i + 3;
        // If the text ends right after the side letter, length is i + 2 and c is beyond it, so the
        // remaining fields are skipped.
        if (c <= length) {
            for (; c < length && fen[c] != ' '; c++) {
                switch (fen[c]) {
                // These are claims on the corner rooks' squares, not yet checked.
                // drop_impossible_rights tests them once the whole text is read. Other letters,
                // file letters included, are passed over here; set_castling_rights understands
                // those.
                case 'K': p->castling |= square_bit(7); break;
                case 'Q': p->castling |= square_bit(0); break;
                case 'k': p->castling |= square_bit(63); break;
                case 'q': p->castling |= square_bit(56); break;
                default: break;
                }
            }
            end = c;

            int e = c + 1;
            if (e < length) {
                if (fen[e] == '-') {
                    end = e + 1;
                } else {
                    // parse_square needs two characters, so a lone last one counts as no square.
                    // An invalid pair sets no target but is still consumed.
                    const int square = e + 1 < length ? parse_square(fen + e) : -1;
                    if (square >= 0) p->en_passant = square_bit(square);
                    end = e + 1 < length ? e + 2 : e + 1;
                }
                // Halfmove clock, then fullmove number: skipped tokens.
                for (int field = 0; field < 2; field++) {
                    // end rests just after the previous field, so one separator is stepped over
                    // first. For "- 0 1" with the dash at e, end goes from e + 1 to e + 3 and then
                    // to e + 5.
                    const int start = end + 1;
                    if (start >= length) break;
                    int token_end = start;
                    while (token_end < length && std::isspace(static_cast<unsigned char>(fen[token_end]))) token_end++;
                    const int token_start = token_end;
                    while (token_end < length && !std::isspace(static_cast<unsigned char>(fen[token_end]))) token_end++;
                    const int token_length = token_end - token_start;
                    end = (token_length == 0 || fen[token_start] == '-') ? start + 1 : start + token_length;
                }
            }
        }
    }
    // The order matters from here. Both checks need the finished piece sets, and the en passant
    // check also needs the side and occupancy. The key comes last because it hashes the rights and
    // the target that survive.
    drop_impossible_rights(p);
    drop_impossible_en_passant(p);
    count_material(p);
    p->key = compute_key(p);
    return end > length ? length : end;
}

void print_board(const position_t* p)
{
    static const char* const separator = "+---+---+---+---+---+---+---+---+";
    std::puts(separator);
    for (int rank = 7; rank >= 0; rank--) {
        std::printf("|");
        for (int file = 0; file < 8; file++) {
            const int square = file + 8 * rank;
            char ch;
            if (p->board[square] >= 0 && p->board[square] <= 5) {
                // The mailbox carries no colour, so it comes from the occupancy sets.
                const int colour = (p->occupied[BLACK] & square_bit(square)) ? BLACK : WHITE;
                ch = piece_to_letter(colour, p->board[square]);
            } else {
                // Empty squares whose file and rank have equal parity are the dark ones, a1 among
                // them, and get a dot.
                ch = (file % 2) == (rank % 2) ? '.' : ' ';
            }
            // A star marks the en passant target and the rooks that still carry a castling right.
            const char mark = ((p->en_passant | p->castling) & square_bit(square)) ? '*' : ' ';
            std::printf(" %c", ch);
            std::printf("%c|", mark);
        }
        std::printf("\n%s", "+---+---+---+---+---+---+---+---+\n");
    }
    std::printf("Turn: %s\n", p->side == WHITE ? "White" : "Black");
}

// The buffer must hold 86 characters in the longest case: 71 for the placement with its slashes, 3
// for the side and spaces, 4 rights, a space, 2 for the target, 4 for the clocks and the
// terminator.
void position_to_fen(const position_t* p, char* out, bool chess960)
{
    char* o = out;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const int square = 8 * rank + file;
            const int type = p->board[square];
            if (type < PAWN || type > KING) {
                empty++;
                continue;
            }
            // A run of empty squares is written when a piece ends it, and again after the last
            // file for a run that reaches the edge.
            if (empty) *o++ = static_cast<char>('0' + empty);
            empty = 0;
            *o++ = piece_to_letter((p->occupied[WHITE] & square_bit(square)) ? WHITE : BLACK, type);
        }
        if (empty) *o++ = static_cast<char>('0' + empty);
        if (rank) *o++ = '/';
    }
    *o++ = ' ';
    *o++ = p->side == WHITE ? 'w' : 'b';
    *o++ = ' ';
    const char* before = o;
    for (int colour = WHITE; colour <= BLACK; colour++) {
        // The king side goes first, which gives the usual KQkq order.
        for (int side = 1; side >= 0; side--) {
            const int rook = p->castle[colour][side].rook_from;
            // A path outlives its right, so rook_from alone proves nothing; the castling bit
            // decides. Slots that were not granted hold square 32, which the back rank mask
            // removes.
            if (!(p->castling & back_rank(colour) & square_bit(rook))) continue;
            // K and Q name the outermost rook; an inner one, or any in Fischer random
            // chess, is named by its file.
            const bitboard_t rooks = p->pieces[piece_index(colour, ROOK)] & back_rank(colour);
            const bool outermost = side ? reverse_scan(rooks) == rook : forward_scan(rooks) == rook;
            char letter = !chess960 && outermost ? (side ? 'k' : 'q') : static_cast<char>('a' + rook % 8);
            if (colour == WHITE) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
            *o++ = letter;
        }
    }
    if (o == before) *o++ = '-';
    *o++ = ' ';
    if (p->en_passant) {
        square_to_string(forward_scan(p->en_passant), o);
        o += 2;
    } else {
        *o++ = '-';
    }
    // The position does not keep the clocks as FEN counts them, so fixed values are written. This
    // copy also terminates the string.
    std::strcpy(o, " 0 1");
}

// Turns coordinates into a move word using what stands on the board, and returns 0 for text that
// is too short or names no square. Legality is not tested, so a well-formed but illegal move still
// yields a word.
move_t parse_move(const char* text, const position_t* p, bool chess960)
{
    if (std::strlen(text) < 4) return 0;
    const int from = parse_square(text);
    const int to = parse_square(text + 2);
    if (from < 0 || to < 0) return 0;
    int promotion = NO_PIECE;
    // The mask keeps the result from exceeding NO_PIECE, whatever the letter table returns.
    if (text[4] != '\0') promotion = letter_to_piece(text[4]) & NO_PIECE;
    const int piece = mailbox_piece(p->board[from]);
    int captured = mailbox_piece(p->board[to]);
    // The target square is empty, so the mailbox shows no victim there. Make removes the passed
    // pawn because of this field.
    if (p->board[from] == PAWN && (p->en_passant & square_bit(to))) captured = PAWN;
    // Castling reads in the one form castling_names_rook gives it; the other form reads
    // as a move no one lists.
    if (piece == KING && promotion == NO_PIECE) {
        const int colour = (p->occupied[BLACK] & square_bit(from)) ? BLACK : WHITE;
        for (int side = 0; side < 2; side++) {
            const castling_path_t& path = p->castle[colour][side];
            if (!(p->castling & back_rank(colour) & square_bit(path.rook_from)) || p->king_square[colour] != from) continue;
            const bool named = castling_names_rook(from, path.king_to, chess960) ? to == path.rook_from : to == path.king_to;
            if (named) return castling_move(p, colour, side);
        }
    }
    return make_move_word(from, to, piece, captured, promotion);
}

// Writes two characters and no terminator; callers add their own.
void square_to_string(int square, char* out)
{
    out[0] = static_cast<char>('a' + square % 8);
    out[1] = static_cast<char>('1' + square / 8);
}

// The buffer needs six characters for a promotion such as "e7e8q" with its terminator, and five
// otherwise.
void move_to_string(move_t move, char* out, bool chess960)
{
    square_to_string(move_from(move), out);
    const bool rook_named = is_castling(move) && castling_names_rook(move_from(move), move_to(move), chess960);
    square_to_string(rook_named ? castling_rook(move) : move_to(move), out + 2);
    int length = 4;
    // NO_PIECE lies above KING, so the comparison is true for a promotion alone. The black letter
    // is taken because move text uses lower case for both sides.
    if (move_promotion(move) <= KING) out[length++] = cached->piece_letter[piece_index(BLACK, move_promotion(move))];
    out[length] = '\0';
}


// What make keeps in the undo arrays before it changes anything, castling or not.
static inline void save_undo(position_t* p, int ply)
{
    p->undo_en_passant[ply] = p->en_passant;
    p->undo_castling[ply] = p->castling;
    p->undo_irreversible[ply] = p->irreversible;
    p->undo_key[ply] = p->key;
}

// What unmake takes back from the undo arrays, castling or not.
static inline void restore_undo(position_t* p, int ply)
{
    // Forgets the key that make appended; the array entry itself stays and the next move
    // overwrites it.
    p->history_count--;
    p->castling = p->undo_castling[ply];
    p->en_passant = p->undo_en_passant[ply];
    p->key = p->undo_key[ply];
    p->irreversible = static_cast<std::int32_t>(p->undo_irreversible[ply]);
    // After this flip side names the mover again, which is why both unmake paths call here before
    // reading it.
    p->side ^= 1;
}

// Castling lifts the king and the rook before placing either: in Fischer random chess
// each may land on the other's square, or stay where it is.
// Sets, not flips: a king or rook that stays where it is must stay in its set.
static inline void move_castling_pieces(position_t* p, int us, int king_from, int king_to, int rook_from, int rook_to)
{
    const bitboard_t lifted = square_bit(king_from) | square_bit(rook_from);
    const bitboard_t placed = square_bit(king_to) | square_bit(rook_to);
    p->pieces[piece_index(us, KING)] = (p->pieces[piece_index(us, KING)] & ~square_bit(king_from)) | square_bit(king_to);
    p->pieces[piece_index(us, ROOK)] = (p->pieces[piece_index(us, ROOK)] & ~square_bit(rook_from)) | square_bit(rook_to);
    p->occupied[us] = (p->occupied[us] & ~lifted) | placed;
    // Both squares are cleared before either piece is written. With the king on f1 and the rook on
    // g1 they swap: clearing g1 after placing the king there would erase it.
    p->board[king_from] = EMPTY_SQUARE;
    p->board[rook_from] = EMPTY_SQUARE;
    p->board[king_to] = KING;
    p->board[rook_to] = ROOK;
    p->king_square[us] = king_to;
}

// SUMS chooses at compile time whether the evaluation sums are kept. Nothing is captured here, so
// the opponent's sets and rights stay untouched.
template <bool SUMS> [[gnu::noinline]] static void make_castling(position_t* p, move_t move, int ply)
{
    const int us = p->side;
    // The path is read from the position, not from the move word, and make leaves it in place
    // after the right is gone. Unmake depends on finding it there.
    const castling_path_t& path = p->castle[us][castling_side(move)];
    const int king_from = move_from(move), king_to = path.king_to, rook_from = path.rook_from, rook_to = path.rook_to;
    const std::uint64_t* z = zobrist;
    std::uint64_t key = p->key;
    save_undo(p, ply);

    move_castling_pieces(p, us, king_from, king_to, rook_from, rook_to);
    key ^= z[zobrist_piece(us, KING, king_from)] ^ z[zobrist_piece(us, KING, king_to)] ^ path.rook_key;
    if (SUMS) {
        const std::int32_t* rook_value = placement_table.value[piece_index(us, ROOK)];
        p->placement[us] += rook_value[rook_to] - rook_value[rook_from];
    }

    if (p->en_passant) {
        key ^= z[ZOBRIST_EN_PASSANT + forward_scan(p->en_passant)];
        p->en_passant = 0;
    }
    // Castling ends both rights of the side, so a second right on the other wing must leave the
    // key too.
    for (bitboard_t removed = p->castling & back_rank(us); removed; removed &= removed - 1)
        key ^= z[ZOBRIST_CASTLING + forward_scan(removed)];
    p->castling &= ~back_rank(us);

    p->side = us ^ 1;
    key ^= z[ZOBRIST_SIDE];
    p->occupied_all = p->occupied[WHITE] | p->occupied[BLACK];
    p->key = key;
    p->key_history[p->history_count++] = key;
}

template <bool SUMS> [[gnu::noinline]] static void unmake_castling(position_t* p, move_t move, int ply)
{
    restore_undo(p, ply);
    const int us = p->side;
    const castling_path_t& path = p->castle[us][castling_side(move)];
    const int king_from = move_from(move), king_to = path.king_to, rook_from = path.rook_from, rook_to = path.rook_to;

    // Start and landing squares are exchanged, which puts both pieces back.
    move_castling_pieces(p, us, king_to, king_from, rook_to, rook_from);
    if (SUMS) {
        const std::int32_t* rook_value = placement_table.value[piece_index(us, ROOK)];
        p->placement[us] -= rook_value[rook_to] - rook_value[rook_from];
    }
    p->occupied_all = p->occupied[WHITE] | p->occupied[BLACK];
}

// Applies a move the caller has already found legal; the piece and the victim are taken from the
// move word without checking the board. Key changes gather in a local and are stored at the end.
template <bool SUMS> [[gnu::noinline]] static void make_move_with(position_t* p, move_t move, int ply)
{
    if (is_castling(move)) [[unlikely]] {
        make_castling<SUMS>(p, move, ply);
        return;
    }
    const int from = move_from(move), to = move_to(move), piece = move_piece(move);
    const int captured = move_captured(move), promotion = move_promotion(move);
    const int us = p->side, them = us ^ 1;
    const std::uint64_t* z = zobrist;
    const cached_tables_t& c = *cached;
    std::uint64_t key = p->key;
    save_undo(p, ply);

    const bitboard_t from_bit = square_bit(from), to_bit = square_bit(to);
    p->pieces[piece_index(us, piece)] ^= from_bit;
    p->occupied[us] ^= from_bit;
    key ^= z[zobrist_piece(us, piece, from)];
    p->board[from] = EMPTY_SQUARE;

    // On a promotion the pawn leaves from and the new piece arrives on to. For e7e8q the pawn set
    // loses e7 and the queen set gains e8.
    const int placed = promotion == NO_PIECE ? piece : promotion;
    p->pieces[piece_index(us, placed)] |= to_bit;
    key ^= z[zobrist_piece(us, placed, to)];
    p->board[to] = placed;
    const std::int32_t(*value)[64] = placement_table.value;
    if (SUMS) {
        p->placement[us] += value[piece_index(us, placed)][to] - value[piece_index(us, piece)][from];
        if (promotion != NO_PIECE) p->material[us] += material_value[promotion] - material_value[PAWN];
    }

    if (captured != NO_PIECE) {
        // history_count is still the index this move's key will take below, so the repetition
        // search stops at the position right after the capture.
        p->irreversible = p->history_count;
        // A right is a bit on its rook's square, so capturing on that square ends the right.
        if (p->castling & to_bit) {
            p->castling ^= to_bit;
            key ^= z[ZOBRIST_CASTLING + to];
        }
        int captured_square = to;
        // Must be tested before the old target is cleared further down. The victim stands beside
        // the target square, so its own mailbox entry has to be emptied; in other captures the
        // arriving piece has already overwritten it.
        if (piece == PAWN && (p->en_passant & to_bit)) {
            captured_square = en_passant_victim(to);
            p->board[captured_square] = EMPTY_SQUARE;
        }
        const bitboard_t captured_bit = square_bit(captured_square);
        p->occupied[them] &= ~captured_bit;
        p->pieces[piece_index(them, captured)] &= ~captured_bit;
        key ^= z[zobrist_piece(them, captured, captured_square)];
        if (SUMS) {
            p->material[them] -= material_value[captured];
            p->placement[them] -= value[piece_index(them, captured)][captured_square];
        }
    }
    p->occupied[us] |= to_bit;

    // A target lasts for one reply. It leaves the key here, before a double push below may set a
    // new one.
    if (p->en_passant) {
        key ^= z[ZOBRIST_EN_PASSANT + forward_scan(p->en_passant)];
        p->en_passant = 0;
    }

    if (piece == ROOK) {
        if (p->castling & from_bit) {
            p->castling ^= from_bit;
            key ^= z[ZOBRIST_CASTLING + from];
        }
    } else if (piece == KING) {
        p->king_square[us] = to;
        for (bitboard_t removed = p->castling & back_rank(us); removed; removed &= removed - 1)
            key ^= z[ZOBRIST_CASTLING + forward_scan(removed)];
        p->castling &= ~back_rank(us);
    } else if (piece == PAWN) {
        const bitboard_t single = c.pawn_single_push[us][from];
        // A destination among the pushes but not the single push is a double step. For e2e4, from
        // is 12, single is square 20 and to is 28, so e3 becomes the target.
        if ((c.pawn_pushes[us][from] & to_bit) && !(single & to_bit)) {
            p->en_passant = single;
            key ^= z[ZOBRIST_EN_PASSANT + forward_scan(single)];
        }
    }

    p->side = them;
    key ^= z[ZOBRIST_SIDE];
    p->occupied_all = p->occupied[WHITE] | p->occupied[BLACK];
    p->key = key;
    p->key_history[p->history_count++] = key;
}

void make_move(position_t* p, move_t move, int ply) { make_move_with<true>(p, move, ply); }
// Skips the material and placement sums, so they go stale after this call. It must be paired with
// perft_unmake_move, which leaves them alone too; mixing the pairs would corrupt them.
void perft_make_move(position_t* p, move_t move, int ply) { make_move_with<false>(p, move, ply); }



template <bool SUMS> static inline void unmake_move_with(position_t* p, move_t move, int ply)
{
    if (is_castling(move)) [[unlikely]] {
        unmake_castling<SUMS>(p, move, ply);
        return;
    }
    const int from = move_from(move), to = move_to(move), piece = move_piece(move);
    const int captured = move_captured(move), promotion = move_promotion(move);

    // Comes first because the steps below need the mover's side and the old en passant target. The
    // key needs no reverse hashing, since the saved one is put back.
    restore_undo(p, ply);
    const int us = p->side, them = us ^ 1;

    const bitboard_t from_bit = square_bit(from), to_bit = square_bit(to);
    p->pieces[piece_index(us, piece)] |= from_bit;
    p->occupied[us] = (p->occupied[us] | from_bit) & ~to_bit;
    p->board[from] = piece;
    // Emptied first, then refilled below if a piece was captured on this square. After an en
    // passant capture it rightly stays empty.
    p->board[to] = EMPTY_SQUARE;
    const int placed = promotion == NO_PIECE ? piece : promotion;
    p->pieces[piece_index(us, placed)] &= ~to_bit;
    const std::int32_t(*value)[64] = placement_table.value;
    if (SUMS) {
        p->placement[us] -= value[piece_index(us, placed)][to] - value[piece_index(us, piece)][from];
        if (promotion != NO_PIECE) p->material[us] -= material_value[promotion] - material_value[PAWN];
    }

    if (captured != NO_PIECE) {
        int captured_square = to;
        // With the old target restored, this is the same test make used, so the pawn returns to
        // the square it was taken from.
        if (piece == PAWN && (p->en_passant & to_bit)) captured_square = en_passant_victim(to);
        const bitboard_t captured_bit = square_bit(captured_square);
        p->occupied[them] |= captured_bit;
        p->pieces[piece_index(them, captured)] |= captured_bit;
        p->board[captured_square] = captured;
        if (SUMS) {
            p->material[them] += material_value[captured];
            p->placement[them] += value[piece_index(them, captured)][captured_square];
        }
    }

    if (piece == KING) {
        p->king_square[us] = from;
    }
    p->occupied_all = p->occupied[WHITE] | p->occupied[BLACK];
}

void unmake_move(position_t* p, move_t move, int ply) { unmake_move_with<true>(p, move, ply); }
void perft_unmake_move(position_t* p, move_t move, int ply) { unmake_move_with<false>(p, move, ply); }

// Passes the turn without moving. The en passant target is the one thing saved, because rights,
// pieces and the history are left as they are; no key is appended.
void make_null_move(position_t* p, int ply)
{
    p->side ^= 1;
    p->undo_en_passant[ply] = p->en_passant;
    p->key ^= zobrist[ZOBRIST_SIDE];
    if (p->en_passant) {
        p->key ^= zobrist[ZOBRIST_EN_PASSANT + forward_scan(p->en_passant)];
        p->en_passant = 0;
    }
}

void unmake_null_move(position_t* p, int ply)
{
    p->side ^= 1;
    p->en_passant = p->undo_en_passant[ply];
    // XOR undoes itself, so the key is right again provided it is as make_null_move left it. No
    // target needs hashing out first, because the null move had cleared it.
    p->key ^= zobrist[ZOBRIST_SIDE];
    if (p->en_passant) p->key ^= zobrist[ZOBRIST_EN_PASSANT + forward_scan(p->en_passant)];
}

// Returns 1 as soon as one earlier position has the current key; it does not count how many times
// it occurred.
int is_repetition(const position_t* p)
{
    // Too short a history to hold a repetition worth scoring; the test looks back over the
    // same side's positions since the last capture.
    const int n = p->history_count;
    if (n <= 9) return 0;
    // After a normal move the current key sits at n - 1, so n - 3 is two plies earlier with the
    // same side to move. With n = 12 the search visits 9, 7, 5 and so on, down to the last
    // capture.
    for (int i = n - 3; i >= p->irreversible; i -= 2)
        if (p->key_history[i] == p->key) return 1;
    return 0;
}

// The logistic fit of the fitted evaluation's weights (Texel's method): each position's
// score is the sum of its trace's counts times the weights, tapered by phase; the fit
// minimises the squared distance between sigmoid(K * score / 400) and the game's result
// with Adam over full batches. K is fitted first to the classic evaluation, so that the
// new weights keep its centipawn scale. Writes the weights as a source file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "flags.h"

#include "board.h"
#include "engine.h"
#include "eval.h"
#include "eval_full.h"
#include "movegen.h"
#include "search.h"

namespace {

struct options_t {
    std::vector<std::string> data;
    const char* out = nullptr;
    int epochs = 2000;
    int threads = 4;
    double rate = 1.0;
    double lambda = 1.0;      // weight of the result in the target; the rest is the search's score
    double holdout = 0.04;    // the last part of each file (whole games) is held out
    double reg = 0;           // L2 pull towards 0 of every weight but material, for rare terms
    long max_positions = 0;   // 0 = all
    bool from_current = false; // start from the compiled weights instead of material alone
    const char* labels = nullptr; // what set the targets, for the header, when not the games' results
    bool check_only = false;   // only report the held-out losses of the compiled evaluations
    bool best = false;         // write the weights of the best held-out loss seen, not the last
};

// One coefficient of a position: a weight's count, white's less black's.
struct entry_t {
    std::uint16_t index;
    std::int16_t count;
};

struct sample_t {
    std::uint32_t first; // into the entries
    std::uint16_t count;
    std::uint8_t phase;
    std::uint8_t scale;
    std::uint8_t danger[2]; // the king danger's entries of each colour, after the linear ones
    float target;
    float result;
    float classic;  // the classic evaluation, white's view
    float full;     // the compiled fitted evaluation, white's view
};

struct data_set_t {
    std::vector<entry_t> entries;
    std::vector<sample_t> samples;
};

constexpr bool is_danger(int w) { return w >= W_KING_DANGER && w <= W_KING_DANGER_LAST; }

double sigmoid(double k, double score) { return 1.0 / (1.0 + std::exp(-k * score / 400.0)); }

// A position whose side to move wins material at once is no quiet position.
bool quiet(position_t* p)
{
    move_t list[MAX_MOVES];
    int count = 0;
    generate_captures(p, list, &count);
    for (int i = 0; i < count; i++)
        if (is_legal_move(p, list[i], 0) && (move_promotion(list[i]) != NO_PIECE || see(p, list[i]) > 0)) return false;
    return true;
}

void read_data(const options_t& options, data_set_t* train, data_set_t* held_out)
{
    static position_t position;
    static eval_trace_t trace;
    std::unordered_set<std::uint64_t> seen;
    long read = 0, skipped_noisy = 0, skipped_repeat = 0;
    for (const std::string& path : options.data) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        std::vector<std::string> lines;
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), f)) lines.emplace_back(buffer);
        std::fclose(f);
        const std::size_t held_from = lines.size() - static_cast<std::size_t>(static_cast<double>(lines.size()) * options.holdout);
        for (std::size_t i = 0; i < lines.size(); i++) {
            if (options.max_positions && static_cast<long>(train->samples.size() + held_out->samples.size()) >= options.max_positions) break;
            const std::string& line = lines[i];
            const std::size_t a = line.find(';'), b = line.find(';', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            const std::string fen = line.substr(0, a);
            const double result = std::atof(line.c_str() + a + 1);
            const double score = std::atof(line.c_str() + b + 1);
            read++;
            if (parse_fen(&position, fen.c_str()) < 0) continue;
            if (!seen.insert(position.key).second) {
                skipped_repeat++;
                continue;
            }
            if (!quiet(&position)) {
                skipped_noisy++;
                continue;
            }
            const int full = evaluate_full_traced(&position, &trace);
            data_set_t* set = i >= held_from ? held_out : train;
            sample_t s{};
            s.first = static_cast<std::uint32_t>(set->entries.size());
            for (int w = 0; w < EVAL_FULL_WEIGHTS; w++) {
                const int c = trace.coeff[w][WHITE] - trace.coeff[w][BLACK];
                if (c != 0 && !is_danger(w)) set->entries.push_back({static_cast<std::uint16_t>(w), static_cast<std::int16_t>(c)});
            }
            s.count = static_cast<std::uint16_t>(set->entries.size() - s.first);
            // The king danger is valued per colour, so its counts are kept apart.
            for (int colour = WHITE; colour <= BLACK; colour++) {
                const std::size_t before = set->entries.size();
                for (int w = W_KING_DANGER; w <= W_KING_DANGER_LAST; w++)
                    if (const int c = trace.coeff[w][colour]) set->entries.push_back({static_cast<std::uint16_t>(w), static_cast<std::int16_t>(c)});
                s.danger[colour] = static_cast<std::uint8_t>(set->entries.size() - before);
            }
            s.phase = static_cast<std::uint8_t>(trace.phase);
            s.scale = static_cast<std::uint8_t>(trace.scale);
            s.result = static_cast<float>(result);
            s.target = static_cast<float>(score); // the search's score until K is known
            const int classic = evaluate(&position);
            s.classic = static_cast<float>(position.side == WHITE ? classic : -classic);
            s.full = static_cast<float>(position.side == WHITE ? full : -full);
            set->samples.push_back(s);
        }
        std::fprintf(stderr, "read %s: %zu training and %zu held-out positions so far\n", path.c_str(), train->samples.size(),
                     held_out->samples.size());
    }
    std::fprintf(stderr, "%ld lines: %ld repeated, %ld not quiet\n", read, skipped_repeat, skipped_noisy);
}

double loss_of(const data_set_t& set, double k, float sample_t::*score)
{
    double total = 0;
    for (const sample_t& s : set.samples) {
        const double e = sigmoid(k, s.*score) - s.result;
        total += e * e;
    }
    return total / static_cast<double>(std::max<std::size_t>(1, set.samples.size()));
}

// The K that best fits the classic evaluation to the results (golden-section search).
double fit_k(const data_set_t& set)
{
    double lo = 0.1, hi = 4.0;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 60; i++) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (loss_of(set, a, &sample_t::classic) < loss_of(set, b, &sample_t::classic)) hi = b;
        else lo = a;
    }
    return (lo + hi) / 2;
}

struct weights_t {
    std::vector<double> mg, eg;
};

// A position's model score, with each colour's king danger sums for the gradient.
struct model_t {
    double score;
    double danger_mg[2], danger_eg[2];
};

// The king danger's value, as king_danger_value has it, and its slope.
inline double danger_mg_value(double d)
{
    const double capped = std::min(d, double{KING_DANGER_MG_CAP});
    return d > 0 ? capped * capped / KING_DANGER_MG_DIVISOR : 0;
}
inline double danger_mg_slope(double d) { return d > 0 && d < KING_DANGER_MG_CAP ? 2 * d / KING_DANGER_MG_DIVISOR : 0; }
inline double danger_eg_value(double d) { return d > 0 ? d / KING_DANGER_EG_DIVISOR : 0; }
inline double danger_eg_slope(double d) { return d > 0 ? 1.0 / KING_DANGER_EG_DIVISOR : 0; }

inline model_t model_of(const data_set_t& set, const sample_t& s, const weights_t& w)
{
    model_t m{};
    double mg = 0, eg = 0;
    const entry_t* e = &set.entries[s.first];
    for (int i = 0; i < s.count; i++) {
        mg += w.mg[e[i].index] * e[i].count;
        eg += w.eg[e[i].index] * e[i].count;
    }
    e += s.count;
    for (int colour = WHITE; colour <= BLACK; colour++) {
        double dmg = 0, deg = 0;
        for (int i = 0; i < s.danger[colour]; i++, e++) {
            dmg += w.mg[e->index] * e->count;
            deg += w.eg[e->index] * e->count;
        }
        const double sign = colour == WHITE ? 1 : -1;
        mg += sign * danger_mg_value(dmg);
        eg += sign * danger_eg_value(deg);
        m.danger_mg[colour] = dmg;
        m.danger_eg[colour] = deg;
    }
    m.score = (mg * s.phase + eg * s.scale / SCALE_NORMAL * (PHASE_MAX - s.phase)) / PHASE_MAX;
    return m;
}

// The loss over `set` and, when `gradient` is given, its gradient (mg then eg), over threads.
double evaluate_loss(const data_set_t& set, const weights_t& w, double k, int threads, std::vector<double>* gradient)
{
    const std::size_t n = set.samples.size();
    std::vector<double> losses(static_cast<std::size_t>(threads), 0.0);
    std::vector<std::vector<double>> partial(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            std::vector<double>& g = partial[static_cast<std::size_t>(t)];
            if (gradient) g.assign(2 * EVAL_FULL_WEIGHTS, 0.0);
            double loss = 0;
            for (std::size_t i = n * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
                 i < n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads); i++) {
                const sample_t& s = set.samples[i];
                const model_t m = model_of(set, s, w);
                const double p = sigmoid(k, m.score);
                const double error = p - s.target;
                loss += error * error;
                if (!gradient) continue;
                const double d = 2 * error * p * (1 - p) * k / 400.0;
                const double dmg = d * s.phase / PHASE_MAX;
                const double deg = d * s.scale / SCALE_NORMAL * (PHASE_MAX - s.phase) / PHASE_MAX;
                const entry_t* e = &set.entries[s.first];
                for (int j = 0; j < s.count; j++) {
                    g[e[j].index] += dmg * e[j].count;
                    g[EVAL_FULL_WEIGHTS + e[j].index] += deg * e[j].count;
                }
                e += s.count;
                for (int colour = WHITE; colour <= BLACK; colour++) {
                    const double sign = colour == WHITE ? 1 : -1;
                    const double smg = sign * dmg * danger_mg_slope(m.danger_mg[colour]);
                    const double seg = sign * deg * danger_eg_slope(m.danger_eg[colour]);
                    for (int j = 0; j < s.danger[colour]; j++, e++) {
                        g[e->index] += smg * e->count;
                        g[EVAL_FULL_WEIGHTS + e->index] += seg * e->count;
                    }
                }
            }
            losses[static_cast<std::size_t>(t)] = loss;
        });
    }
    for (std::thread& t : pool) t.join();
    double loss = 0;
    for (double l : losses) loss += l;
    if (gradient) {
        gradient->assign(2 * EVAL_FULL_WEIGHTS, 0.0);
        for (const std::vector<double>& g : partial)
            for (std::size_t i = 0; i < g.size(); i++) (*gradient)[i] += g[i] / static_cast<double>(n);
    }
    return loss / static_cast<double>(std::max<std::size_t>(1, n));
}

void write_weights(const char* path, const weights_t& w, const options_t& options, std::size_t positions, double k,
                   double held_before, double held_after)
{
    FILE* f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        std::exit(1);
    }
    std::fprintf(f, "// The fitted evaluation's weights. Generated by bench/tune/tune (a logistic fit of\n"
                    "// %zu quiet positions of the engine's own games%s%s, %d epochs, K %.4f, result weight %.2f,\n"
                    "// L2 pull %g;"
                    " held-out loss %.6f with the classic evaluation, %.6f with these weights).\n"
                    "// Do not edit: bench/tune/regenerate.sh makes the games again and rewrites this file.\n",
            positions, options.labels ? " labelled by " : "", options.labels ? options.labels : "", options.epochs, k, options.lambda, options.reg, held_before, held_after);
    std::fprintf(f, "#include \"eval_full.h\"\n\n// clang-format off\nconst score_t eval_full_weights[EVAL_FULL_WEIGHTS] = {\n");
    for (int t = 0; t < eval_full_term_count; t++) {
        const eval_full_term_info_t& term = eval_full_terms[t];
        std::fprintf(f, "    // %s\n", term.name);
        const int per_line = term.size % 8 == 0 || term.size > 8 ? 8 : term.size;
        for (int i = 0; i < term.size; i++) {
            const int index = term.offset + i;
            auto clamp = [](double v) { return static_cast<int>(std::clamp(std::lround(v), -32000l, 32000l)); };
            std::fprintf(f, "%sS(%5d, %5d),%s", i % per_line == 0 ? "    " : " ", clamp(w.mg[static_cast<std::size_t>(index)]),
                         clamp(w.eg[static_cast<std::size_t>(index)]), (i % per_line == per_line - 1 || i == term.size - 1) ? "\n" : "");
        }
    }
    std::fprintf(f, "};\n// clang-format on\n");
    std::fclose(f);
}

// The fitted evaluation's time a position, over the first positions of the first file.
void report_speed(const options_t& options)
{
    // Few enough that the records stay in cache, as the searched position does.
    std::vector<position_t> positions(256);
    FILE* f = std::fopen(options.data[0].c_str(), "r");
    char buffer[512];
    std::size_t n = 0;
    while (n < positions.size() && f && std::fgets(buffer, sizeof(buffer), f)) {
        char* end = std::strchr(buffer, ';');
        if (!end) continue;
        *end = 0;
        if (parse_fen(&positions[n], buffer) >= 0) n++;
    }
    if (f) std::fclose(f);
    auto time = [&](auto evaluation) {
        long sum = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int round = 0; round < 4000; round++)
            for (std::size_t i = 0; i < n; i++) sum += evaluation(&positions[i]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return std::make_pair(seconds * 1e9 / (4000.0 * static_cast<double>(n)), sum);
    };
    const auto full = time([](const position_t* p) { return evaluate_full(p); });
    static pawn_cache_t cache;
    const auto cached = time([](const position_t* p) { return evaluate_full(p, &cache); });
    std::printf("fitted evaluation: %.1f ns a position, %.1f ns with a pawn cache (%zu positions, checksums %ld %ld)\n", full.first,
                cached.first, n, full.second, cached.second);
}

void usage()
{
    std::fprintf(stderr, "usage: tune [--out FILE] [--epochs N] [--threads N] [--rate R] [--lambda L] [--holdout F] [--reg R]\n"
                         "            [--max-positions N] [--from-current] [--labels TEXT] [--check] [--best] DATA...\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    options_t options;
    const std::vector<flag_t> flags = {
        {"--out", true, [&](const char* v) { options.out = v; }},
        {"--epochs", true, [&](const char* v) { options.epochs = std::atoi(v); }},
        {"--threads", true, [&](const char* v) { options.threads = std::max(1, std::atoi(v)); }},
        {"--rate", true, [&](const char* v) { options.rate = std::atof(v); }},
        {"--lambda", true, [&](const char* v) { options.lambda = std::atof(v); }},
        {"--holdout", true, [&](const char* v) { options.holdout = std::atof(v); }},
        {"--reg", true, [&](const char* v) { options.reg = std::atof(v); }},
        {"--max-positions", true, [&](const char* v) { options.max_positions = std::atol(v); }},
        {"--from-current", false, [&](const char*) { options.from_current = true; }},
        {"--labels", true, [&](const char* v) { options.labels = v; }},
        {"--check", false, [&](const char*) { options.check_only = true; }},
        {"--best", false, [&](const char*) { options.best = true; }},
    };
    options.data = parse_flags(argc, argv, flags, usage);
    if (options.data.empty() || (!options.out && !options.check_only)) usage();

    engine_init();
    data_set_t train, held_out;
    read_data(options, &train, &held_out);
    const double k = fit_k(train);
    const double classic_train = loss_of(train, k, &sample_t::classic), classic_held = loss_of(held_out, k, &sample_t::classic);
    std::printf("K %.4f: classic evaluation loss %.6f training, %.6f held out\n", k, classic_train, classic_held);
    std::printf("compiled fitted evaluation: loss %.6f training, %.6f held out\n", loss_of(train, k, &sample_t::full),
                loss_of(held_out, k, &sample_t::full));
    std::fflush(stdout);
    if (options.check_only) {
        report_speed(options);
        return 0;
    }

    // The held-out positions are measured against their results alone.
    for (sample_t& s : train.samples) s.target = static_cast<float>(options.lambda * s.result + (1 - options.lambda) * sigmoid(k, s.target));
    for (sample_t& s : held_out.samples) s.target = s.result;

    weights_t w;
    w.mg.assign(EVAL_FULL_WEIGHTS, 0.0);
    w.eg.assign(EVAL_FULL_WEIGHTS, 0.0);
    static constexpr double material[5] = {100, 300, 310, 500, 900};
    // The king danger starts where a sum of a few attackers is worth a pawn or two: at 0 its
    // square would have no slope to leave it by.
    static constexpr double danger[12][2] = {{48, 41}, {24, 35}, {36, 8}, {30, 6}, {25, 20}, {42, 41},
                                             {112, 117}, {59, 59}, {90, 98}, {93, 83}, {-237, -259}, {-74, -26}};
    for (int i = 0; i < EVAL_FULL_WEIGHTS; i++) {
        const std::size_t u = static_cast<std::size_t>(i);
        if (options.from_current) {
            w.mg[u] = mg_of(eval_full_weights[i]);
            w.eg[u] = eg_of(eval_full_weights[i]);
        } else if (i >= W_MATERIAL && i <= W_MATERIAL_LAST) {
            w.mg[u] = w.eg[u] = material[i - W_MATERIAL];
        } else if (is_danger(i)) {
            w.mg[u] = danger[i - W_KING_DANGER][0];
            w.eg[u] = danger[i - W_KING_DANGER][1];
        }
    }

    // Adam over full batches; the rate falls off over the last part of the run.
    std::vector<double> gradient, m1(2 * EVAL_FULL_WEIGHTS, 0.0), m2(2 * EVAL_FULL_WEIGHTS, 0.0);
    const double beta1 = 0.9, beta2 = 0.999;
    const auto start = std::chrono::steady_clock::now();
    const double start_held = evaluate_loss(held_out, w, k, options.threads, nullptr);
    std::printf("start: held-out loss %.6f\n", start_held);
    weights_t best = w;
    double best_held = start_held;
    for (int epoch = 1; epoch <= options.epochs; epoch++) {
        const double loss = evaluate_loss(train, w, k, options.threads, &gradient);
        for (int i = 0; i < EVAL_FULL_WEIGHTS; i++) {
            if (i >= W_MATERIAL && i <= W_MATERIAL_LAST) continue;
            const std::size_t u = static_cast<std::size_t>(i);
            gradient[u] += 2 * options.reg * w.mg[u];
            gradient[EVAL_FULL_WEIGHTS + u] += 2 * options.reg * w.eg[u];
        }
        const double progress = static_cast<double>(epoch) / options.epochs;
        const double rate = options.rate * (progress < 0.6 ? 1.0 : 0.1 + 0.9 * (1.0 - progress) / 0.4);
        for (std::size_t i = 0; i < gradient.size(); i++) {
            m1[i] = beta1 * m1[i] + (1 - beta1) * gradient[i];
            m2[i] = beta2 * m2[i] + (1 - beta2) * gradient[i] * gradient[i];
            const double mhat = m1[i] / (1 - std::pow(beta1, epoch)), vhat = m2[i] / (1 - std::pow(beta2, epoch));
            std::vector<double>& side = i < EVAL_FULL_WEIGHTS ? w.mg : w.eg;
            side[i % EVAL_FULL_WEIGHTS] -= rate * mhat / (std::sqrt(vhat) + 1e-12);
        }
        if (epoch % 50 == 0 || epoch == options.epochs) {
            const double held = evaluate_loss(held_out, w, k, options.threads, nullptr);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("epoch %5d/%d  training %.6f  held out %.6f  rate %.3f  %.0f s (%.0f s left)\n", epoch, options.epochs, loss, held,
                        rate, seconds, seconds / epoch * (options.epochs - epoch));
            std::fflush(stdout);
            if (held < best_held) {
                best_held = held;
                best = w;
            }
        }
    }
    // Positions of one game are alike, so rare weights can fit a few games' noise: the
    // held-out games say when the fit stopped generalising.
    if (options.best) w = best;
    const double held = evaluate_loss(held_out, w, k, options.threads, nullptr);
    std::printf("held-out loss: %.6f classic, %.6f at the start, %.6f fitted\n", classic_held, start_held, held);
    write_weights(options.out, w, options, train.samples.size(), k, classic_held, held);
    std::printf("wrote %s\n", options.out);
    engine_shutdown();
    return 0;
}

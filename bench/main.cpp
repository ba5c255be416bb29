// One benchmark binary for the whole toolkit. Two kinds of rows:
//
// - Paired rows (paired.h; the RSA, stream and kernel rows): both sides in this process, in
//   alternating rounds, the ratio ours / reference taken per round and reported as median
//   [min..max]. A paired target is met when the median is at or below it; "met" and "MISSED"
//   are printed as "unsettled" when the range crosses the target.
// - Google Benchmark rows named "<work>/<who>", where <who> is "ours" for this library and the
//   reference's name ("openssl", "gmp") otherwise, repeated five times in random order with the
//   median kept (the ratio of two medians, which noise can move: these rows are to be paired).
//
// At the end the tables are printed and, with --json=<path>, written as JSON: the targets, how
// our costs grow with the key length and the stream length, and every other pair.
// Options of our own: --rounds=N (paired rounds, 21), --paired_filter=TEXT (paired rows whose
// work contains TEXT), --paired_only, --no_paired; the rest goes to Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "machine.h"
#include "paired.h"

namespace {

// `work` and `reference` must match the two halves of a benchmark's name, "<work>/<who>", since
// targets_table looks the timings up by these strings. `ratio` is the highest ours / reference
// that still counts as met: 0.8 asks us to need at most 80% of the reference's time, 8.0 lets us
// take eight times as long.
struct Target {
    const char *work, *reference, *what;
    double ratio;
};

// A work measured against two references has two entries, as modexp1024 has, and each counts as a
// target of its own.
constexpr Target kTargets[] = {
    {"rsa2048_keygen", "openssl", "RSA-2048 seeded key generation, median of 16", 0.8},
    {"modexp1024", "openssl", "1024-bit modular exponentiation", 1.3},
    {"modexp1024", "gmp", "1024-bit modular exponentiation", 1.3},
    {"p256_mul", "openssl", "P-256 scalar multiplication, random point, affine result", 1.0},
    {"p256_base_mul", "openssl", "P-256 fixed-base k*G (constant time), affine result", 1.5},
    {"p256_keygen", "openssl", "nrv_gen_keypair_ecp vs key + full check + two files", 8.0},
    {"keccak256_1MiB", "openssl", "nrv_get_sha Keccak-256 over 1 MiB", 1.25},
    {"sha1_1MiB", "openssl", "nrv_get_sha SHA-1 over 1 MiB", 2.0},
};

// Targets on the time a call through the Lua binding costs above the same C call: "ours" is the
// call from Lua, "c_call" the direct one, both timed over `calls` calls per operation. These are
// absolute times, which no interleaving cancels, and a shared machine's processors change speed
// from one repetition to the next: each side's fastest repetition is compared.
struct OverheadTarget {
    // `calls` has to equal the number of calls the benchmark makes in one operation, because the
    // difference of the two timings is divided by it to get nanoseconds per call.
    const char *work, *what;
    int calls;
    double ns;
};

constexpr OverheadTarget kOverheadTargets[] = {
    {"binding_hash8", "nrv_get_hash8 of 32 bytes from Lua 5.1, above the C call", 1000, 100},
    {"binding_sha1_32B", "nrv_get_sha SHA-1 of 32 bytes into an area, above the C call", 1000, 100},
};

// A point of a growth series: the work's size in the series' unit.
struct GrowthPoint {
    // `unit` also picks the layout in growth_table: "bytes" prints a cost per byte, another unit
    // prints the factor over the series' first point.
    const char *series, *work, *unit;
    double size;
};

// Points of one series must stand together, smallest first: growth_table starts a new heading
// whenever the series name changes and takes the first point that has a figure as its base.
constexpr GrowthPoint kGrowth[] = {
    {"RSA private operation (CRT), raw block", "rsa_private_1024", "bits", 1024},
    {"RSA private operation (CRT), raw block", "rsa2048_private", "bits", 2048},
    {"RSA private operation (CRT), raw block", "rsa_private_3072", "bits", 3072},
    {"RSA private operation (CRT), raw block", "rsa_private_4096", "bits", 4096},
    {"nrv_exd_bstream encrypt + decrypt, 2048-bit key", "stream1k_2048", "bytes", 1024},
    {"nrv_exd_bstream encrypt + decrypt, 2048-bit key", "stream64k_2048", "bytes", 64 * 1024},
    {"nrv_exd_bstream encrypt + decrypt, 2048-bit key", "stream1m_2048", "bytes", 1024 * 1024},
    {"zazurade encrypt (the shell tool), 2048-bit key", "cli_encrypt_1MiB", "bytes", 1024 * 1024},
    {"zazurade encrypt (the shell tool), 2048-bit key", "cli_encrypt_100MiB", "bytes", 100 * 1024 * 1024},
};

// main places these ahead of the flags from the command line, so a flag given there is parsed
// later and replaces the default.
const char *const kDefaultFlags[] = {
    "--benchmark_repetitions=5",
    "--benchmark_min_time=0.2",
    "--benchmark_report_aggregates_only=true",
    "--benchmark_enable_random_interleaving=true",
};

// Seconds of CPU time per operation: the median when the benchmark was repeated, the plain
// figure of its single run otherwise.
struct Timing {
    // Zero stands for "no figure yet"; find() then treats the entry as absent.
    double seconds = 0;
    // Set once `seconds` holds a median, so that a plain run reported later does not overwrite it.
    bool median = false;
    double best = 0; // the fastest repetition, for benchmarks that compute a "min" statistic
    std::string error; // why the benchmark gave no figure
};

// Prints as the console reporter does and also keeps the figures for the tables. The same maps
// later receive the paired results from main, so the growth table reads both kinds of rows through
// find().
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // A failed benchmark has an entry too, with `error` set; readers should go through find() and
    // error() to tell the two cases apart.
    std::map<std::string, std::map<std::string, Timing>> by_work; // work -> who -> timing
    // Works in the order they first gave a figure. The map sorts by name, so other_table walks
    // this list instead.
    std::vector<std::string> order;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The base class does the live console output; without this call the rows would be
        // collected but not shown.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                // function_name is the registered name without the suffixes the library adds to
                // the full name, such as the repetition count, so the last slash separates work
                // from who: "modexp1024/gmp" gives "modexp1024" and "gmp".
                const std::string name = run.run_name.function_name;
                const auto slash = name.rfind('/');
                if (slash != std::string::npos)
                    by_work[name.substr(0, slash)][name.substr(slash + 1)].error = run.error_message;
                // A failed run carries no usable time, so it must not reach the code below that
                // stores one.
                continue;
            }
            // Keeps the division by iterations further down away from zero.
            if (run.iterations == 0)
                continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            const bool best = aggregate && run.aggregate_name == "min";
            // With repetitions the library also reports a mean, a standard deviation and the like
            // under the same name. Letting them through would overwrite the median with another
            // statistic.
            if (aggregate && run.aggregate_name != "median" && !best)
                continue;
            const std::string name = run.run_name.function_name;
            const auto slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            const std::string work = name.substr(0, slash), who = name.substr(slash + 1);
            // This test has to come before by_work[work] below, which creates the entry and would
            // make the work look known already.
            if (!by_work.count(work))
                order.push_back(work);
            Timing &t = by_work[work][who];
            if (best) {
                // The adjusted time is in the benchmark's own display unit and the multiplier is
                // that unit's count per second: 1500 us / 1e6 = 0.0015 s.
                t.best = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                // The minimum goes to `best` alone; falling through would put it in `seconds` in
                // place of the median.
                continue;
            }
            if (aggregate) {
                t.seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                t.median = true;
            } else if (!t.median) {
                // The accumulated time covers the whole run, in seconds, so no unit conversion is
                // needed here.
                t.seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            }
            // Work done in a child process (the shell tool) reports the child's CPU time.
            const auto child = run.counters.find("child_cpu_s");
            // This comes after both branches above because it replaces what they stored: the
            // parent's own CPU time says little about work a child did.
            if (child != run.counters.end())
                t.seconds = child->second.value;
        }
    }

    // Null means there is nothing to compare: an unknown work or side, no positive time, or an
    // error. A caller may therefore divide by the `seconds` of a non-null result. The pointer
    // refers into by_work and stays valid while that entry exists.
    const Timing *find(const std::string &work, const std::string &who) const
    {
        auto w = by_work.find(work);
        if (w == by_work.end())
            return nullptr;
        auto t = w->second.find(who);
        return t == w->second.end() || t->second.seconds <= 0 || !t->second.error.empty() ? nullptr : &t->second;
    }

    // The error of a benchmark that ran and failed, or null.
    const std::string *error(const std::string &work, const std::string &who) const
    {
        auto w = by_work.find(work);
        if (w == by_work.end())
            return nullptr;
        auto t = w->second.find(who);
        return t == w->second.end() || t->second.error.empty() ? nullptr : &t->second.error;
    }
};

// Declared apart from its definition because GCC does not accept the attribute on a definition in
// this place. With it the compiler checks the arguments against the format string, so a
// std::string has to be passed through c_str().
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // A result holds at most 511 characters; vsnprintf cuts off what is longer.
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

// A time in the unit that keeps it readable.
std::string human(double seconds)
{
    // The comparisons run from the largest unit down, so the first that fits wins: 0.00025 s is
    // below 1e-3 and prints as "250.000 us".
    if (seconds >= 1)
        return format("%.3f s", seconds);
    if (seconds >= 1e-3)
        return format("%.3f ms", seconds * 1e3);
    return format("%.3f us", seconds * 1e6);
}

// Builds one named array of the JSON document. Call row() for the entries first and section() once
// at the end, since section() wraps the text gathered so far.
struct Json {
    std::string text;
    bool first = true;
    void row(const std::string &fields)
    {
        // The separator goes before a row and not after it, so the last row leaves no trailing
        // comma.
        text += (first ? "\n    {" : ",\n    {") + fields + "}";
        first = false;
    }
    void section(const char *name, bool last)
    {
        // `first` still being true means there were no rows, and the array closes on the same line
        // as "[]". `last` leaves out the comma after the section that ends the document.
        text = "  \"" + std::string(name) + "\": [" + text + (first ? "]" : "\n  ]") + (last ? "\n" : ",\n");
    }
};

// Adds to `met` and `measured` without resetting them, so main can pass the counters that
// paired_tables has already raised and print one total.
std::string targets_table(const CollectingReporter &r, Json &json, int &met, int &measured)
{
    std::string out = "\nOther targets: ours / reference, medians of unpaired repetitions (below 1: we are faster)\n";
    out += format("%-16s %-9s %13s %13s %7s %7s  %-6s  %s\n", "work", "reference", "ours", "reference",
                  "ratio", "target", "", "what");
    for (const Target &t : kTargets) {
        const Timing *ours = r.find(t.work, "ours"), *ref = r.find(t.work, t.reference);
        // Errors are looked up separately because find() gives null both for a benchmark that
        // failed and for one that did not run. When both sides failed, our error is the one shown.
        const std::string *failed = r.error(t.work, "ours");
        if (!failed)
            failed = r.error(t.work, t.reference);
        if (failed) {
            // A failure counts as measured but not as met, so it lowers the score instead of
            // dropping out of it.
            measured++;
            out += format("%-16s %-9s %13s %13s %7s %7.2f  %-6s  %s: %s\n", t.work, t.reference, "-", "-", "-",
                          t.ratio, "FAILED", t.what, failed->c_str());
            json.row(format("\"work\": \"%s\", \"reference\": \"%s\", \"what\": \"%s\", \"target\": %.2f, "
                            "\"met\": false, \"error\": \"%s\"",
                            t.work, t.reference, t.what, t.ratio, failed->c_str()));
            continue;
        }
        // A benchmark left out, by a filter for example, does not count against the targets.
        if (!ours || !ref)
            continue;
        const double ratio = ours->seconds / ref->seconds;
        const bool ok = ratio <= t.ratio;
        measured++;
        // The bool adds 1 or 0.
        met += ok;
        out += format("%-16s %-9s %13s %13s %7.3f %7.2f  %-6s  %s\n", t.work, t.reference,
                      human(ours->seconds).c_str(), human(ref->seconds).c_str(), ratio, t.ratio,
                      ok ? "met" : "MISSED", t.what);
        json.row(format("\"work\": \"%s\", \"reference\": \"%s\", \"what\": \"%s\", \"ours_us\": %.4f, "
                        "\"reference_us\": %.4f, \"ratio\": %.4f, \"target\": %.2f, \"met\": %s",
                        t.work, t.reference, t.what, ours->seconds * 1e6, ref->seconds * 1e6, ratio,
                        t.ratio, ok ? "true" : "false"));
    }
    for (const OverheadTarget &t : kOverheadTargets) {
        const Timing *ours_t = r.find(t.work, "ours"), *c_t = r.find(t.work, "c_call");
        if (!ours_t || !c_t)
            continue;
        // `best` is filled when the benchmark computes a "min" statistic; otherwise the comparison
        // falls back to `seconds`.
        const double ours_s = ours_t->best > 0 ? ours_t->best : ours_t->seconds;
        const double c_s = c_t->best > 0 ? c_t->best : c_t->seconds;
        // Example: 250 us from Lua and 180 us from C over 1000 calls differ by 70 us, which is 70
        // ns per call and meets a target of 100. Noise can make the figure negative, which meets
        // the target too.
        const double ns = (ours_s - c_s) / t.calls * 1e9;
        const bool ok = ns <= t.ns;
        measured++;
        met += ok;
        out += format("%-16s %-9s %10.1f ns %10.1f ns %7s %4.0f ns  %-6s  %s\n", t.work, "c_call",
                      ours_s / t.calls * 1e9, c_s / t.calls * 1e9,
                      format("+%.1f", ns).c_str(), t.ns, ok ? "met" : "MISSED", t.what);
        json.row(format("\"work\": \"%s\", \"reference\": \"c_call\", \"what\": \"%s\", "
                        "\"ours_ns_per_call\": %.2f, \"c_ns_per_call\": %.2f, \"overhead_ns\": %.2f, "
                        "\"target_ns\": %.0f, \"met\": %s",
                        t.work, t.what, ours_s / t.calls * 1e9, c_s / t.calls * 1e9, ns, t.ns,
                        ok ? "true" : "false"));
    }
    return out;
}

// Per series: our time per operation, against the series' first point for key lengths and
// per byte for stream lengths, with OpenSSL's figures on the same work beside them.
std::string growth_table(const CollectingReporter &r, Json &json)
{
    // The heading is printed even when no series has a figure.
    std::string out = "\nGrowth of our costs (OpenSSL on the same work beside them)";
    std::string series;
    double first = 0, first_size = 0;
    for (const GrowthPoint &g : kGrowth) {
        const Timing *ours = r.find(g.work, "ours"), *ref = r.find(g.work, "openssl");
        if (!ours)
            continue;
        const bool bytes = std::string(g.unit) == "bytes";
        // The base is the first point that was measured: if the 1024-bit row was filtered out, the
        // 2048-bit row becomes the base and the column heading reads "x 2048 bits".
        if (series != g.series) {
            series = g.series;
            first = ours->seconds;
            first_size = g.size;
            // The strings made by the nested format() calls live until the end of the full
            // expression, so their c_str() pointers are valid while the outer call reads them.
            out += format("\n%s\n%9s %13s %13s %13s %13s %7s\n", g.series, g.unit, "ours",
                          bytes ? "ours per byte" : format("x %.0f bits", first_size).c_str(), "openssl",
                          bytes ? "openssl/byte" : "", "ratio");
        }
        const double per_unit = ours->seconds / g.size;
        // Zero marks a missing reference. The table prints "-" for it, while the JSON row carries
        // 0 for both reference_us and ratio, so a reader of the JSON must not take that as a
        // measurement.
        const double ratio = ref ? ours->seconds / ref->seconds : 0.0;
        // For key lengths the third column is the factor over the base: 0.6 ms against a base of
        // 0.1 ms prints 6.00.
        out += format("%9.0f %13s %13s %13s %13s %7s\n", g.size, human(ours->seconds).c_str(),
                      bytes ? format("%.1f ns", per_unit * 1e9).c_str() : format("%.2f", ours->seconds / first).c_str(),
                      ref ? human(ref->seconds).c_str() : "-",
                      bytes && ref ? format("%.1f ns", ref->seconds / g.size * 1e9).c_str() : "",
                      ref ? format("%.3f", ratio).c_str() : "-");
        json.row(format("\"series\": \"%s\", \"work\": \"%s\", \"size\": %.0f, \"unit\": \"%s\", "
                        "\"ours_us\": %.4f, \"ours_ns_per_unit\": %.4f, \"reference\": \"openssl\", "
                        "\"reference_us\": %.4f, \"ratio\": %.4f",
                        g.series, g.work, g.size, g.unit, ours->seconds * 1e6, per_unit * 1e9,
                        ref ? ref->seconds * 1e6 : 0.0, ratio));
    }
    return out;
}

// The paired rows: targets first, then the rows for information.
std::string paired_tables(const std::vector<PairedResult> &results, Json &json, int &met, int &measured)
{
    std::string out;
    // Two passes over the same results, both adding rows to the one JSON array, so targets come
    // first there as well.
    for (const bool with_target : {true, false}) {
        out += with_target ? "\nPaired targets: ours / reference per round, median [min..max] (below 1: we are faster)\n"
                           : "\nPaired comparisons for information\n";
        out += format("%-26s %-9s %11s %11s %7s %17s %6s  %-9s  %s\n", "work", "reference", "ours", "reference",
                      "ratio", "[min..max]", "target", "", "what");
        for (const PairedResult &r : results) {
            // A target above zero marks a row that has one; each result is printed in exactly one
            // of the two passes.
            if ((r.target > 0) != with_target)
                continue;
            if (!r.error.empty()) {
                // A skipped row leaves the score alone, while a failed one counts as measured and
                // not met.
                if (with_target && !r.skipped)
                    measured++;
                out += format("%-26s %-9s %11s %11s %7s %17s %6.2f  %-9s  %s: %s\n", r.work.c_str(), r.reference.c_str(),
                              "-", "-", "-", "-", r.target, r.skipped ? "skipped" : "FAILED", r.what.c_str(), r.error.c_str());
                json.row(format("\"work\": \"%s\", \"reference\": \"%s\", \"what\": \"%s\", \"target\": %.2f, "
                                "\"%s\": \"%s\"",
                                r.work.c_str(), r.reference.c_str(), r.what.c_str(), r.target,
                                r.skipped ? "skipped" : "error", r.error.c_str()));
                continue;
            }
            const char *verdict = "";
            if (with_target) {
                measured++;
                const bool ok = r.median <= r.target;
                met += ok;
                // The median decides met or missed, and the range only adds the doubt. With a
                // target of 1.00, a range of 0.95 to 1.04 and a median of 0.98 gives "met
                // (unsettled)", which still counts as met; a range of 0.90 to 0.97 gives plain
                // "met".
                verdict = r.min <= r.target && r.max > r.target ? (ok ? "met (unsettled)" : "MISSED (unsettled)")
                                                                 : (ok ? "met" : "MISSED");
            }
            out += format("%-26s %-9s %11s %11s %7.3f %17s %6s  %-9s  %s\n", r.work.c_str(), r.reference.c_str(),
                          human(r.ours_s).c_str(), human(r.reference_s).c_str(), r.median,
                          format("[%.3f..%.3f]", r.min, r.max).c_str(),
                          with_target ? format("%.2f", r.target).c_str() : "-", verdict, r.what.c_str());
            // "met" is written just for rows with a target, so its absence tells a row for
            // information from a missed one.
            json.row(format("\"work\": \"%s\", \"reference\": \"%s\", \"what\": \"%s\", \"ours_us\": %.4f, "
                            "\"reference_us\": %.4f, \"ratio\": %.4f, \"min\": %.4f, \"max\": %.4f, \"rounds\": %d, "
                            "\"target\": %.2f%s",
                            r.work.c_str(), r.reference.c_str(), r.what.c_str(), r.ours_s * 1e6, r.reference_s * 1e6,
                            r.median, r.min, r.max, r.rounds, r.target,
                            with_target ? (r.median <= r.target ? ", \"met\": true" : ", \"met\": false") : ""));
        }
    }
    return out;
}

// Shared between main, which fills it after the paired run, and listed(), which reads it. It has
// to be filled before other_table runs, or paired works would be printed there a second time.
std::vector<std::string> &paired_works()
{
    static std::vector<std::string> works;
    return works;
}

// True when another table is responsible for the work, which keeps it out of "Other comparisons".
bool listed(const std::string &work)
{
    for (const std::string &w : paired_works())
        if (work == w)
            return true;
    for (const Target &t : kTargets)
        if (work == t.work)
            return true;
    for (const GrowthPoint &g : kGrowth)
        if (work == g.work)
            return true;
    for (const OverheadTarget &t : kOverheadTargets)
        if (work == t.work)
            return true;
    return false;
}

std::string other_table(const CollectingReporter &r, Json &json)
{
    std::string out = "\nOther comparisons\n";
    out += format("%-22s %-9s %13s %13s %7s\n", "work", "reference", "ours", "reference", "ratio");
    // Entries of `order` also exist in by_work, so at() below finds them.
    for (const std::string &work : r.order) {
        const Timing *ours = r.find(work, "ours");
        if (!ours || listed(work))
            continue;
        for (const auto &[who, t] : r.by_work.at(work)) {
            if (who == "ours" || t.seconds <= 0)
                continue;
            const double ratio = ours->seconds / t.seconds;
            out += format("%-22s %-9s %13s %13s %7.3f\n", work.c_str(), who.c_str(), human(ours->seconds).c_str(),
                          human(t.seconds).c_str(), ratio);
            json.row(format("\"work\": \"%s\", \"reference\": \"%s\", \"ours_us\": %.4f, \"reference_us\": %.4f, "
                            "\"ratio\": %.4f",
                            work.c_str(), who.c_str(), ours->seconds * 1e6, t.seconds * 1e6, ratio));
        }
    }
    return out;
}

} // namespace

void note_p256_kernel(); // ec_bench.cpp

// The exit status does not depend on the targets: a missed or failed one shows in the report and
// the JSON, and the program still returns 0.
int main(int argc, char **argv)
{
    note_p256_kernel();
    std::string json_path;
    PairedOptions paired;
    bool paired_only = false, no_paired = false;
    std::vector<char *> args{argv[0]};
    for (const char *flag : kDefaultFlags)
        args.push_back(const_cast<char *>(flag));
    // Our own options are taken out here; what is left goes on to the library's parser.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--json=", 7) == 0)
            json_path = argv[i] + 7;
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            paired.rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--paired_filter=", 16) == 0)
            paired.filter = argv[i] + 16;
        else if (std::strcmp(argv[i], "--paired_only") == 0)
            paired_only = true;
        else if (std::strcmp(argv[i], "--no_paired") == 0)
            no_paired = true;
        else
            args.push_back(argv[i]);
    }
    // Initialize takes the count by address and lowers it as it removes the flags it recognises,
    // hence a variable of its own.
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    const std::string machine = bench_machine_text();
    std::fputs(machine.c_str(), stdout);
    CollectingReporter reporter;
    std::vector<PairedResult> pairs;
    // The two switches are independent. With --paired_only the targets of targets_table have no
    // figures unless a paired row supplies them, so they are left out of the score.
    if (!no_paired)
        pairs = paired_run(paired);
    if (!paired_only)
        benchmark::RunSpecifiedBenchmarks(&reporter);
    // The paired figures feed the growth table as well.
    for (const PairedResult &r : pairs) {
        // Recorded before the error check, so a paired work that failed is kept out of the other
        // comparisons as well.
        paired_works().push_back(r.work);
        if (!r.error.empty())
            continue;
        // As in ReportRuns, the test must precede the by_work[...] below, which creates the entry.
        if (!reporter.by_work.count(r.work))
            reporter.order.push_back(r.work);
        // Replaces a figure Google Benchmark may have stored for the same work and side. When one
        // work is paired with several references, "ours" ends up holding the time from the last of
        // those results.
        reporter.by_work[r.work]["ours"].seconds = r.ours_s;
        reporter.by_work[r.work][r.reference].seconds = r.reference_s;
    }

    // One Json per table, because section() turns the whole text of an object into a single array.
    Json paired_json, targets, growth, other;
    int met = 0, measured = 0;
    // This call and targets_table must both come before the line that prints the total, as they do
    // the counting.
    std::string report = paired_tables(pairs, paired_json, met, measured);
    report += targets_table(reporter, targets, met, measured);
    report += format("%d of %d targets met\n", met, measured);
    report += growth_table(reporter, growth);
    report += other_table(reporter, other);
    std::fputs(report.c_str(), stdout);
    std::fputs(("\n" + machine).c_str(), stdout);

    // Sections are closed here, after the tables have added their rows, and are joined below in
    // the same order; "other" is passed as the last one and must stay at the end.
    if (!json_path.empty()) {
        paired_json.section("paired", false);
        targets.section("targets", false);
        growth.section("growth", false);
        other.section("other", true);
        const std::string doc = "{\n  \"times\": \"microseconds of CPU time per operation; paired rows: medians over the "
                                "rounds, ratio = median of the per-round ratios\",\n" +
                                paired_json.text + targets.text + growth.text + other.text + "}\n";
        if (FILE *f = std::fopen(json_path.c_str(), "w")) {
            std::fputs(doc.c_str(), f);
            std::fclose(f);
        }
    }
    benchmark::Shutdown();
    return 0;
}

#include "paired.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace {

std::vector<PairedRow> &rows()
{
    static std::vector<PairedRow> all;
    return all;
}

// CPU time of this thread: a pinned benchmark thread sees its own work, not the waits.
double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds for `count` runs of op, or a negative value when a run failed.
double timed(const PairedOp &op, long count)
{
    const double start = cpu_now();
    for (long i = 0; i < count; i++)
        if (!op())
            return -1;
    return cpu_now() - start;
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs per batch so that one batch of the slower side's work takes about `seconds`; both sides
// run the same count, so each round's ratio is the ratio of the times per operation.
long batch_size(const PairedSides &s, double seconds, bool &ok)
{
    long count = 1;
    for (;;) {
        const double a = timed(s.ours, count), b = timed(s.reference, count);
        if (a < 0 || b < 0) {
            ok = false;
            return 0;
        }
        const double slower = std::max(a, b);
        if (slower >= seconds || count >= (1L << 30)) {
            ok = true;
            return count;
        }
        const double grow = slower > 0 ? seconds / slower * 1.2 : 16;
        count = std::max(count + 1, static_cast<long>(static_cast<double>(count) * std::min(grow, 16.0)));
    }
}

PairedResult run_row(const PairedRow &row, const PairedOptions &o)
{
    PairedResult r;
    r.work = row.work;
    r.reference = row.reference;
    r.what = row.what;
    r.target = row.target;
    const PairedSides s = row.make();
    if (!s.skip.empty()) {
        r.error = s.skip;
        r.skipped = true;
        return r;
    }
    bool ok = false;
    const long count = batch_size(s, o.seconds, ok);
    // Work of seconds per run (the 1 MiB stream) gets at most 7 rounds: enough for a median and
    // a range, in a run that ends the same day.
    const double one = ok ? std::max(timed(s.ours, 1), timed(s.reference, 1)) : 0;
    const int rounds = one > 0.5 ? std::min(o.rounds, 7) : o.rounds;
    std::vector<double> ratios, ours, theirs;
    for (int round = 0; ok && round < rounds; round++) {
        double a, b;
        if (round % 2 == 0) {
            a = timed(s.ours, count);
            b = timed(s.reference, count);
        } else {
            b = timed(s.reference, count);
            a = timed(s.ours, count);
        }
        if (a < 0 || b < 0 || b == 0)
            ok = false;
        else {
            ratios.push_back(a / b);
            ours.push_back(a / static_cast<double>(count));
            theirs.push_back(b / static_cast<double>(count));
        }
    }
    if (!ok) {
        r.error = "an operation failed";
        return r;
    }
    r.rounds = static_cast<int>(ratios.size());
    r.median = median_of(ratios);
    r.min = *std::min_element(ratios.begin(), ratios.end());
    r.max = *std::max_element(ratios.begin(), ratios.end());
    r.ours_s = median_of(ours);
    r.reference_s = median_of(theirs);
    return r;
}

} // namespace

bool paired_register(const PairedRow &row)
{
    rows().push_back(row);
    return true;
}

std::vector<PairedResult> paired_run(const PairedOptions &o)
{
    std::vector<PairedResult> out;
    for (const PairedRow &row : rows()) {
        if (!o.filter.empty() && std::string(row.work).find(o.filter) == std::string::npos)
            continue;
        out.push_back(run_row(row, o));
        const PairedResult &r = out.back();
        if (!r.error.empty())
            std::printf("paired %-28s %-9s %s\n", r.work.c_str(), r.reference.c_str(),
                        (r.skipped ? "skipped: " + r.error : "FAILED: " + r.error).c_str());
        else
            std::printf("paired %-28s %-9s %.3f [%.3f..%.3f] over %d rounds\n", r.work.c_str(),
                        r.reference.c_str(), r.median, r.min, r.max, r.rounds);
        std::fflush(stdout);
    }
    return out;
}

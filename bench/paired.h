// Paired comparisons: our side and the reference's side of one piece of work, run in the same
// process in alternating rounds. Each round times a batch of each side back to back (the order
// swapped every round) and keeps the ratio of the two; a row reports the median ratio and its
// [min..max] over the rounds. Load that comes and goes on a shared machine then falls on both
// sides of a round alike, and a row whose range crosses its target shows that it is not settled.
//
// A row is registered from any bench source file with PAIRED_ROW; its set-up runs only when the
// row is selected, and returns the two operations (or the reason the row cannot run here).
#ifndef BENCH_PAIRED_H
#define BENCH_PAIRED_H

#include <functional>
#include <string>
#include <vector>

// One run of one side's work; false when it failed (the row then reports the failure).
using PairedOp = std::function<bool()>;

struct PairedSides {
    PairedOp ours, reference;
    std::string skip; // non-empty: why the row cannot run on this machine or build
};

struct PairedRow {
    const char *work;      // "rsa2048_private"
    const char *reference; // "openssl", "gmp", ...
    const char *what;      // one line for the tables
    double target;         // ours / reference to meet; 0 for a row shown for information
    std::function<PairedSides()> make;
};

struct PairedResult {
    std::string work, reference, what;
    double target = 0;
    int rounds = 0;
    double median = 0, min = 0, max = 0; // ours / reference, per round
    double ours_s = 0, reference_s = 0;  // seconds per operation, medians over the rounds
    std::string error;                   // set when the row failed or was skipped
    bool skipped = false;
};

struct PairedOptions {
    int rounds = 21;
    double seconds = 0.02; // at least this much work per side and round
    std::string filter;    // run only rows whose work contains this text
};

bool paired_register(const PairedRow &row);
std::vector<PairedResult> paired_run(const PairedOptions &options);

#define PAIRED_CONCAT2(a, b) a##b
#define PAIRED_CONCAT(a, b) PAIRED_CONCAT2(a, b)
#define PAIRED_ROW(...) static const bool PAIRED_CONCAT(paired_row_, __LINE__) = paired_register(PairedRow{__VA_ARGS__})

#endif

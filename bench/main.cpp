// One benchmark binary for the whole toolkit. Benchmarks are named "<work>/<who>", where <who>
// is "ours" for this library and the reference's name ("openssl", "gmp") otherwise; at the end a
// table of ratios ours / reference (time per operation, below 1 means we are faster) is printed
// and, with --json=<path>, written as JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Timing {
    double seconds_per_op = 0;
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, Timing>> by_work; // work -> who -> timing
    std::vector<std::string> order;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            std::string name = run.run_name.function_name;
            auto slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            std::string work = name.substr(0, slash), who = name.substr(slash + 1);
            if (!by_work.count(work))
                order.push_back(work);
            double per_op = run.GetAdjustedRealTime() /
                            benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type != Run::RT_Aggregate)
                per_op = run.real_accumulated_time / static_cast<double>(run.iterations);
            by_work[work][who].seconds_per_op = per_op;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    std::string json_path;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--json=", 7) == 0)
            json_path = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-44s %-10s %14s %14s %8s\n", "work", "reference", "ours", "reference", "ratio");
    std::string json = "[\n";
    bool first = true;
    for (const std::string &work : reporter.order) {
        auto &whos = reporter.by_work[work];
        auto ours = whos.find("ours");
        if (ours == whos.end())
            continue;
        for (auto &[who, t] : whos) {
            if (who == "ours" || t.seconds_per_op <= 0)
                continue;
            double ratio = ours->second.seconds_per_op / t.seconds_per_op;
            std::printf("%-44s %-10s %12.3f us %12.3f us %8.3f\n", work.c_str(), who.c_str(),
                        ours->second.seconds_per_op * 1e6, t.seconds_per_op * 1e6, ratio);
            char line[512];
            std::snprintf(line, sizeof line,
                          "%s  {\"work\": \"%s\", \"reference\": \"%s\", \"ours_us\": %.4f, "
                          "\"reference_us\": %.4f, \"ratio\": %.4f}",
                          first ? "" : ",\n", work.c_str(), who.c_str(),
                          ours->second.seconds_per_op * 1e6, t.seconds_per_op * 1e6, ratio);
            json += line;
            first = false;
        }
    }
    json += "\n]\n";
    if (!json_path.empty()) {
        if (FILE *f = std::fopen(json_path.c_str(), "w")) {
            std::fputs(json.c_str(), f);
            std::fclose(f);
        }
    }
    benchmark::Shutdown();
    return 0;
}

// Placeholder work so the binary links before the engine benchmarks arrive: formatting the
// version string against snprintf of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "norva.h"

static void version_string_ours(benchmark::State &state)
{
    char text[64];
    for (auto _ : state) {
        nrv_get_verstr(text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(version_string_ours)->Name("version_string/ours");

static void version_string_libc(benchmark::State &state)
{
    char text[64];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%d.%d.%d (%s %s %s)", 1, 2, 285, "Win32x86",
                      "Release Build", "XVBT");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(version_string_libc)->Name("version_string/libc");

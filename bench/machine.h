// What the benchmark runs on: the machine, and the kernel each side uses for the RSA rows.
#ifndef BENCH_MACHINE_H
#define BENCH_MACHINE_H

#include <string>

// Processor model, operating-system kernel, and the kernels of our library and of OpenSSL.
std::string bench_machine_text();

// OpenSSL's AVX-512 IFMA path off while an object lives (a no-op, reported, when the benchmark
// is linked to the shared library, which does not export the capability vector).
struct OpenSslIfmaMasked {
    OpenSslIfmaMasked();
    ~OpenSslIfmaMasked();
    OpenSslIfmaMasked(const OpenSslIfmaMasked &) = delete;
    OpenSslIfmaMasked &operator=(const OpenSslIfmaMasked &) = delete;
    static bool possible();
    unsigned saved;
};

#endif

// An environment for the length of a scope: made by nrv_create_env, deleted when the scope ends.
#ifndef TESTS_TEST_ENV_H
#define TESTS_TEST_ENV_H

#include "norva.h"

struct Env {
    int status = -1;
    NRVENV *env;
    explicit Env(int keybits, int auxbits = 0) : env(nrv_create_env(keybits, auxbits, &status)) {}
    ~Env() { nrv_delete_env(env); }
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;
    operator NRVENV *() const { return env; }
};

#endif

// The library's IFMA kernel source compiled a second time, on the scalar intrinsic models, into
// namespace ifma_model. Linked into its test only, never into the library or the module.
#include "mont_ifma_model.h"

#if MONT_IFMA_MODEL_BUILT
#define MONT_IFMA_MODEL 1
#include "ct/mont_ifma.cpp"
#endif

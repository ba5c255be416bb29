// The built-in status catalogue that environments bind to on their first lookup.
#ifndef NORVA_CATALOGUE_H
#define NORVA_CATALOGUE_H

// One catalogue row. The table is read-only, in ascending code order, and ends with a row whose
// macro name is null.
struct NRVERRROW {
    int code;
    const char *macro;
    const char *message;
};

extern const NRVERRROW nrv_error_catalogue[];

// Text given for a code without a row, as message and as macro name.
inline constexpr const char *kNrvInvalidCodeText = "Invalid error code";

#endif

// The status catalogue and the lookups that record the last error.
#include "catalogue.h"

#include <cstring>

#include "environment.h"
#include "norva.h"

// The macro-name texts of 17 and 19 carry a trailing blank; callers match them as they are.
const NRVERRROW nrv_error_catalogue[] = {
    {0, "NRV_OK", "No Errors"},
    {1, "NRVERR_FIRST_CARD", "First card for error codes. Not a valid error code"},
    {2, "NRVERR_MEMORY", "Error in allocating memory"},
    {3, "NRVERR_FILE_NOT_FOUND", "Specified file was not found"},
    {4, "NRVERR_INVALID_NULL", "Specified reference is null"},
    {9, "NRVERR_INVALID_DOMAIN", "Domain parameters are invalid"},
    {15, "NRVERR_INVALID_ENV", "Specified environment is invalid"},
    {16, "NRVERR_INVALID_INPUT", "Specified input is invalid"},
    {17, "NRVERR_UNABLE_TO_OPEN_FILE ", "Failed to open specified file"},
    {19, "NRVERR_OPERATION_FAILED ", "An internal operation has failed"},
    {20, "NRVERR_PRIVKEY_FILE_NOT_FOUND", "Private key is not found"},
    {21, "NRVERR_PUBKEY_FILE_NOT_FOUND", "Public key is not found"},
    {22, "NRVERR_NOT_SUPPORTED", "Feature is not supported"},
    {23, "NRVERR_INVALID_KEYLEN", "The key lenght is invalid"},
    {24, "NRVERR_NOT_AVAILABLE", "Requested information is not available"},
    {25, "NRVERR_INVALID_KEY", "Key under operation is invalid"},
    {26, "NRVERR_SHORT_KEY", "Key under operation is too short"},
    {27, "NRVERR_BAD_ERRORCODE", "Specified error code is invalid"},
    {28, "NRVERR_INTERNAL", "An internal error has occured. Contact your vendor"},
    {29, "NRVERR_ENV_NOT_READY", "Environment not ready"},
    {30, "NRVERR_ALREADY_LOADED", "Specified object is already loaded"},
    {31, "NRVERR_SYSTEM", "Platform specific system error"},
    {34, "NRVERR_KEYS_NOT_LOADED", "Private and Public keys are not loaded"},
    {35, "NRVERR_PRIVKEY_FILE_EXISTS", "Private key file '<product-id>_private.key' already exists"},
    {36, "NRVERR_PUBKEY_FILE_EXISTS", "Public key file '<product-id>_public.key' already exists"},
    {37, "NRVERR_KEYSIZE_MISMATCH_ENV", "The size of specified key does not conform the environment"},
    {45, "NRVERR_BUFFER_TOO_LONG",
     "Input buffer to be encrypted or decrypted is too long for underlying keysize."},
    {46, "NRVERR_MKDIR_FAILED", "Failed to create a directory."},
    {47, "NRVERR_PRIVKEY_NOT_LOADED", "Private key not loaded"},
    {48, "NRVERR_PUBKEY_NOT_LOADED", "Public key not loaded"},
    {49, "NRVERR_FILE_TOO_SMALL", "Specified file is too small for the purposes of this call"},
    {50, "NRVERR_FILE_IO", "There was an error in a file I/O operation"},
    {51, "NRVERR_INPUT_TOO_BIG", "Specified input is too big for the purposes of this call"},
    {52, "NRVERR_LAST_CARD", "Last card for error codes. Not a valid error code"},
    {0, nullptr, nullptr},
};

namespace {

enum class Field { macro, message };

// The text is borrowed from a table row or the fixed invalid-code text, so callers must not free
// it.
struct Lookup {
    int status;
    const char *text;
};

// Scans the rows in turn until the null macro name. The end row also carries code 0, so the name
// and not the code has to mark the end; a lookup of 0 matches the first row before that. Codes in
// the gaps of the built-in table, such as 5, run through to the invalid-code text.
Lookup lookup(const NRVERRROW *table, int code, Field field)
{
    for (const NRVERRROW *row = table; row->macro; ++row)
        if (row->code == code)
            return {NRV_OK, field == Field::macro ? row->macro : row->message};
    return {NRVERR_BAD_ERRORCODE, kNrvInvalidCodeText};
}

// Binds the environment to the catalogue on its first lookup, looks up, records the outcome.
Lookup lookup_through(NRVENV *env, int code, Field field)
{
    // With no environment there is nowhere to record an outcome, so a bad code shows only in the
    // returned text.
    if (!env)
        return lookup(nrv_error_catalogue, code, field);
    // A table that is already bound is kept, so later lookups go on using it.
    if (!env->errtab)
        env->errtab = nrv_error_catalogue;
    Lookup found = lookup(env->errtab, code, field);
    // Records whether the lookup worked, not the code that was asked about. Looking up 3 in the
    // built-in table stores NRV_OK over any earlier error, so a caller that needs last_error must
    // read it before asking for its text.
    env->last_error = found.status;
    return found;
}

} // namespace

const char *nrv_errmsg(NRVENV *env, int code)
{
    return lookup_through(env, code, Field::message).text;
}

const char *nrv_errmacro(NRVENV *env, int code)
{
    return lookup_through(env, code, Field::macro).text;
}

// Unlike the pointer-returning lookups, this copies the text out and returns the status directly.
// The copy has no length limit, so message must have room for the longest text in the table and
// its terminator.
int nrv_get_errmsg(NRVENV *env, int code, char *message)
{
    const NRVERRROW *table = nrv_error_catalogue;
    if (env) {
        if (!env->errtab)
            env->errtab = nrv_error_catalogue;
        table = env->errtab;
    }
    // Stands when message is null: no lookup is made, yet the environment has been bound and still
    // gets this status.
    int status = NRVERR_INVALID_NULL;
    if (message) {
        Lookup found = lookup(table, code, Field::message);
        std::strcpy(message, found.text);
        status = found.status;
    }
    // The environment receives the same status as the caller, replacing what it held.
    if (env)
        env->last_error = status;
    return status;
}

void nrv_set_lasterr(NRVENV *env, int code)
{
    // Stored without checking that the code has a row; it lasts until the next lookup or set on
    // this environment.
    if (env)
        env->last_error = code;
}

const char *nrv_errctx(NRVENV *env)
{
    // Hands out the environment's own pointer and leaves last_error alone.
    return env ? env->errctx : nullptr;
}

// The two platform halves under the file-replacing driver (replace_file.cpp): only what the
// operating system alone can tell or do. replace_file_posix.cpp and replace_file_win.cpp each
// define these; the driver holds every rule about order, names, cleanup and pairs.
#ifndef NORVAUSR_REPLACE_OS_H
#define NORVAUSR_REPLACE_OS_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "norvausr/replace_file.h"

namespace replace_os {

// Where a write to a path goes.
struct Plan {
    enum Kind { refused, in_place, beside } kind = refused;
    std::string target; // beside: the file replaced or created (symbolic links followed)
    bool exists = false; // beside: a file is there now, whose settings the new one keeps
};

// Decides for path under the rule of replace_file.h. in_place: the platform has opened w->f
// (a device, our own descriptor, a file that cannot be replaced as it is).
Plan plan(REPLACEFILE *w, const char *path, ReplaceMode mode);

// Whether a new file may be made under path (Windows: not a device name such as NUL or COM1).
bool may_create(const char *path);

// Opens path in place, for a replaced file whose settings a new file could not keep.
bool open_in_place(REPLACEFILE *w, const char *path, ReplaceMode mode);

enum class Made { ok, exists, too_long, keep_in_place, failed };

// Creates temp exclusively (never opening someone else's file), owner-only from the first moment
// for a private mode, with the settings of plan.target when it exists, and opens w->f on it.
// keep_in_place: the target's settings cannot be kept (its group), so write it in place.
Made create_temporary(REPLACEFILE *w, const std::string &temp, const Plan &plan, ReplaceMode mode);

// The bytes of a finished temporary on disk before it takes a name.
bool sync_file(std::FILE *f);
// The renames done in dir on disk (once after both of a pair).
void sync_dir(const std::string &dir);

// from takes the name to, replacing a file there (atomically where the platform can).
bool rename_over(const std::string &from, const std::string &to);
// from takes the name to only while it is free: exists when a file holds it.
PlaceResult rename_new(const std::string &from, const std::string &to);
void remove_file(const std::string &path);

// Windows cannot replace a file another program holds open: the old file of a pair steps aside
// first (to saved), so that a held target stops the pair before anything changed. False when it
// cannot; *moved tells whether a file was moved. POSIX moves nothing.
bool set_aside(const std::string &target, const std::string &saved, bool *moved);

// Holds the file at path open so that a rename over it does not free its blocks: the last
// reference goes at unhold, after the renames, and a rename of a pair stays short. -1 when
// nothing is held (nothing there, or a platform without the need).
int hold(const std::string &path);
void unhold(int held);

// Names: the separators of a path, how long a name may be in a directory, and a name's length
// as the file system counts it.
bool is_separator(char c);
std::size_t name_max(const std::string &dir);
std::size_t name_length(const std::string &name);

// Calls fn with the name of each entry of dir.
void each_entry(const std::string &dir, const std::function<void(const char *)> &fn);
// Whether no live process has the id pid (so a temporary named for it is abandoned).
bool process_gone(long pid);
// Removes path when it is a regular file of ours (a temporary we may clean up).
void remove_if_ours(const std::string &path);

} // namespace replace_os

// Wraps f, just opened on a temporary or in place, in a buffer of ours that is wiped at close.
// False (f closed) when the buffer cannot be had.
bool replace_adopt_stream(REPLACEFILE *w, std::FILE *f);

#endif

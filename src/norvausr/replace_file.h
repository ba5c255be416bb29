// Writing a file without losing what the user had. Every writer of the library goes through
// here, under one rule:
//
// - A regular file with one link, owned by us, in a directory we can write, is replaced
//   atomically: the bytes go to a temporary file of ours beside it, which takes the target's
//   name only once everything is written and flushed. The new file keeps the old one's group
//   and, except for private files (always exactly 0600), its permission bits. If the group
//   cannot be kept, the file is written in place instead.
// - A name that does not exist yet is created the same way. A symbolic link keeps pointing where
//   it did: the file it names is the one replaced, and a dangling link creates its target.
// - Anything else is written in place through an ordinary open, as the platform's fopen would:
//   a path through the process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
//   writes to that open descriptor at its current position; a terminal, pipe, socket or device,
//   a file with more than one link, another owner's file, or a file in a directory we cannot
//   write is opened and truncated in place. A failed write there is reported, never hidden.
// - A directory is refused, and so is a file that may not be written (it is left alone).
// - A secret file (a private key) is never handed to a pipe, socket, terminal or device: only a
//   regular file or a discarding sink (/dev/null, /dev/zero, /dev/full) takes one. The target
//   is opened without blocking and checked before anything is written.
// - Temporaries are created owner-only (private modes) in the target's own directory and named
//   "<target>.nrv.<pid>.<serial>.tmp" (".nrv.<pid>.<serial>.tmp" when the target's name leaves
//   no room). Every write beside a target first removes what killed writers (processes that no
//   longer exist) left in that directory, whatever name they were writing.
//
// The rules and their order live in one driver (replace_file.cpp); what only the operating
// system can do is in replace_file_posix.cpp and replace_file_win.cpp (replace_os.h).
#ifndef NORVAUSR_REPLACE_FILE_H
#define NORVAUSR_REPLACE_FILE_H

#include <cstdio>

enum class ReplaceMode {
    plain,      // keeps a replaced file's permission bits; new files 0666 less the umask
    owner_only, // exactly 0600, whatever the umask or the replaced file's bits
    secret,     // owner_only, and refused for anything but a regular file or a sink
};

struct REPLACEFILE {
    std::FILE *f = nullptr; // write here between replace_open and replace_commit
    char *temp_path = nullptr; // the temporary; null when writing in place
    char *path = nullptr;      // the name the temporary takes
    char *buffer = nullptr;    // the stream's buffer: ours, so that it is wiped at close
    bool finished = false;     // the temporary is complete and closed, not yet placed

    REPLACEFILE() = default;
    REPLACEFILE(const REPLACEFILE &) = delete;
    REPLACEFILE &operator=(const REPLACEFILE &) = delete;
    ~REPLACEFILE();
};

// Opens path for writing under the rule above. False when it is refused or nothing can be
// opened or created; nothing has been changed then.
bool replace_open_mode(REPLACEFILE *w, const char *path, ReplaceMode mode);
inline bool replace_open(REPLACEFILE *w, const char *path) { return replace_open_mode(w, path, ReplaceMode::plain); }
inline bool replace_open_private(REPLACEFILE *w, const char *path)
{
    return replace_open_mode(w, path, ReplaceMode::owner_only);
}
inline bool replace_open_secret(REPLACEFILE *w, const char *path)
{
    return replace_open_mode(w, path, ReplaceMode::secret);
}

// For a file that must not exist yet (the key pair commands'): always a temporary beside path
// itself, no link followed and nothing written in place, to be placed with no_replace.
bool replace_open_new(REPLACEFILE *w, const char *path, ReplaceMode mode);

// Completes the file without placing it: flushes, syncs and closes a temporary (it stays beside
// the target), or flushes and closes an in-place file. False on any failure, which has then
// removed the temporary. Writing a pair: finish both, then place both.
bool replace_finish(REPLACEFILE *w);

enum class PlaceResult { placed, exists, failed };

// Gives a finished temporary the target's name (nothing to do in place). With no_replace the
// name must still be free: a file that appeared there meanwhile stays and the result is
// `exists`. Any result but `placed` has removed the temporary.
PlaceResult replace_place(REPLACEFILE *w, bool no_replace = false);

// Places two finished files that belong together (a key pair) so that a failure keeps the old
// pair: true when both are placed; false when neither is (both temporaries removed, the targets
// as they were). The two renames follow each other with nothing between them, and the directory
// is synced once after both. On Windows the second target's old file steps aside first (and
// comes back on a failure), since a file another program holds open cannot be replaced.
bool replace_place_pair(REPLACEFILE *a, REPLACEFILE *b);

// Places two finished temporaries under names that must still be free (the key pair commands'
// and imports), one right after the other: first, then second only when first was placed; when
// second is not placed, first is removed again, so no half pair stays. Temporaries not placed
// are removed.
struct PairPlaced {
    PlaceResult first, second;
};
PairPlaced replace_place_new_pair(REPLACEFILE *a, REPLACEFILE *b);

// replace_finish and replace_place in one: true when the file is complete under its name.
bool replace_commit(REPLACEFILE *w);

// Closes and removes an unplaced temporary (also done by the destructor).
void replace_abort(REPLACEFILE *w);

#endif

// Writing a file so that it appears complete or not at all. The bytes go to a new file beside
// the target, which takes the target's name only once everything is written and flushed; on any
// failure, or when the writer is dropped uncommitted, the new file is removed and an existing
// target is left as it was.
#ifndef NORVAUSR_REPLACE_FILE_H
#define NORVAUSR_REPLACE_FILE_H

#include <cstdio>

struct REPLACEFILE {
    std::FILE *f = nullptr; // write here between replace_open and replace_commit
    char *temp_path = nullptr;
    char *path = nullptr;

    REPLACEFILE() = default;
    REPLACEFILE(const REPLACEFILE &) = delete;
    REPLACEFILE &operator=(const REPLACEFILE &) = delete;
    ~REPLACEFILE();
};

// Creates the new file beside path (beside the file a symbolic link names). A replaced file's
// permission bits carry over; a fresh file gets 0666 less the umask. An existing device or pipe
// is opened and written in place. False when path is a directory, an existing file that may not
// be written (it is left alone), or nothing can be created.
bool replace_open(REPLACEFILE *w, const char *path);

// The same for a private file: the new file is created with mode 0600 and set to exactly 0600
// (whatever the umask) before anything is written, so the target ends up 0600 also when it
// replaces a file with wider permissions. A device or pipe is written in place, its mode
// untouched.
bool replace_open_private(REPLACEFILE *w, const char *path);

// Flushes and closes the new file and gives it the target's name. False on any failure, which
// has then removed the new file.
bool replace_commit(REPLACEFILE *w);

// Closes and removes the new file (also done by the destructor when not committed).
void replace_abort(REPLACEFILE *w);

#endif

// What a path names, so that the shell tool can say "Is a directory" or refuse to hand a
// private key to a pipe before it opens anything.
#ifndef NORVAUSR_FILE_KIND_H
#define NORVAUSR_FILE_KIND_H

enum NrvFileKind { NRV_FILE_MISSING = 0, NRV_FILE_REGULAR, NRV_FILE_DIRECTORY, NRV_FILE_OTHER };

// The kind of what path names, following symbolic links; NRV_FILE_MISSING when nothing is
// there (or it cannot be looked at).
NrvFileKind nrv_file_kind(const char *path);

#endif

// The platform's text mode for streams written as text.
#ifndef NORVAUSR_TEXT_MODE_H
#define NORVAUSR_TEXT_MODE_H

#include <cstdio>

// Switches a stream opened for writing to the platform's text mode: on Windows each "\n"
// written becomes CR LF; elsewhere text and binary are the same and nothing changes. Key files,
// C sources and message files are text; images and other byte data stay binary.
void nrv_text_mode(std::FILE *f);

// Switches the process's standard input and output to binary mode (Windows: no CR LF
// translation, no end at a Ctrl-Z byte); elsewhere they are binary already. For a tool that
// passes bytes through them.
void nrv_binary_stdio();

#endif

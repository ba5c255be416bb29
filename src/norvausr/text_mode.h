// The platform's text mode for streams written as text.
#ifndef NORVAUSR_TEXT_MODE_H
#define NORVAUSR_TEXT_MODE_H

#include <cstdio>

// Switches a stream opened for writing to the platform's text mode: on Windows each "\n"
// written becomes CR LF; elsewhere text and binary are the same and nothing changes. Key files,
// C sources and message files are text; images and other byte data stay binary.
void nrv_text_mode(std::FILE *f);

#endif

// nrv_format_text: printf-style formatting into a caller's area.
#ifndef NORVAUSR_FORMAT_TEXT_H
#define NORVAUSR_FORMAT_TEXT_H


/* printf-style formatting into dest; returns the number of characters written, terminator not
 * counted. A null dest writes nothing and returns 0. The format is always a library constant and
 * the caller sizes dest for the longest output: nothing here limits the length. */
int nrv_format_text(char *dest, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;


#endif

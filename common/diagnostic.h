// The launcher's own lines on standard error: "launcher: TEXT", one whole line per call.
//
// Threads: any. Each line is written by one call on the stream, so a worker's line is never
// cut by another's. The other voices keep their own words ("script: ", "TLS ", "STUN ").
#pragma once

#include <cstdarg>
#include <cstdio>

namespace qvn {

// Writes "launcher: ", the printf-formatted text and a line end to standard error.
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same to `to` (a console mode's error stream).
void diag_to(std::FILE* to, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For a caller's own printf-like function: "launcher: ", `topic` ("pad setup: "), the text.
void vdiag_to(std::FILE* to, const char* topic, const char* format, std::va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace qvn

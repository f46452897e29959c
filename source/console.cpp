// The console streams, the progress line's terminal and the quiet scopes.
#include "console.h"

#include <cstdarg> // out_printf
#include <cstddef> // std::size_t
#include <cstdio>  // the console streams

#include <sys/ioctl.h> // the terminal's width
#include <unistd.h>    // isatty

namespace {

QuietScope* quiet = nullptr;    // the innermost quiet scope, if any
std::size_t progress_width = 0; // characters of the transient line on the terminal

} // namespace

// ---- Quiet runs -----------------------------------------------------------------------------

QuietScope::QuietScope() : outer_(quiet) {
    quiet = this;
}

QuietScope::~QuietScope() {
    quiet = outer_;
}

QuietScope* quiet_scope() {
    return quiet;
}

// ---- Console text ---------------------------------------------------------------------------

void out_write(std::string_view text) {
    if (quiet) return;
    progress_clear();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void out_printf(const char* format, ...) {
    if (quiet) return;
    progress_clear();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void err_write(std::string_view text) {
    if (quiet) return;
    progress_clear();
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// ---- Progress line --------------------------------------------------------------------------

bool progress_enabled() {
    static const bool terminal = isatty(fileno(stderr)) != 0;
    return terminal;
}

namespace {

// Columns of the terminal on standard error; 80 when it cannot be told.
std::size_t terminal_width() {
    struct winsize size {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

} // namespace

void progress_show(std::string_view text) {
    if (!progress_enabled() || quiet) return;
    // One column short of the width: a line that fills it would wrap on some terminals.
    text = text.substr(0, terminal_width() - 1);
    std::fflush(stdout);
    std::string line = "\r";
    line += text;
    if (text.size() < progress_width) line.append(progress_width - text.size(), ' ');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    progress_width = text.size();
}

void progress_clear() {
    if (progress_width == 0) return;
    std::string blank(progress_width + 2, ' ');
    blank.front() = blank.back() = '\r';
    progress_width = 0;
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
}

void progress_forget() {
    progress_width = 0;
}

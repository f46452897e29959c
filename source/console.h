// The console streams of a run: standard output and standard error written so that both streams in
// one file read as the terminal showed them, the progress line's terminal, and the quiet scopes
// that silence the console. Reports nothing.
//
// Threads: the run's own thread only (the quiet scope and the width of the transient line are plain
// module state). No other thread writes to the console.
#pragma once

#include <string>      // the reports of a quiet run
#include <string_view> // texts
#include <utility>     // std::move
#include <vector>      // the reports of a quiet run

// ---- Quiet runs -----------------------------------------------------------------------------
// While a QuietScope lasts, nothing goes to the console: the texts of out_printf, out_write and
// err_write and the progress line are dropped, and every report goes into the scope's list
// instead of standard error (the run log, when one is open, still gets it); a FATAL report ends
// the run without the pause. tessavo-answers replays a project's dialogue so. Scopes nest: the
// innermost one takes the reports.

struct QuietReport {
    int level;        // MSG_NOTE .. MSG_FATAL
    std::string text; // the message without its leading space and line end
};

class QuietScope {
  public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
    const std::vector<QuietReport>& reports() const { return reports_; }
    void add(QuietReport report) { reports_.push_back(std::move(report)); }

  private:
    std::vector<QuietReport> reports_;
    QuietScope* outer_;
};

// The innermost quiet scope, or nullptr while the console speaks.
QuietScope* quiet_scope();

// ---- Console text ---------------------------------------------------------------------------
// Every text of the run goes through these or through the reporter: the progress line is erased
// first, and standard output is written out before anything goes to standard error and before the
// program waits for input, so that both streams in one file read as the terminal showed them.

void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2))); // standard output
void out_write(std::string_view text);                                          // standard output
void err_write(std::string_view text);                                          // standard error

// ---- Progress line --------------------------------------------------------------------------
// A transient line on standard error, shown only when standard error is a terminal, and cut to the
// terminal's width (80 columns when it cannot be told). It is erased before any other text.

bool progress_enabled();                   // standard error is a terminal
void progress_show(std::string_view text); // replaces the transient line
void progress_clear();                     // erases it; nothing happens when none is shown

// Forgets a transient line without erasing it (a new run in the same process).
void progress_forget();

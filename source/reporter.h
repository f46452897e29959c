// The one reporter and the run log: every NOTE, WARNING, ERROR and FATAL report of a run, its
// error count, and the run log that records each report with the unit and line that made it.
//
// Threads: the run's own thread only (the error count and the run log are plain module state).
// Worker threads never report: they tell the run's thread what happened, which reports it.
#pragma once

#include <initializer_list> // message pieces
#include <string>           // clock_text
#include <string_view>      // message pieces

// ---- Messages -------------------------------------------------------------------------------

// Report levels. ERROR reports are counted; a FATAL report ends the run (pause, exit status 1).
enum : int { MSG_NOTE = 0, MSG_WARNING = 1, MSG_ERROR = 2, MSG_FATAL = 3 };

// The one reporter. Writes "LEVEL message" to standard error and, while the run log is open,
// "LEVEL  (file <unit>, line <n>)" and the message to the run log, which is then flushed.
// The message is a space and the pieces up to the first empty one, cut to 255 characters.
// Level -1 returns the error count, a level below -1 resets it to 0; both write nothing.
// A level above 3 is FATAL. Returns the error count; a FATAL report does not return.
int error_msg(int level, const char* source, int line,
              std::initializer_list<std::string_view> pieces);

// A FATAL report that the compiler knows does not return.
[[noreturn]] void fatal_msg(const char* source, int line,
                            std::initializer_list<std::string_view> pieces);

#define REPORT_WARNING(...) error_msg(MSG_WARNING, __FILE__, __LINE__, {__VA_ARGS__})
#define REPORT_ERROR(...) error_msg(MSG_ERROR, __FILE__, __LINE__, {__VA_ARGS__})
#define REPORT_FATAL(...) fatal_msg(__FILE__, __LINE__, {__VA_ARGS__})

// Writes a report as error_msg does (console or quiet scope, then the run log) without counting
// it, pausing or ending the run: the interrupt's FATAL line, whose end is the signal's.
void report_write(int level, const char* source, int line,
                  std::initializer_list<std::string_view> pieces);

// A FATAL report has been made since the last reset.
bool fatal_reported();

// Resets the error count, forgets any FATAL report and closes the run log (a new run in the same
// process).
void reporter_reset();

// ---- Run log --------------------------------------------------------------------------------

// Creates the run log beside the program (its path with ".log") and writes the "Program:" and
// "Time:" lines. When the log cannot be created the run ends at once with status 1, silently.
// The log is written out at every report and before every wait for input, so that a run that is
// killed leaves its log up to there.
void log_open(const char* program_path);

// printf-style line into the run log (buffered; nothing happens while the log is closed).
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the text as it stands (it may hold any byte) into the run log.
void log_write(std::string_view text);

// Writes out what the run log holds so far (nothing happens when it is closed).
void log_flush();

// Closes the run log (last step of a run; nothing happens when it is closed).
void log_close();

// The current local time as "Www Mmm dd hh:mm:ss yyyy" (24 characters, English names).
std::string clock_text();

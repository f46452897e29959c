// Misc: the console input of a run and the texts that report, the unit whose reports say "Misc":
// the one reader of every answer, the pause and its whole lines, the prompt of one answer, and the
// day, date, clock and number texts.
//
// Threads: the run's own thread only (the input buffer, the pause and the text slots are plain
// module state). The reporter, the run log and the run's end are in reporter.h and run_end.h, the
// console streams in console.h.
#pragma once

#include <cstddef> // std::size_t
#include <cstdint> // std::int32_t, std::uint64_t
#include <span>    // caller-owned answer buffers
#include <string>  // whole lines

// Resets the state of a run (error count, log, input, progress line, pause, end) for a new run in
// the same process.
void misc_reset();

// ---- Pause and whole lines ------------------------------------------------------------------

// The prompt of the pause.
inline constexpr const char* kPausePrompt = "Press the ENTER key to continue...";

// kPausePrompt on standard error, then one line is consumed. At the end
// of input it returns at once (ending the line first on a terminal); it never pauses twice at the
// same time.
void pause_enter();

// Consumes one whole line of any length; FATAL "Failed to process input" at the end of input.
void get_line();

// ---- Calendar and clock text ----------------------------------------------------------------
// Each formatter returns one of two slots of its own, used in turn.

const char* day_text(int day);      // "Jan01" .. "Dec31"; ERROR for a day outside 1..365
const char* date_text(int day);     // "1/1" .. "12/31"; ERROR for a day outside 1..365
const char* time_text(int seconds); // "00:00:00" .. "24:00:00"; FATAL outside 0..86400
const char* int_text(std::int32_t value);

// ---- Console input --------------------------------------------------------------------------
// One reader serves every answer. A line ends with LF or CR LF; the last line needs no line end.
// The reader waits for input in a way that an interrupt ends (see Interrupts).

// Reads answers from this file descriptor instead of standard input (tests); -1: standard input.
// The reader's buffer starts empty.
void input_use(int fd);

// Characters that the reader has handed out since input_use (CR LF counted as two).
std::uint64_t in_consumed();

// Next character of the input with CR LF given as '\n'; EOF at the end.
int in_getc();

// Reads one whole line (without its line end) into `line`. Returns 0, or 1 at the end of input.
int in_read_line(std::string& line);

// Reads up to buf.size() - 1 characters, through the next '\n' if it comes first, and adds a
// terminator. Returns the number of characters read (they may include NUL), 0 at the end of input.
std::size_t in_read_piece(std::span<char> buf);

// Shows "prompt: " on standard error (nothing for an empty prompt), reads one whole line into
// buf (cut to its capacity), FATAL at the end of input. *cut tells whether buf holds less than
// the whole line: it was cut, or a NUL in it ends the text early. Returns buf.
char* prompt_line(const char* prompt, std::span<char> buf, bool* cut = nullptr);

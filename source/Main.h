// Main: the conversion of a project's 1D-zone results (RXR header and RZ1 records) into Z1D files.
// The program's entry calls tessavo_main; tests and fuzzers call it and the dialogue steps
// directly. dialogue.h holds the ways into the same run that read a project and replay its
// dialogue without converting anything.
#pragma once

// The whole run: argument test, run log, RXR and RZ1 files, dialogue, Z1D files. Returns the exit
// status of a complete run (0), of the usage text (1) and of --help and --version (0); every
// other end throws RunEnded (Misc.h) after the run's files and blocks have been written out and
// returned.
int tessavo_main(int argc, char** argv);

// Asks with the prompt until a selection list has been read to its line end, and leaves the chosen
// items 1..n in flags[1..n] (flags[0] belongs to no item). flags holds n + 1 bytes.
void select_items(const char* prompt, unsigned char* flags, int n);

// The list of a batch: one project a line, with its answer file (PROJECT.answers when none is
// given); blank lines and comments from a '#' on are skipped. A line of more than two fields, a
// NUL byte or a project listed twice is a mistake in the list, which ends the batch before any
// project is touched.
#pragma once

#include <string>      // paths, the mistake
#include <string_view> // the list's text
#include <vector>      // the entries

// One project of the list.
struct ListEntry {
    int line = 0;        // its line in the list, from 1
    std::string project; // as written: the argument that tessavo takes
    std::string answers; // as written, or the project followed by ".answers"
};

struct ProjectList {
    std::vector<ListEntry> entries; // in the order of the lines
    int lines = 0;                  // the lines of the list, blank ones and comments included
    std::string mistake;            // empty, or "NAME: line 7: ..." for the first mistake
};

// The list in `text`, named `name` in a mistake. Fields are separated by blanks or tabs; a line
// may end with CR LF. Projects are the same when they name the same files (project_key).
ProjectList parse_project_list(std::string_view text, const std::string& name);

// The list read from the file at `path` (a mistake when it cannot be read).
ProjectList read_project_list(const std::string& path);

// What tells two projects apart: the project's directory as the system resolves it (the part
// that does not exist in its plainest form) and its base name, which give its RXR and RZ1 files.
std::string project_key(const std::string& project);

// File paths: the split of a path into drive, directory, base name and extension, the composition
// of a path from such parts, and the Z1D file name rule. Every file path of a run is composed this
// way.
#pragma once

#include <cstddef>     // std::size_t
#include <string>      // the parts
#include <string_view> // a path to split

inline constexpr std::size_t kPartMax = 255; // longest directory, base name or extension
inline constexpr std::size_t kPathMax = 259; // longest composed path

struct PathParts {
    std::string drive; // "C:" or empty
    std::string dir;   // through the last '/' or '\', or empty
    std::string base;  // between the directory and the extension
    std::string ext;   // from the last '.' of the last component, or empty
};

// Splits a path into its parts. Parts longer than kPartMax are cut; returns 1 when the directory
// or the base name was (a composed path would then name another file), else 0.
int path_split(std::string_view path, PathParts& parts);

// Drive letter and ':', directory (with '\' added when it ends in no separator), base name and
// extension ('.' added when missing). Returns 0, or 1 with an empty path when the path would be
// longer than kPathMax.
int path_compose(std::string& path, std::string_view drive, std::string_view dir,
                 std::string_view base, std::string_view ext);

// The path of the Z1D file of contaminant index ctm beside the project (its directory and base
// name), "<base>-ctm<ctm>.z1d", as a run composes it. False when the name holds more than 251
// characters or the path is too long; path then holds the directory, the name and ".z1d".
bool z1d_path(const PathParts& project, int ctm, std::string& path);

// File paths: split into drive, directory, base name and extension, and composed from them.
#include "paths.h"

int path_split(std::string_view path, PathParts& parts) {
    int cut = 0; // the directory or the base name was cut: they name the files
    auto keep = [&cut](std::string_view part, bool names_file) {
        if (part.size() > kPartMax && names_file) cut = 1;
        return std::string(part.substr(0, kPartMax));
    };
    std::string_view rest = path;
    parts.drive.clear();
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    std::size_t slash = rest.find_last_of("/\\");
    std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
    rest.remove_prefix(dir.size());
    std::size_t dot = rest.find_last_of('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
    rest.remove_suffix(ext.size());
    parts.dir = keep(dir, true);
    parts.base = keep(rest, true);
    parts.ext = keep(ext, false); // every composed path has an extension of its own
    return cut;
}

int path_compose(std::string& path, std::string_view drive, std::string_view dir,
                 std::string_view base, std::string_view ext) {
    path.clear();
    if (!drive.empty()) {
        path += drive[0];
        path += ':';
    }
    if (!dir.empty()) {
        path += dir;
        if (dir.back() != '/' && dir.back() != '\\') path += '\\';
    }
    path += base;
    if (!ext.empty()) {
        if (ext[0] != '.') path += '.';
        path += ext;
    }
    if (path.size() <= kPathMax) return 0;
    path.clear();
    return 1;
}

namespace {

// A Z1D file's name text holds at most this many characters.
constexpr std::size_t kZ1dNameMax = 251;

} // namespace

bool z1d_path(const PathParts& project, int ctm, std::string& path) {
    const std::string name = project.base + "-ctm" + std::to_string(ctm);
    if (name.size() > kZ1dNameMax ||
        path_compose(path, project.drive, project.dir, name, ".z1d") != 0) {
        path = project.dir + name + ".z1d";
        return false;
    }
    return true;
}

// The list of a batch: its lines, fields and comments, and the projects it names once each.
#include "batch_list.h"

#include "files.h" // Fd, open_for_reading
#include "paths.h" // path_split: the project's parts as tessavo takes them

#include <sys/stat.h> // fstat: a directory is no list

#include <filesystem> // the directory as the system resolves it
#include <map>        // the projects seen

namespace {

// The fields of one line, up to the first that starts a comment.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size() || line[at] == '#') break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

} // namespace

std::string project_key(const std::string& project) {
    PathParts parts;
    path_split(project, parts);
    const std::filesystem::path dir = parts.drive + parts.dir;
    // The part that exists resolved, the rest as written in its plainest form.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(
        std::filesystem::absolute(dir.empty() ? "." : dir, ec), ec);
    if (ec) resolved = dir.lexically_normal();
    return (resolved / parts.base).string();
}

ProjectList parse_project_list(std::string_view text, const std::string& name) {
    ProjectList list;
    std::map<std::string, int> seen; // project key -> its line
    for (std::size_t at = 0; at < text.size() && list.mistake.empty();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++list.lines;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string here = name + ": line " + std::to_string(list.lines) + ": ";
        if (line.find('\0') != std::string_view::npos) {
            list.mistake = here + "a NUL byte";
            break;
        }
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        if (fields.size() > 2) {
            list.mistake = here + "more than a project and its answer file (a path with a blank?)";
            break;
        }
        ListEntry entry;
        entry.line = list.lines;
        entry.project = std::string(fields[0]);
        entry.answers = fields.size() > 1 ? std::string(fields[1]) : entry.project + ".answers";
        const auto [where, fresh] = seen.emplace(project_key(entry.project), entry.line);
        if (!fresh) {
            list.mistake = here + entry.project + " is the project of line " +
                           std::to_string(where->second) + " again";
            break;
        }
        list.entries.push_back(std::move(entry));
    }
    return list;
}

ProjectList read_project_list(const std::string& path) {
    std::string text;
    bool read = false;
    if (Fd fd(open_for_reading(path)); fd) {
        struct stat st {};
        // A pipe will do (a list from process substitution).
        read = ::fstat(fd.get(), &st) == 0 && !S_ISDIR(st.st_mode) && read_to_end(fd.get(), text);
    }
    if (!read) {
        ProjectList list;
        list.mistake = "cannot read the list " + path;
        return list;
    }
    return parse_project_list(text, path);
}

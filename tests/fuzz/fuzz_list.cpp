// Fuzz harness of the batch list reader: the input is a list's text. The result is checked
// against a plain model of the list rules written here: lines end at LF (a CR before it goes),
// fields are separated by blanks and tabs, a field that starts with '#' starts a comment, a line
// holds a project and optionally its answer file (else PROJECT.answers); the first NUL byte, line
// of more than two fields or project named again (by project_key) is the mistake, named by its
// line, and ends the reading. What is read writes back as a list that reads the same.
#include "fuzz_support.h"

#include "batch_list.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ModelList {
    std::vector<ListEntry> entries;
    int lines = 0;
    std::string mistake; // "list: line N: " and the kind, the text after it unchecked
};

ModelList model_list(std::string_view text) {
    ModelList list;
    std::set<std::string> keys;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        at = end + 1;
        ++list.lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string here = "list: line " + std::to_string(list.lines) + ": ";
        if (line.find('\0') != std::string::npos) {
            list.mistake = here + "a NUL byte";
            return list;
        }
        std::vector<std::string> fields;
        std::string field;
        for (char c : line + ' ') {
            if (c != ' ' && c != '\t') {
                field += c;
            } else if (!field.empty()) {
                fields.push_back(field);
                field.clear();
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i][0] == '#') fields.resize(i);
        if (fields.empty()) continue;
        if (fields.size() > 2) {
            list.mistake = here + "more than a project";
            return list;
        }
        ListEntry e{list.lines, fields[0], fields.size() > 1 ? fields[1] : fields[0] + ".answers"};
        if (!keys.insert(project_key(e.project)).second) {
            list.mistake = here + e.project + " is the project of line";
            return list;
        }
        list.entries.push_back(e);
    }
    return list;
}

void check_entries(const std::vector<ListEntry>& got, const std::vector<ListEntry>& want,
                   const char* what) {
    FUZZ_CHECK(got.size() == want.size(), "%s: %zu entries, expected %zu", what, got.size(),
               want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i].line == want[i].line, "%s: entry %zu on line %d, expected %d", what, i,
                   got[i].line, want[i].line);
        FUZZ_CHECK(got[i].project == want[i].project,
                   "%s: entry %zu is project '%s', expected '%s'", what, i, got[i].project.c_str(),
                   want[i].project.c_str());
        FUZZ_CHECK(got[i].answers == want[i].answers,
                   "%s: entry %zu has answers '%s', expected '%s'", what, i, got[i].answers.c_str(),
                   want[i].answers.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ProjectList list = parse_project_list(text, "list");
    const ModelList want = model_list(text);
    FUZZ_CHECK(list.lines == want.lines, "%d lines read, expected %d", list.lines, want.lines);
    FUZZ_CHECK(list.mistake.starts_with(want.mistake) &&
                   list.mistake.empty() == want.mistake.empty(),
               "the mistake '%s', expected '%s...'", list.mistake.c_str(), want.mistake.c_str());
    check_entries(list.entries, want.entries, "the list");
    if (!list.mistake.empty()) return 0;

    // The entries written back, one a line, read as the same projects and answer files (each
    // line ends in CR LF, so that a field that ends in CR keeps it).
    std::string written;
    std::vector<ListEntry> renumbered = list.entries;
    for (std::size_t i = 0; i < renumbered.size(); ++i) {
        written += renumbered[i].project + "\t" + renumbered[i].answers + "\r\n";
        renumbered[i].line = int(i + 1);
    }
    const ProjectList again = parse_project_list(written, "again");
    FUZZ_CHECK(again.mistake.empty(), "the list written back is refused: %s",
               again.mistake.c_str());
    check_entries(again.entries, renumbered, "the list written back");
    return 0;
}

// Fuzz harness of the summary table reader that a batch's --only-failed and --merge read: the
// input is a table's text, CSV or JSON lines. What it reads must write back in either form and
// read again to the same rows (the same fields, the seconds as the table writes them), and a
// table that it refuses gives a reason; nothing it reads may crash it. An empty text is no table
// in either form, so a table of no rows is written back as CSV only.
#include "fuzz_support.h"

#include "batch_table.h"

#include <string>
#include <vector>

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += "[" + p + "]";
    return out;
}

// The first field in which two rows differ, or nullptr.
const char* differs(const BatchRow& a, const BatchRow& b) {
    if (a.line != b.line) return "line";
    if (a.project != b.project) return "project";
    if (a.answers != b.answers) return "answers";
    if (a.status != b.status) return "status";
    if (a.reason != b.reason) return "reason";
    if (a.files != b.files) return "files";
    if (a.rows != b.rows) return "rows";
    if (a.first_row != b.first_row) return "first_row";
    if (a.last_row != b.last_row) return "last_row";
    if (a.bytes != b.bytes) return "bytes";
    // The seconds as a written row keeps them.
    if (csv_row(a) != csv_row(b) || json_row(a) != json_row(b)) return "seconds";
    return nullptr;
}

void check_round_trip(const std::vector<BatchRow>& rows, const char* form, bool csv) {
    std::string text = csv ? csv_header() : std::string();
    for (const BatchRow& r : rows) text += csv ? csv_row(r) : json_row(r);
    std::vector<BatchRow> again;
    std::string why;
    FUZZ_CHECK(parse_table(text, again, why), "the %s form of %zu rows does not read back: %s",
               form, rows.size(), why.c_str());
    FUZZ_CHECK(again.size() == rows.size(), "%zu rows written as %s, %zu read back", rows.size(),
               form, again.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* field = differs(rows[i], again[i]);
        FUZZ_CHECK(!field, "row %zu written as %s reads back with another %s (files %s / %s)", i,
                   form, field ? field : "", joined(rows[i].files).c_str(),
                   joined(again[i].files).c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<BatchRow> rows;
    std::string why;
    if (!parse_table(text, rows, why)) {
        FUZZ_CHECK(!why.empty(), "a table refused without a reason");
        return 0;
    }
    check_round_trip(rows, "CSV", true);
    if (!rows.empty()) check_round_trip(rows, "JSON lines", false);
    return 0;
}

// The writer of one Z1D file.
#include "z1d_writer.h"

#include "slice_ring.h" // the slices in order

#include <unistd.h> // ftruncate

bool Z1dWriter::put(const char* text, std::size_t n) {
    if (failed_) return false;
    if (!started_) {
        started_ = true;
        // A new file is empty already: emptying it would only make the system write it out
        // at its close.
        if (has_contents_ && ::ftruncate(fd_.get(), 0) != 0) return !(failed_ = true);
        if (header_ && !write_fully(fd_.get(), header_->data(), header_->size()))
            return !(failed_ = true);
    }
    if (n > 0 && !write_fully(fd_.get(), text, n)) failed_ = true;
    return !failed_;
}

void Z1dWriter::write_slices(SliceRing& ring, std::size_t f) {
    for (std::int64_t k = 0; k < ring.slices(); ++k) {
        Slot* s = ring.next_to_write(k);
        if (!s) break;
        put(s->text[f], s->len[f]);
        const bool last = s->result.status != SliceStatus::ok;
        ring.written(k);
        if (last) break;
    }
    ring.writer_done();
}

// The writer of one Z1D file.
#include "z1d_writer.h"

#include "slice_ring.h" // the slices in order

#include <unistd.h> // ftruncate

void Z1dWriter::write(const char* text, std::size_t n) {
    switch (write_fully(fd_.get(), text, n, stop_fd_)) {
    case WriteEnd::done:
        break;
    case WriteEnd::failed:
        failed_ = true;
        break;
    case WriteEnd::stopped:
        stopped_ = true;
        break;
    }
}

void Z1dWriter::put(const char* text, std::size_t n) {
    if (failed_ || stopped_) return;
    if (!started_) {
        started_ = true;
        // A new file is empty already: emptying it would only make the system write it out
        // at its close.
        if (has_contents_ && ::ftruncate(fd_.get(), 0) != 0) {
            failed_ = true;
            return;
        }
        if (header_) write(header_->data(), header_->size());
    }
    if (n > 0) write(text, n);
}

void Z1dWriter::write_slices(SliceRing& ring, std::size_t f) {
    for (std::int64_t k = 0; k < ring.slices() && !stopped_; ++k) {
        Slot* s = ring.next_to_write(k);
        if (!s) break;
        put(s->text[f], s->len[f]);
        const bool last = s->result.status != SliceStatus::ok;
        ring.written(k);
        if (last) break;
    }
    ring.writer_done();
}

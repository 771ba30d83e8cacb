#include "Pipeline.h"

namespace tessaly::cli {

Pipeline::Pipeline(unsigned jobs, bool ordered, std::size_t window, Work work, Sink sink)
    : ordered_(ordered), window_(window < 1 ? 1 : window), work_(std::move(work)), sink_(std::move(sink)) {
    if (jobs <= 1) return;
    if (ordered_) pending_.resize(window_);
    workers_.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { workerLoop(); });
}

Pipeline::~Pipeline() { finish(); }

void Pipeline::submit(std::string path) {
    if (workers_.empty()) {
        sink_(work_(path));
        return;
    }
    std::unique_lock lock(mutex_);
    spaceFree_.wait(lock, [&] { return submitted_ - delivered_ < window_; });
    queue_.push_back({submitted_++, std::move(path)});
    jobReady_.notify_one();
}

void Pipeline::finish() {
    if (workers_.empty()) return;
    {
        std::unique_lock lock(mutex_);
        spaceFree_.wait(lock, [&] { return delivered_ == submitted_; });
        stopping_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void Pipeline::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            jobReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Outcome outcome = work_(job.path);
        std::lock_guard lock(mutex_);
        deliver(job.seq, std::move(outcome));
    }
}

void Pipeline::deliver(std::uint64_t seq, Outcome&& outcome) {
    if (!ordered_) {
        sink_(std::move(outcome));
        ++delivered_;
    } else {
        // seq is inside the window, so its slot is free.
        pending_[seq % window_] = std::move(outcome);
        for (auto* slot = &pending_[nextInOrder_ % window_]; slot->has_value();
             slot = &pending_[nextInOrder_ % window_]) {
            sink_(std::move(**slot));
            slot->reset();
            ++nextInOrder_;
            ++delivered_;
        }
    }
    spaceFree_.notify_all();
}

}  // namespace tessaly::cli

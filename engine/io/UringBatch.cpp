#include "io/UringBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <liburing.h>

namespace tessaly::io {

namespace {

// As InspectedFile::open: a FIFO swapped in after any earlier check cannot block the open.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The bytes the file holds at [offset, offset + count), as InspectedFile::readAvailable gives them.
ReadBuffer readAvailable(int fd, std::uint64_t offset, std::uint64_t count) {
    ReadBuffer buffer(static_cast<std::size_t>(count));
    buffer.resize(ReadFullyAt(fd, offset, buffer));
    return buffer;
}

// The region readAhead asks for, cut at the file's end, unless the first chunk holds it already.
// Not widened: the kernel's copy of a whole page costs more than the entry window's 300 bytes.
std::optional<Region> aheadRegion(const PrefetchOptions& options, const Chunk& first, std::uint64_t size) {
    if (!options.readAhead) return std::nullopt;
    const auto wanted = options.readAhead(ByteView(first.bytes), size);
    if (!wanted) return std::nullopt;
    const std::uint64_t clipped = ClippedCount(wanted->offset, wanted->count, size);
    if (clipped == 0) return std::nullopt;
    const std::uint64_t end = wanted->offset + clipped;
    if (end <= first.bytes.size()) return std::nullopt;
    return Region{wanted->offset, end - wanted->offset};
}

}  // namespace

PrefetchedSource::PrefetchedSource(PrefetchedFile& file) : file_(file) {
    for (Chunk& c : file_.chunks_) cache_.adopt(c.offset, std::move(c.bytes));
    file_.chunks_.clear();
}

std::optional<ByteView> PrefetchedSource::tryRead(std::uint64_t offset, std::uint64_t count) const {
    if (file_.fd_ < 0) return ByteView();
    return cache_.get(offset, count, file_.size_, [&](std::uint64_t at, std::span<std::uint8_t> into) {
        return ReadFullyAt(file_.fd_, at, into);
    });
}

std::uint64_t PrefetchedSource::stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const {
    if (file_.fd_ < 0) return 0;
    return StreamPieces(offset, count, file_.size_,
                        [&](std::uint64_t at, std::span<std::uint8_t> into) { return ReadFullyAt(file_.fd_, at, into); },
                        visit);
}

void Prefetcher::setOpen(PrefetchedFile& f, int fd, std::uint64_t size) {
    f.state_ = FileState::Open;
    f.fd_ = fd;
    f.size_ = size;
}

void Prefetcher::setClosed(PrefetchedFile& f, FileState state, std::uint64_t size) {
    f.state_ = state;
    f.fd_ = -1;
    f.size_ = size;
}

namespace {

// The plain path's answer for a path whose open failed or gave no regular file.
void classifyByPath(const std::string& path, FileState& state, std::uint64_t& size) {
    if (const auto regular = RegularFileSize(path)) {
        state = FileState::Unreadable;
        size = *regular;
    } else {
        state = FileState::Missing;
        size = 0;
    }
}

class PlainPrefetcher final : public Prefetcher {
public:
    explicit PlainPrefetcher(PrefetchOptions options) : options_(std::move(options)) {}
    const char* backend() const override { return "plain"; }

    void run(std::span<const std::string> paths, const std::function<void(PrefetchedFile&)>& onFile) override {
        for (const std::string& path : paths) {
            PrefetchedFile f;
            load(path, f);
            struct Closer {
                PrefetchedFile& f;
                ~Closer() {
                    if (f.fd() >= 0) ::close(f.fd());
                    forgetFd(f);
                }
            } closer{f};
            onFile(f);
        }
    }

private:
    void load(const std::string& path, PrefetchedFile& f) {
        const int fd = path.empty() ? -1 : ::open(path.c_str(), kOpenFlags);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            FileState state;
            std::uint64_t size;
            classifyByPath(path, state, size);
            setClosed(f, state, size);
            return;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        setOpen(f, fd, size);
        const std::uint64_t first = std::min(size, options_.firstChunk);
        if (first == 0) return;
        auto& chunks = chunksOf(f);
        chunks.push_back(Chunk{0, first, readAvailable(fd, 0, first)});
        if (const auto ahead = aheadRegion(options_, chunks.front(), size))
            chunks.push_back(Chunk{ahead->offset, ahead->count, readAvailable(fd, ahead->offset, ahead->count)});
    }

    PrefetchOptions options_;
};

// The steps of one file in the ring. Each step is one operation; its completion picks the next.
enum class Step : std::uint8_t { Open, StatFd, StatPath, Read, Done };

struct Slot {
    std::size_t number = 0;  // in the window
    std::size_t index = 0;   // into the run's paths
    const std::string* path = nullptr;
    Step step = Step::Done;
    PrefetchedFile file;
    int fd = -1;
    struct statx stx {};
    Chunk* reading = nullptr;  // the chunk the current read fills
    std::uint64_t readStart = 0;
    bool aheadDone = false;
    bool waitingForFd = false;  // the open met the descriptor limit; tried again after a close
};

// user_data: the slot's number and the step, or a descriptor being closed.
constexpr std::uint64_t kCloseTag = 1ull << 63;

// An io_uring ring, torn down with its owner.
struct Ring {
    io_uring ring{};
    bool live = false;  // set once io_uring_queue_init succeeded
    Ring() = default;
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    ~Ring() {
        if (live) io_uring_queue_exit(&ring);
    }
};

class UringPrefetcher final : public Prefetcher {
public:
    UringPrefetcher(PrefetchOptions options, std::unique_ptr<Ring> ring)
        : options_(std::move(options)), owner_(std::move(ring)), ring_(owner_->ring) {
        options_.window = std::max(1u, options_.window);
        slots_.resize(options_.window);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i] = std::make_unique<Slot>();
            slots_[i]->number = i;
        }
    }
    ~UringPrefetcher() override {
        if (!broken_) {
            submit();
            if (!drain()) {
                drained_ = false;
                broken_ = true;
            }
            for (std::uint64_t tag : queued_)  // never taken by the kernel
                if (tag & kCloseTag) ::close(static_cast<int>(tag & 0xffffffffu));
        }
        // After a failed wait the kernel may still write into the ring and the slots: they are
        // never freed.
        if (broken_ && !drained_) {
            for (auto& s : slots_) static_cast<void>(s.release());
            static_cast<void>(owner_.release());
        }
    }

    const char* backend() const override { return broken_ ? "plain" : "uring"; }

    void run(std::span<const std::string> paths, const std::function<void(PrefetchedFile&)>& onFile) override {
        next_ = 0;
        for (deliver_ = 0; deliver_ < paths.size();) {
            while (next_ < paths.size() && next_ - deliver_ < slots_.size()) start(paths, next_++);
            Slot& s = slotFor(deliver_);
            if (s.step != Step::Done) {
                if (s.waitingForFd && pendingCloses_.empty() && closesInFlight_ == 0) makeRoomFor(s);
                submitAndWait();
                continue;
            }
            // Let the kernel start on the files behind this one before it is analysed, once a
            // quarter of the window has steps waiting: one call then carries many files' steps
            // (a call a file cost more than the reads it carried).
            if (queued_.size() + pendingCloses_.size() >= std::max<std::size_t>(1, slots_.size() / 4)) submit();
            struct Release {
                UringPrefetcher& self;
                Slot& s;
                ~Release() { self.release(s); }
            } release{*this, s};
            onFile(s.file);
            ++deliver_;
        }
        submit();
    }

private:
    Slot& slotFor(std::size_t index) { return *slots_[index % slots_.size()]; }

    void start(std::span<const std::string> paths, std::size_t index) {
        Slot& s = slotFor(index);
        s.index = index;
        s.path = &paths[index];
        s.file = PrefetchedFile{};
        s.fd = -1;
        s.reading = nullptr;
        s.aheadDone = false;
        s.waitingForFd = false;
        issue(s, s.path->empty() ? Step::StatPath : Step::Open);
    }

    void release(Slot& s) {
        if (s.fd >= 0) closeFd(s.fd);
        s.fd = -1;
        forgetFd(s.file);
        s.file = PrefetchedFile{};
        s.step = Step::Done;
        s.path = nullptr;
    }

    // Opens that met the descriptor limit try again once a close has gone through, the next
    // file to hand on first.
    void retryOpens() {
        for (std::size_t i = deliver_; i < next_; ++i) {
            Slot& s = slotFor(i);
            if (s.waitingForFd && s.path) {
                s.waitingForFd = false;
                issue(s, Step::Open);
            }
        }
    }

    // The next file to hand on cannot be opened for want of descriptors and no close is on its
    // way: files behind it that are ready give theirs back and load again later. With nothing to
    // give back and nothing in flight, the limit is the plain path's too.
    void makeRoomFor(Slot& s) {
        bool freed = false;
        for (std::size_t i = deliver_ + 1; i < next_; ++i) {
            Slot& later = slotFor(i);
            if (later.step != Step::Done || later.fd < 0) continue;
            closeFd(later.fd);
            later.fd = -1;
            forgetFd(later.file);
            later.file = PrefetchedFile{};
            later.reading = nullptr;
            later.aheadDone = false;
            later.step = Step::Open;
            later.waitingForFd = true;
            freed = true;
        }
        if (freed) {
            s.waitingForFd = false;
            issue(s, Step::Open);
        } else if (inFlight_ == queued_.size()) {
            s.waitingForFd = false;
            issue(s, Step::StatPath);
        }
    }

    // Starts step for s: an operation in the ring, or the same system call at once when the
    // ring has failed.
    void issue(Slot& s, Step step) {
        s.step = step;
        const std::uint64_t tag = (static_cast<std::uint64_t>(s.number) << 8) | static_cast<std::uint64_t>(step);
        if (broken_) {
            complete(s, step, runNow(s, step));
            return;
        }
        io_uring_sqe* sqe = sqeOrFlush();
        if (!sqe) {  // the ring failed while making room
            complete(s, step, runNow(s, step));
            return;
        }
        switch (step) {
            case Step::Open: io_uring_prep_openat(sqe, AT_FDCWD, s.path->c_str(), kOpenFlags, 0); break;
            case Step::StatFd:
                io_uring_prep_statx(sqe, s.fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &s.stx);
                break;
            case Step::StatPath:
                io_uring_prep_statx(sqe, AT_FDCWD, s.path->c_str(), 0, STATX_TYPE | STATX_SIZE, &s.stx);
                break;
            case Step::Read: {
                const std::uint64_t done = s.reading->bytes.size();
                const std::uint64_t want = s.reading->count - done;
                s.reading->bytes.resize(static_cast<std::size_t>(s.reading->count));
                s.readStart = done;
                io_uring_prep_read(sqe, s.fd, s.reading->bytes.data() + done,
                                   static_cast<unsigned>(std::min<std::uint64_t>(want, 1u << 30)),
                                   s.reading->offset + done);
                break;
            }
            case Step::Done: break;
        }
        io_uring_sqe_set_data64(sqe, tag);
        queued_.push_back(tag);
        ++inFlight_;
    }

    // The result a step's system call gives, as the ring would report it (-errno on failure).
    int runNow(Slot& s, Step step) {
        switch (step) {
            case Step::Open: {
                const int fd = ::open(s.path->c_str(), kOpenFlags);
                return fd >= 0 ? fd : -errno;
            }
            case Step::StatFd: return ::statx(s.fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &s.stx) == 0 ? 0 : -errno;
            case Step::StatPath:
                return ::statx(AT_FDCWD, s.path->c_str(), 0, STATX_TYPE | STATX_SIZE, &s.stx) == 0 ? 0 : -errno;
            case Step::Read: {
                const std::uint64_t done = s.reading->bytes.size();
                s.reading->bytes.resize(static_cast<std::size_t>(s.reading->count));
                s.readStart = done;
                for (;;) {
                    const ssize_t n = ::pread(s.fd, s.reading->bytes.data() + done, s.reading->count - done,
                                              static_cast<off_t>(s.reading->offset + done));
                    if (n < 0 && errno == EINTR) continue;
                    return n < 0 ? -errno : static_cast<int>(n);
                }
            }
            case Step::Done: break;
        }
        return 0;
    }

    // Where a step's result leads.
    void complete(Slot& s, Step step, int res) {
        switch (step) {
            case Step::Open:
                if (res >= 0) {
                    s.fd = res;
                    issue(s, Step::StatFd);
                } else if (res == -EMFILE || res == -ENFILE) {
                    // The window holds descriptors the plain path would not: wait for a close
                    // (see makeRoomFor).
                    s.waitingForFd = true;
                } else {
                    issue(s, Step::StatPath);
                }
                return;
            case Step::StatFd:
                if (res == 0 && S_ISREG(s.stx.stx_mode)) {
                    const std::uint64_t size = s.stx.stx_size;
                    setOpen(s.file, s.fd, size);
                    const std::uint64_t first = std::min(size, options_.firstChunk);
                    if (first == 0) {
                        s.step = Step::Done;
                        return;
                    }
                    chunksOf(s.file).reserve(2);
                    chunksOf(s.file).push_back(Chunk{0, first, {}});
                    s.reading = &chunksOf(s.file).back();
                    issue(s, Step::Read);
                } else {
                    closeFd(s.fd);
                    s.fd = -1;
                    issue(s, Step::StatPath);
                }
                return;
            case Step::StatPath:
                if (res == 0 && S_ISREG(s.stx.stx_mode)) setClosed(s.file, FileState::Unreadable, s.stx.stx_size);
                else setClosed(s.file, FileState::Missing, 0);
                s.step = Step::Done;
                return;
            case Step::Read: {
                Chunk& c = *s.reading;
                if (res == -EINTR || res == -EAGAIN) {
                    // Nothing read: the same read with a blocking call, as the plain path makes it.
                    c.bytes.resize(static_cast<std::size_t>(s.readStart));
                    complete(s, step, runNow(s, Step::Read));
                    return;
                }
                const std::uint64_t got = s.readStart + static_cast<std::uint64_t>(std::max(res, 0));
                c.bytes.resize(static_cast<std::size_t>(got));
                if (res > 0 && got < c.count) {
                    issue(s, Step::Read);  // a short read: the rest, until the file ends
                    return;
                }
                if (!s.aheadDone) {
                    s.aheadDone = true;
                    if (const auto ahead = aheadRegion(options_, chunksOf(s.file).front(), s.file.size())) {
                        chunksOf(s.file).push_back(Chunk{ahead->offset, ahead->count, {}});
                        s.reading = &chunksOf(s.file).back();
                        issue(s, Step::Read);
                        return;
                    }
                }
                s.reading = nullptr;
                s.step = Step::Done;
                return;
            }
            case Step::Done: return;
        }
    }

    void closeFd(int fd) {
        if (broken_) {
            ::close(fd);
            return;
        }
        pendingCloses_.push_back(fd);
    }

    // A free submission entry, submitting what is queued when none is left; nullptr when the
    // ring failed meanwhile.
    io_uring_sqe* sqeOrFlush() {
        for (;;) {
            if (io_uring_sqe* sqe = io_uring_get_sqe(&ring_)) return sqe;
            if (!submit()) return nullptr;
            if (io_uring_sq_space_left(&ring_) == 0) reap(true);
            if (broken_) return nullptr;
        }
    }

    // Queues the closes that wait for room, then hands everything queued to the kernel.
    // False when the ring failed (the rest then runs one call at a time).
    bool submit() {
        while (!broken_ && !pendingCloses_.empty()) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
            if (!sqe) break;
            const int fd = pendingCloses_.front();
            pendingCloses_.pop_front();
            io_uring_prep_close(sqe, fd);
            io_uring_sqe_set_data64(sqe, kCloseTag | static_cast<std::uint32_t>(fd));
            queued_.push_back(kCloseTag | static_cast<std::uint32_t>(fd));
            ++inFlight_;
            ++closesInFlight_;
        }
        if (broken_) return false;
        if (queued_.empty()) return true;
        for (;;) {
            ++submissions_;
            const int n = options_.failSubmission == submissions_ ? -EINVAL : io_uring_submit(&ring_);
            if (n >= 0) {
                queued_.erase(queued_.begin(), queued_.begin() + std::min<std::size_t>(n, queued_.size()));
                return true;
            }
            if (n == -EINTR) continue;
            if ((n == -EAGAIN || n == -EBUSY) && inFlight_ > queued_.size()) {
                reap(true);  // the kernel is short of room for completions: take some first
                if (broken_) return false;
                continue;
            }
            fail();
            return false;
        }
    }

    void submitAndWait() {
        if (!submit()) return;
        reap(true);
    }

    // Takes every completion there is; with wait, at least one.
    void reap(bool wait) {
        if (inFlight_ == queued_.size()) return;  // nothing in the kernel's hands
        io_uring_cqe* cqe = nullptr;
        if (wait) {
            int r;
            do r = io_uring_wait_cqe(&ring_, &cqe);
            while (r == -EINTR);
            if (r < 0) {
                fail();
                return;
            }
        }
        unsigned head;
        unsigned seen = 0;
        std::vector<std::pair<std::uint64_t, int>> done;
        done.swap(reaped_);  // kept between calls: a completion round would allocate otherwise
        done.clear();
        io_uring_for_each_cqe(&ring_, head, cqe) {
            done.emplace_back(io_uring_cqe_get_data64(cqe), cqe->res);
            ++seen;
        }
        io_uring_cq_advance(&ring_, seen);
        for (const auto& [tag, res] : done) finished(tag, res);
        reaped_.swap(done);
    }

    void finished(std::uint64_t tag, int res) {
        --inFlight_;
        if (tag & kCloseTag) {
            --closesInFlight_;
            retryOpens();
            return;
        }
        Slot& s = *slots_[static_cast<std::size_t>(tag >> 8)];
        complete(s, static_cast<Step>(tag & 0xff), res);
    }

    // The ring refused work: what the kernel took is waited for, what it did not is done with
    // system calls, and so is everything after.
    void fail() {
        if (broken_) return;
        broken_ = true;
        std::vector<std::uint64_t> notTaken(queued_.begin(), queued_.end());
        queued_.clear();
        inFlight_ -= notTaken.size();
        closesInFlight_ -= static_cast<unsigned>(std::count_if(notTaken.begin(), notTaken.end(),
                                                               [](std::uint64_t t) { return (t & kCloseTag) != 0; }));
        drained_ = drain();
        for (std::uint64_t tag : notTaken) {
            if (tag & kCloseTag) ::close(static_cast<int>(tag & 0xffffffffu));
            else {
                Slot& s = *slots_[static_cast<std::size_t>(tag >> 8)];
                const Step step = static_cast<Step>(tag & 0xff);
                complete(s, step, runNow(s, step));
            }
        }
        for (int fd : pendingCloses_) ::close(fd);
        pendingCloses_.clear();
        retryOpens();
    }

    // Waits for every operation the kernel holds. False when waiting failed.
    bool drain() {
        while (inFlight_ > queued_.size()) {
            io_uring_cqe* cqe = nullptr;
            int r;
            do r = io_uring_wait_cqe(&ring_, &cqe);
            while (r == -EINTR);
            if (r < 0) return false;
            const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
            const int res = cqe->res;
            io_uring_cqe_seen(&ring_, cqe);
            if (broken_) {
                // Finished by the kernel before the failure: its result still stands.
                --inFlight_;
                if (tag & kCloseTag) --closesInFlight_;
                else {
                    Slot& s = *slots_[static_cast<std::size_t>(tag >> 8)];
                    complete(s, static_cast<Step>(tag & 0xff), res);
                }
            } else {
                finished(tag, res);
            }
        }
        return true;
    }

    PrefetchOptions options_;
    std::unique_ptr<Ring> owner_;
    io_uring& ring_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::deque<std::uint64_t> queued_;  // in the submission queue, not yet taken by the kernel
    std::vector<std::pair<std::uint64_t, int>> reaped_;
    std::deque<int> pendingCloses_;     // waiting for room in the submission queue
    std::size_t inFlight_ = 0;          // queued or in the kernel
    std::size_t deliver_ = 0;           // the run's next file to hand on
    std::size_t next_ = 0;              // the run's next file to start
    unsigned closesInFlight_ = 0;
    unsigned submissions_ = 0;
    bool broken_ = false;
    bool drained_ = true;
};

// Makes a ring, or says why not.
std::unique_ptr<Ring> makeRing(unsigned entries, std::string* whyNot) {
    auto ring = std::make_unique<Ring>();
    const int r = io_uring_queue_init(std::max(2u, entries), &ring->ring, 0);
    if (r < 0) {
        if (whyNot) {
            *whyNot = std::string("io_uring_setup failed: ") + std::strerror(-r);
            if (r == -ENOSYS) *whyNot += " (kernel without io_uring)";
            else if (r == -EPERM) *whyNot += " (disabled by kernel.io_uring_disabled or a seccomp filter)";
        }
        return nullptr;
    }
    ring->live = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
    const bool all = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_STATX) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe) io_uring_free_probe(probe);
    if (!all) {
        if (whyNot) *whyNot = "the kernel's io_uring lacks openat, statx, read or close";
        return nullptr;
    }
    return ring;
}

}  // namespace

std::unique_ptr<Prefetcher> MakePlainPrefetcher(PrefetchOptions options) {
    return std::make_unique<PlainPrefetcher>(std::move(options));
}

std::unique_ptr<Prefetcher> MakeUringPrefetcher(PrefetchOptions options, std::string* whyNot) {
    const unsigned entries = std::max(options.ringEntries, 2u);
    auto ring = makeRing(entries, whyNot);
    if (!ring) return nullptr;
    return std::make_unique<UringPrefetcher>(std::move(options), std::move(ring));
}

bool UringUsable(std::string* whyNot) {
    return makeRing(4, whyNot) != nullptr;
}

}  // namespace tessaly::io

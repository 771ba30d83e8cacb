#include "PathSources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

// The directory walk on Windows is in PathSourcesWin32.cpp.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessaly::cli {

namespace {

struct Entry {
    std::string key;  // the name, with '/' behind it for a directory
    bool directory;
};

// Sorting children by these keys and walking depth first gives exactly the byte order of the
// full paths: everything below directory "d" begins "d/".
bool byKey(const Entry& a, const Entry& b) { return a.key < b.key; }

std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};

struct Frame {
    std::string path;
    DirId id;
    std::vector<Entry> entries;
    std::size_t next = 0;
};

// Reads one directory's entries; false when it cannot be opened or read.
bool listDirectory(const std::string& path, bool follow, std::vector<Entry>& entries, std::string& reason) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        reason = std::strerror(errno);
        return false;
    }
    const int fd = ::dirfd(dir);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) {
                reason = std::strerror(errno);
                ok = false;
            }
            break;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || (type == DT_LNK && follow)) {
            struct stat st {};
            if (::fstatat(fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) entries.push_back({name, false});
        else if (type == DT_DIR) entries.push_back({std::string(name) + "/", true});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), byKey);
    return ok;
}

std::optional<DirId> directoryId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return DirId{st.st_dev, st.st_ino};
}

}  // namespace

void WalkDirectory(const std::string& dir, bool follow, const PathSink& onFile, const WalkProblem& onProblem) {
    std::vector<Frame> stack;
    auto enter = [&](const std::string& path) {
        const auto id = directoryId(path);
        if (!id) {
            onProblem(path, std::strerror(errno), true);
            return;
        }
        for (const Frame& f : stack) {
            if (f.id == *id) {
                onProblem(path, "link loop, not entered", false);
                return;
            }
        }
        Frame frame{path, *id, {}, 0};
        std::string reason;
        if (!listDirectory(path, follow, frame.entries, reason)) onProblem(path, reason, true);
        stack.push_back(std::move(frame));
    };
    enter(dir);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& entry = top.entries[top.next++];
        if (entry.directory) {
            const std::string path = join(top.path, entry.key.substr(0, entry.key.size() - 1));
            enter(path);  // may grow the stack: top is not used after this
        } else {
            onFile(join(top.path, entry.key));
        }
    }
}

}  // namespace tessaly::cli
#endif  // _WIN32

namespace tessaly::cli {

void ReadPaths(int fd, char delimiter, const PathSink& onPath, const std::function<void()>& beforeWait) {
    auto handOn = [&](std::string path) {
        if (delimiter == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) onPath(path);
    };
    std::string pending;  // an entry whose delimiter has not come yet
    std::vector<char> chunk(1 << 16);
    for (;;) {
        beforeWait();
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* p = chunk.data();
        const char* const end = p + n;
        while (p < end) {
            const char* stop = static_cast<const char*>(std::memchr(p, delimiter, static_cast<std::size_t>(end - p)));
            if (!stop) {
                pending.append(p, end);
                break;
            }
            pending.append(p, stop);
            handOn(std::move(pending));
            pending.clear();
            p = stop + 1;
        }
    }
    handOn(std::move(pending));
}

}  // namespace tessaly::cli

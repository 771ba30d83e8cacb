#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <vector>

#include "io/BoundedRead.h"
#include "io/ChunkCache.h"
#include "TestSupport.h"

using namespace tessaly;
using tessaly::test::Bytes;
using tessaly::test::TempDir;

// Readers of resources and import names jump between many pages of one file: each page is read
// once whatever the order, and every read gives the file's bytes, also across pages kept apart.
TEST(ChunkCache, ScatteredReadsGiveTheFilesBytesAndReadEachPageOnce) {
    constexpr std::uint64_t kPages = 64;
    std::vector<std::uint8_t> file(kPages * ChunkCache::kPage + 100);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    int reads = 0;
    const auto readInto = [&](std::uint64_t at, std::span<std::uint8_t> into) {
        ++reads;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size() - at));
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
        return n;
    };
    const auto expectBytes = [&](ByteView got, std::uint64_t at, std::uint64_t count) {
        ASSERT_EQ(got.size(), std::min<std::uint64_t>(count, file.size() - at)) << at;
        EXPECT_TRUE(std::equal(got.span().begin(), got.span().end(), file.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    };
    ChunkCache cache;
    // A page read elsewhere (the batched first round) is not read again.
    const auto adopted = file.begin() + 5 * ChunkCache::kPage;
    cache.adopt(5 * ChunkCache::kPage, ReadBuffer(adopted, adopted + ChunkCache::kPage));
    for (const int pass : {0, 1}) {
        for (std::uint64_t k = 0; k <= kPages; ++k) {
            const std::uint64_t page = k * 37 % (kPages + 1);  // every page, out of order
            const std::uint64_t at = page * ChunkCache::kPage + 10;
            expectBytes(cache.get(at, 20, file.size(), readInto), at, 20);
        }
        EXPECT_EQ(reads, static_cast<int>(kPages)) << "pass " << pass;
    }
    // Across two pages kept apart: one more read, then kept.
    for (const int pass : {0, 1}) {
        expectBytes(cache.get(3 * ChunkCache::kPage - 8, 16, file.size(), readInto), 3 * ChunkCache::kPage - 8, 16);
        EXPECT_EQ(reads, static_cast<int>(kPages) + 1) << "pass " << pass;
    }
    expectBytes(cache.get(kPages * ChunkCache::kPage + 90, 50, file.size(), readInto), kPages * ChunkCache::kPage + 90, 50);
}

TEST(ByteView, ReadsPastTheEndAreZeroAndTryReadsSayNo) {
    const auto data = Bytes({0x11, 0x22, 0x33, 0x44, 0x55});
    const ByteView v(data);
    EXPECT_EQ(v.u32At(0), 0x44332211u);
    EXPECT_EQ(v.u32At(3), 0x00005544u);  // two bytes held, two zero
    EXPECT_EQ(v.u32At(UINT64_MAX - 1), 0u);
    EXPECT_EQ(v.tryU32(1), 0x55443322u);
    EXPECT_FALSE(v.tryU32(2));
    EXPECT_FALSE(v.holds(UINT64_MAX, 2));  // no wrap-around
    EXPECT_EQ(v.sub(3, 100).size(), 2u);
    EXPECT_TRUE(v.sub(9, 1).empty());
}

TEST(ByteView, CStringNeedsItsTerminatorInsideTheView) {
    const std::vector<std::uint8_t> data{'a', 'b', 0, 'c', 'd'};
    const ByteView v(data);
    EXPECT_EQ(v.tryCString(0, 100), "ab");
    EXPECT_FALSE(v.tryCString(3, 100));  // "cd" runs into the end
    EXPECT_EQ(v.tryCString(3, 2), "cd"); // a fixed-width field needs no terminator
    EXPECT_FALSE(v.tryCString(6, 1));
}

TEST(InspectedFile, ShortReadsAreZeroFilledAndCounted) {
    TempDir dir;
    const auto path = dir.write("f", Bytes({1, 2, 3}));
    const auto file = InspectedFile::open(path);
    ASSERT_TRUE(file);
    std::size_t delivered = 99;
    EXPECT_EQ(file->readAt(1, 4, &delivered), Bytes({2, 3, 0, 0}));
    EXPECT_EQ(delivered, 2u);
    EXPECT_TRUE(file->readAvailable(3, 10).empty());
    EXPECT_TRUE(file->readAvailable(UINT64_MAX, 10).empty());
}

TEST(InspectedFile, OnlyRegularFilesOpenAndNothingBlocks) {
    TempDir dir;
    const auto fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(InspectedFile::open(fifo));  // would block a plain open with no writer
    EXPECT_FALSE(InspectedFile::open(dir.root().string()));
    EXPECT_FALSE(InspectedFile::open("/dev/zero"));
    EXPECT_FALSE(InspectedFile::open(dir.path("missing")));
    EXPECT_FALSE(IsExistingRegularFile(fifo));
    EXPECT_FALSE(RegularFileSize(dir.root().string()));
}

TEST(FileView, EmptyFileCannotBeMapped) {
    TempDir dir;
    const auto file = InspectedFile::open(dir.write("empty", {}));
    ASSERT_TRUE(file);
    EXPECT_FALSE(FileView::map(*file));
    const auto one = InspectedFile::open(dir.write("one", Bytes({7})));
    const auto view = FileView::map(*one);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bytes().size(), 1u);
    EXPECT_EQ(view->bytes().u8At(0), 7);
}

TEST(FileView, NeverMapsWithoutAGuardSlot) {
    TempDir dir;
    const auto file = InspectedFile::open(dir.write("f", Bytes({1, 2, 3})));
    ASSERT_TRUE(file);
    std::vector<FileView> views;
    for (int i = 0; i < kMaxLiveFileViews; ++i) {
        auto view = FileView::map(*file);
        ASSERT_TRUE(view) << i;
        views.push_back(std::move(*view));
    }
    EXPECT_FALSE(FileView::map(*file));  // it would be unguarded
    views.pop_back();
    const auto again = FileView::map(*file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes().u8At(2), 3);
}

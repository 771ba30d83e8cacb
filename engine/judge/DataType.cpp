// Magic numbers from the formats' own descriptions as collected in file(1)'s magic database:
// ZIP local file header, Microsoft Cabinet "MSCF", 7z and RAR signatures, the PNG signature,
// the ICONDIR header (reserved 0, type 1), and the OLE compound file header MSI packages use.
#include "judge/DataType.h"

#include <string_view>
#include <unordered_map>

#include "pe/PeLayout.h"
#include "base/FixedTexts.h"
#include "texts/LeadingBytes.h"

namespace tessaly::judge {

namespace {

constexpr std::uint64_t kMaxEmbeddedELfanew = 64 * 1024;
constexpr std::size_t kMaxKnownKeys = 4096;

const struct {
    std::string_view magic;
    const char* type;
} kMagics[] = {
    {std::string_view("PK\x03\x04", 4), "ZIP"},
    {std::string_view("MSCF\0\0\0\0", 8), "CAB"},
    {std::string_view("7z\xBC\xAF\x27\x1C", 6), "7z"},
    {std::string_view("Rar!\x1A\x07", 6), "RAR"},
    {std::string_view("\x89PNG\r\n\x1A\n", 8), "PNG"},
    {std::string_view("\0\0\1\0", 4), "ICO"},
    {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "MSI"},
};

}  // namespace

bool PeAt(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t limit) {
    const ByteView dos = pe.read(offset, pe::kDosHeaderSize);
    if (!dos.holds(0, pe::kDosHeaderSize) || dos.u16At(0) != pe::kDosMagic) return false;
    const std::uint32_t lfanew = dos.u32At(pe::kELfanewAt);
    if (lfanew > kMaxEmbeddedELfanew || lfanew + 4ull > limit) return false;
    const ByteView sig = pe.read(offset + lfanew, 4);
    return sig.holds(0, 4) && sig.u32At(0) == pe::kPeSignature;
}

std::string DetectDataType(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t size) {
    if (PeAt(pe, offset, size)) return "PE";
    const ByteView head = pe.read(offset, std::min<std::uint64_t>(size, 16));
    const auto bytes = head.span();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const auto& m : kMagics)
        if (text.substr(0, m.magic.size()) == m.magic) return m.type;
    if (bytes.size() < kLeadingKeyBytes) return "unknown";
    // The rules' own answer, their extensions joined as the window joins them.
    const auto answer = [&] {
        const std::string extensions = RealExtensionForKey(LeadingKeyFromBytes({bytes.data(), kLeadingKeyBytes}));
        return extensions == kUnknownText ? std::string("unknown") : extensions;
    };
#if defined(_WIN32)
    // MinGW's threads run a thread_local's destructor after their storage is freed (a heap
    // fault as a worker exits): no cache there.
    return answer();
#else
    // Kept per leading bytes: a file's icons and bitmaps mostly start alike, and the rules' walk
    // is the dearer part.
    thread_local std::unordered_map<std::string, std::string> known;
    std::string leading(reinterpret_cast<const char*>(bytes.data()), kLeadingKeyBytes);
    if (const auto it = known.find(leading); it != known.end()) return it->second;
    std::string type = answer();
    if (known.size() >= kMaxKnownKeys) known.clear();
    known.emplace(std::move(leading), type);
    return type;
#endif
}

}  // namespace tessaly::judge

// Exploit mitigations with winchecksec's names and definitions (trailofbits/winchecksec,
// README and checksec.cpp): header flags from winnt.h's IMAGE_DLLCHARACTERISTICS_*, the load
// configuration's SafeSEH table and /GS cookie, GuardFlags' return-flow bits, and CET from the
// extended DLL characteristics debug entry.
#include "judge/Judge.h"

#include "pe/LoadConfig.h"
#include "pe/PeLayout.h"

namespace tessaly::judge {

namespace {

// IMAGE_DLLCHARACTERISTICS_*
constexpr std::uint16_t kHighEntropyVa = 0x0020;
constexpr std::uint16_t kDynamicBase = 0x0040;
constexpr std::uint16_t kForceIntegrity = 0x0080;
constexpr std::uint16_t kNxCompat = 0x0100;
constexpr std::uint16_t kNoIsolation = 0x0200;
constexpr std::uint16_t kNoSeh = 0x0400;
constexpr std::uint16_t kGuardCf = 0x4000;
constexpr std::uint16_t kRelocsStripped = 0x0001;  // IMAGE_FILE_RELOCS_STRIPPED, file header
constexpr std::uint16_t kMachineI386 = 0x014C;
// IMAGE_GUARD_RF_INSTRUMENTED, _RF_ENABLE, _RF_STRICT
constexpr std::uint32_t kRfInstrumented = 0x00020000, kRfEnable = 0x00040000, kRfStrict = 0x00080000;
// IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS and its IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT bit.
constexpr std::uint32_t kDebugTypeExDllCharacteristics = 20;
constexpr std::uint32_t kCetCompat = 0x0001;
// Debug directory entries (PE format documentation, ".debug Section").
constexpr std::uint64_t kDebugEntrySize = 28, kDebugTypeAt = 12, kDebugSizeAt = 16, kDebugPointerAt = 24;
constexpr std::uint64_t kMaxDebugEntries = 64;

bool cetCompatible(const pe::LoaderView& pe) {
    const auto dir = pe.directory(pe::kDebugDirectory);
    if (dir.rva == 0) return false;
    const std::uint64_t count = std::min<std::uint64_t>(dir.size / kDebugEntrySize, kMaxDebugEntries);
    const ByteView table = pe.bytesAt(dir.rva, count * kDebugEntrySize);
    for (std::uint64_t i = 0; table.holds(i * kDebugEntrySize, kDebugEntrySize); ++i) {
        const ByteView e = table.sub(i * kDebugEntrySize, kDebugEntrySize);
        if (e.u32At(kDebugTypeAt) != kDebugTypeExDllCharacteristics || e.u32At(kDebugSizeAt) < 4) continue;
        const ByteView data = pe.read(e.u32At(kDebugPointerAt), 4);
        if (data.holds(0, 4) && (data.u32At(0) & kCetCompat)) return true;
    }
    return false;
}

}  // namespace

std::uint16_t DllCharacteristics(const pe::LoaderView& pe) {
    return pe.read(pe::NtOptionalField(pe::optional_header::kDllCharacteristicsAt) + pe.eLfanew, 2).u16At(0);
}

std::uint32_t HeaderChecksum(const pe::LoaderView& pe) {
    return pe.read(pe::NtOptionalField(pe::optional_header::kCheckSumAt) + pe.eLfanew, 4).u32At(0);
}

facts::MitigationFacts ReadMitigations(const pe::LoaderView& pe, const facts::SignatureFacts* signature) {
    const std::uint16_t dll = DllCharacteristics(pe);
    const pe::LoadConfig config = pe::ReadLoadConfig(pe);
    const bool dotnet = pe.directory(pe::kComDescriptor).rva != 0;
    const bool dynamicBase = dll & kDynamicBase;
    const bool aslr = dotnet || (dynamicBase && !(pe.characteristics & kRelocsStripped));
    std::optional<bool> highEntropy;
    if (pe.pe32Plus) highEntropy = aslr && (dll & kHighEntropyVa);
    std::optional<bool> safeSeh;
    if (pe.machine == kMachineI386) safeSeh = config.seHandlerTable.value_or(0) != 0 && config.seHandlerCount.value_or(0) != 0;
    const std::uint32_t guardFlags = config.guardFlags.value_or(0);
    const bool rfg = (guardFlags & kRfInstrumented) && (guardFlags & (kRfEnable | kRfStrict));
    // Only with the signature read (it reads the whole file): the embedded signature verifies.
    std::optional<bool> authenticode;
    if (signature) authenticode = facts::SignatureVerdict(*signature) == facts::kVerdictValid;

    const std::optional<bool> values[] = {
        dynamicBase, aslr, highEntropy, (dll & kForceIntegrity) != 0, (dll & kNxCompat) != 0, !(dll & kNoIsolation),
        !(dll & kNoSeh), safeSeh, config.securityCookie.value_or(0) != 0, (dll & kGuardCf) != 0, rfg, cetCompatible(pe),
        dotnet, authenticode,
    };
    static_assert(std::size(values) == std::size(kMitigationNames));
    facts::MitigationFacts out;
    for (std::size_t i = 0; i < std::size(values); ++i) out.list.push_back({kMitigationNames[i], values[i]});
    out.loadConfig = pe::LoadConfigStatusName(config.status);
    return out;
}

}  // namespace tessaly::judge

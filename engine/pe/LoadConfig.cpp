#include "pe/LoadConfig.h"

#include <algorithm>

#include "pe/PeLayout.h"

namespace tessaly::pe {

namespace {

std::optional<std::uint64_t> fieldOf(ByteView view, bool pe32Plus, const load_config::Field& f) {
    const std::uint64_t at = pe32Plus ? f.pe32Plus : f.pe32;
    const std::uint64_t width = pe32Plus ? f.pe32PlusWidth : f.pe32Width;
    if (!view.holds(at, width)) return std::nullopt;
    if (width == 4) return view.u32At(at);
    return std::uint64_t{view.u32At(at)} | std::uint64_t{view.u32At(at + 4)} << 32;
}

}  // namespace

LoadConfig ReadLoadConfig(const LoaderView& pe) {
    LoadConfig out;
    const DataDirectory dir = pe.directory(kLoadConfigDirectory);
    if (dir.rva == 0) return out;
    const ByteView head = pe.bytesAt(dir.rva, load_config::kMaxPlausibleSize);
    if (!head.holds(load_config::kSizeAt, 4)) {
        out.status = LoadConfigStatus::PastEnd;
        return out;
    }
    out.size = head.u32At(load_config::kSizeAt);
    if (out.size < 4 || out.size > load_config::kMaxPlausibleSize) out.status = LoadConfigStatus::Lying;
    else if (head.size() < out.size) out.status = LoadConfigStatus::Short;
    else out.status = LoadConfigStatus::Read;
    // A lying Size bounds nothing: only the bytes that are there are read, and none of them past
    // the Size it states when that is small.
    const std::uint64_t limit = out.size < 4 ? 4 : std::min<std::uint64_t>(out.size, head.size());
    const ByteView view = head.sub(0, limit);
    out.available = view.size();
    using namespace load_config;
    out.securityCookie = fieldOf(view, pe.pe32Plus, kSecurityCookie);
    out.seHandlerTable = fieldOf(view, pe.pe32Plus, kSEHandlerTable);
    out.seHandlerCount = fieldOf(view, pe.pe32Plus, kSEHandlerCount);
    out.guardCFCheckFunctionPointer = fieldOf(view, pe.pe32Plus, kGuardCFCheckFunctionPointer);
    out.guardCFDispatchFunctionPointer = fieldOf(view, pe.pe32Plus, kGuardCFDispatchFunctionPointer);
    out.guardCFFunctionTable = fieldOf(view, pe.pe32Plus, kGuardCFFunctionTable);
    out.guardCFFunctionCount = fieldOf(view, pe.pe32Plus, kGuardCFFunctionCount);
    if (const auto flags = fieldOf(view, pe.pe32Plus, kGuardFlags)) out.guardFlags = static_cast<std::uint32_t>(*flags);
    return out;
}

const char* LoadConfigStatusName(LoadConfigStatus status) {
    switch (status) {
        case LoadConfigStatus::Absent: return "absent";
        case LoadConfigStatus::Read: return "read";
        case LoadConfigStatus::PastEnd: return "past_end";
        case LoadConfigStatus::Short: return "short";
        case LoadConfigStatus::Lying: return "lying";
    }
    return "absent";
}

}  // namespace tessaly::pe

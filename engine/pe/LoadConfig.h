// The load configuration directory (data directory 10), read once over the loader's view for
// every rule that needs it (mitigations, anomalies). A field is set only where the structure's
// own Size covers it and the file holds its bytes: old linkers wrote shorter revisions, and a
// field past Size is not part of the structure even when bytes follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pe/PeImage.h"

namespace tessaly::pe {

enum class LoadConfigStatus {
    Absent,  // no load configuration directory
    Read,    // every field Size covers was read
    PastEnd, // the directory's RVA maps to no bytes of the file, or its Size cannot be read
    Short,   // the file holds fewer bytes than Size says; fields read as far as it goes
    Lying,   // Size is below 4 or beyond any revision; fields read only as far as the bytes go
};

struct LoadConfig {
    LoadConfigStatus status = LoadConfigStatus::Absent;
    std::uint32_t size = 0;       // the structure's Size field as stored
    std::uint64_t available = 0;  // bytes the fields were read from: min(Size, what the file holds)
    std::optional<std::uint64_t> securityCookie;  // VA
    std::optional<std::uint64_t> seHandlerTable;  // VA
    std::optional<std::uint64_t> seHandlerCount;
    std::optional<std::uint64_t> guardCFCheckFunctionPointer;
    std::optional<std::uint64_t> guardCFDispatchFunctionPointer;
    std::optional<std::uint64_t> guardCFFunctionTable;
    std::optional<std::uint64_t> guardCFFunctionCount;
    std::optional<std::uint32_t> guardFlags;
};

LoadConfig ReadLoadConfig(const LoaderView& pe);
// "absent", "read", "past_end", "short", "lying".
const char* LoadConfigStatusName(LoadConfigStatus status);

}  // namespace tessaly::pe

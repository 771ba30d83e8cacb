// Judgements over a parsed image: which exploit mitigations it was built with, and which of a
// fixed table of anomalies it shows. Pure functions of the loader's view.
#pragma once

#include <cstdint>
#include <optional>

#include "facts/Facts.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

using pe::LoaderView;

// Every triage reader asked for, the facts and the judgements over them, each present in the
// answer exactly when requested.
facts::Facts ReadAll(const pe::LoaderView& pe, const facts::FactsRequest& request);

// Every mitigation's name, in the order MitigationFacts::list holds them.
inline constexpr const char* kMitigationNames[] = {"dynamic_base", "aslr", "high_entropy_va", "force_integrity", "nx",
                                                   "isolation", "seh", "safe_seh", "gs", "cfg", "rfg", "cet", "dotnet",
                                                   "authenticode"};

// signature: the signature facts when they were asked for (authenticode is null otherwise).
facts::MitigationFacts ReadMitigations(const pe::LoaderView& pe, const facts::SignatureFacts* signature);

// wholeFile: the file is read whole anyway, so the header checksum is checked too.
// What other readers of the same image already read, so that it is not read again.
struct AlreadyRead {
    const std::vector<pe::ImportedDll>* imports = nullptr;
    const pe::ResourceTree* resources = nullptr;  // WalkResourceTree(pe) with its defaults
};

facts::AnomalyFacts ReadAnomalies(const pe::LoaderView& pe, bool wholeFile, const AlreadyRead& known = {});

// ssdeep, TLSH, per-section and overlay digests from one pass of fixed-size chunks, and the
// digest of the main icon's largest image.
facts::SimilarityFacts ReadSimilarity(const pe::LoaderView& pe);

// Every resource the tree walk finds; entropy: the file is read whole anyway.
facts::ResourceEntryFacts ReadResourceEntries(const pe::LoaderView& pe, bool entropy);

// The image checksum as the loader's image-help library computes it: the 16-bit one's-complement
// sum of the file (its CheckSum field counted as zero) plus the file's length. Empty when the
// file ends early while it is read.
std::optional<std::uint32_t> ComputeChecksum(const pe::LoaderView& pe);

// The optional header's DllCharacteristics and CheckSum (the same offsets in PE32 and PE32+).
std::uint16_t DllCharacteristics(const pe::LoaderView& pe);
std::uint32_t HeaderChecksum(const pe::LoaderView& pe);

}  // namespace tessaly::judge

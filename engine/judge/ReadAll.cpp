// Every reader asked for, with one pass over the file for all of them that need every byte
// (digests, entropy, the Authenticode digests, the checksum, the similarity hashes): a large file
// is read once, not once per reader.
#include <optional>
#include <vector>

#include "facts/Passes.h"
#include "judge/Judge.h"
#include "judge/Passes.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

using namespace facts;

facts::Facts ReadAll(const pe::LoaderView& pe, const FactsRequest& request) {
    Facts facts;
    FactsObserver* observer = request.observer;
    const auto told = [&](FactsPart part) {
        if (observer) observer->partRead(facts, part);
    };
    // The readers of the file's structure first: they are shown while the pass runs.
    if (request.imports) {
        facts.imports = ReadImports(pe);
        told(FactsPart::Imports);
    }
    if (request.resources) {
        facts.resources = ReadResources(pe);
        told(FactsPart::Resources);
    }
    if (request.debugInfo) {
        facts.debugInfo = ReadDebugInfo(pe);
        told(FactsPart::DebugInfo);
    }

    const bool wholeFile = request.readsWholeFile();
    std::optional<HashPass> hashes;
    std::optional<EntropyPass> entropy;
    std::optional<EntropyCurvePass> curve;
    std::optional<AuthenticodePass> signature;
    std::optional<ChecksumPass> checksum;
    std::optional<SimilarityPass> similarity;
    std::optional<ResourceEntryPass> resourceEntries;
    std::vector<PassReader*> readers;
    if (request.hashes && HaveCrypto()) readers.push_back(&hashes.emplace(request.digests));
    if (request.entropy) readers.push_back(&entropy.emplace(pe));
    if (request.entropyCurvePoints > 0) readers.push_back(&curve.emplace(pe.fileSize, request.entropyCurvePoints));
    // The signature's digests are wanted for the mitigations too.
    if (request.signature && !signature.emplace(pe).empty()) readers.push_back(&*signature);
    if (request.anomalies && wholeFile) readers.push_back(&checksum.emplace(pe));
    if (request.similarity) readers.push_back(&similarity.emplace(pe));
    // The resource listing and the anomalies' embedded-image rule walk the same tree.
    std::optional<pe::ResourceTree> tree;
    if (request.resourceEntries && request.anomalies) tree = pe::WalkResourceTree(pe);
    const pe::ResourceTree* walked = tree ? &*tree : nullptr;
    if (request.resourceEntries && resourceEntries.emplace(pe, wholeFile, walked).wantsBytes()) readers.push_back(&*resourceEntries);
    const std::uint64_t delivered =
        readers.empty() ? 0 : StreamOnce(pe, readers, [&](std::uint64_t done) {
            if (observer) observer->streamed(done, pe.fileSize);
        });

    if (request.signature) {
        facts.signature = signature->finish(pe);
        told(FactsPart::Signature);
    }
    if (request.hashes) {
        HashPass none(request.digests);
        facts.hashes = hashes ? hashes->finish(pe, delivered) : none.finish(pe, 0);
        told(FactsPart::Hashes);
    }
    if (request.entropy) {
        facts.entropy = entropy->finish(pe);
        told(FactsPart::Entropy);
    }
    if (curve) {
        facts.entropyCurve = curve->finish();
        told(FactsPart::EntropyCurve);
    }
    if (request.mitigations) {
        facts.mitigations = ReadMitigations(pe, facts.signature ? &*facts.signature : nullptr);
        told(FactsPart::Mitigations);
    }
    if (request.anomalies) {
        const AlreadyRead known{facts.imports ? &facts.imports->dlls : nullptr, walked};
        facts.anomalies = checksum ? ReadAnomalies(pe, checksum->finish(pe, delivered), known) : ReadAnomalies(pe, false, known);
        told(FactsPart::Anomalies);
    }
    if (request.similarity) {
        facts.similarity = similarity->finish(pe, delivered);
        told(FactsPart::Similarity);
    }
    if (request.resourceEntries) {
        facts.resourceEntries = resourceEntries->finish();
        told(FactsPart::ResourceEntries);
    }
    if (request.any()) facts.compileTime = ReadCompileTime(pe);
    return facts;
}

}  // namespace tessaly::judge

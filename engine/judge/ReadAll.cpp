#include "judge/Judge.h"

namespace tessaly::judge {

using namespace facts;

facts::Facts ReadAll(const pe::LoaderView& pe, const FactsRequest& request) {
    Facts facts;
    if (request.imports) facts.imports = ReadImports(pe);
    if (request.resources) facts.resources = ReadResources(pe);
    if (request.debugInfo) facts.debugInfo = ReadDebugInfo(pe);
    if (request.signature) facts.signature = ReadSignature(pe);
    if (request.hashes) facts.hashes = ReadHashes(pe, request.digests);
    if (request.entropy) facts.entropy = ReadEntropy(pe);
    if (request.mitigations) facts.mitigations = ReadMitigations(pe, facts.signature ? &*facts.signature : nullptr);
    if (request.anomalies) facts.anomalies = ReadAnomalies(pe, request.readsWholeFile());
    if (request.similarity) facts.similarity = ReadSimilarity(pe);
    if (request.resourceEntries) facts.resourceEntries = ReadResourceEntries(pe, request.readsWholeFile());
    if (request.any()) facts.compileTime = ReadCompileTime(pe);
    return facts;
}

}  // namespace tessaly::judge

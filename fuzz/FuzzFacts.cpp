// The triage readers over arbitrary bytes: imports, resources, debug entries, the certificate
// table (OpenSSL's parser and the verifier behind it), hashes and entropy, the load
// configuration, anomalies, similarity hashes, every resource, and a version block alone.
#include <cstddef>
#include <cstdint>

#include "facts/Facts.h"
#include "judge/Judge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessaly::ByteView bytes({data, size});
    const tessaly::MemorySource source(bytes);
    if (const auto pe = tessaly::pe::ParseLoaderView(source)) {
        tessaly::facts::FactsRequest request = tessaly::facts::FactsRequest::All();
        request.mitigations = request.anomalies = request.similarity = request.resourceEntries = true;
        const auto facts = tessaly::judge::ReadAll(*pe, request);
        (void)facts;
    }
    tessaly::facts::ResourceFacts version;
    tessaly::facts::ParseVersionInfo(bytes, version);
    return 0;
}

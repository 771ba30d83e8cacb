// The Authenticode verifier over our own DER reader (facts/Der.h) and the platform primitives of
// facts/Crypto.h: the same steps and texts on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "facts/Crypto.h"
#include "facts/Facts.h"

namespace tessaly::facts::authenticode {

// The checks of one certificate entry's PKCS#7 data; empty when the data is no ContentInfo.
// consumed is set to the bytes the ContentInfo takes.
// The Authenticode digest's ranges [from, to): the whole file but the checksum, the certificate
// table's directory entry and the certificate table itself. Bytes behind the table are hashed too
// ("Windows Authenticode PE Signature Format", extra data after SUM_OF_BYTES_HASHED), so data
// appended after a signature breaks it, as Windows and osslsigncode find. None when the table
// starts inside the headers it skips.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> DigestRanges(const pe::LoaderView& pe,
                                                                                  std::uint64_t tableOffset,
                                                                                  std::uint64_t tableSize);

// A signer pads an unsigned file to eight bytes before it appends the table, and hashes the
// padding (osslsigncode does); the digest of an unsigned file is the one a signature would claim.
void HashPadding(const pe::LoaderView& pe, Hasher& hasher);

// The Authenticode digest of the file by the digest's name, for the table at tableOffset.
using FileDigestFn = std::function<std::string(const char* digest, std::uint64_t tableOffset, std::uint64_t tableSize)>;

// The signature in one certificate entry; consumed says how many bytes its DER took. The file's
// digest comes from fileDigest (a shared pass's answer), else from FileDigest's own read.
std::optional<SignerFacts> Read(const pe::LoaderView& pe, ByteView blob, std::uint64_t tableOffset, std::uint64_t tableSize,
                                std::uint64_t& consumed, const FileDigestFn& fileDigest = {});

// The Authenticode digest of the file by digest name, hex; empty when it cannot be made.
// A signature's verdict: the first failed check, in the order they build on one another.
const char* Verdict(const SignerFacts& s);

std::string FileDigest(const pe::LoaderView& pe, const char* digest, std::uint64_t tableOffset, std::uint64_t tableSize,
                       bool padToEight = false);

// A Name (its DER) as one line: RDNs last first, RFC 2253 escapes, UTF-8 kept as it is, the
// attribute types by their short names (dotted and the value as #hex DER when unknown).
std::string NameText(ByteView name);
// An INTEGER's contents as lower-case hex without leading zero bytes ("-" before a negative one).
std::string SerialText(ByteView integer);
// A UTCTime or GeneralizedTime (tag and contents) as "YYYY-MM-DDTHH:MM:SSZ"; empty when malformed.
std::string TimeText(std::uint8_t tag, ByteView contents);

}  // namespace tessaly::facts::authenticode

namespace tessaly::facts {
// ReadSignature through OpenSSL's PKCS#7 and CMS readers, as builds before ours wrote it: the
// oracle for ours. Empty in a build without OpenSSL.
std::optional<SignatureFacts> ReadSignatureOpenSsl(const pe::LoaderView& pe);
}  // namespace tessaly::facts

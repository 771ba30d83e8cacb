// A driver over the facts readers for the agreement script and the speed figures, until the
// CLI carries the options:
//   facts_tool json FILE...          one JSON line per PE file (all readers)
//   facts_tool bench MODE LIST       reads every file named in LIST (one path a line);
//                                    MODE: header, structure (imports+resources+debug), hashes, all
//   facts_tool verifiers LIST        the signature facts of every file named in LIST by our verifier
//                                    and by OpenSSL's PKCS#7 reader; prints the files where they
//                                    differ, exit status 1 when any does (2 without OpenSSL)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "io/ByteSource.h"
#include "facts/Authenticode.h"
#include "facts/Facts.h"
#include "judge/Judge.h"
#include "FactsOutput.h"

using namespace tessaly;

namespace {

bool withFacts(const std::string& path, const facts::FactsRequest& request, std::string* json) {
    const auto file = InspectedFile::open(path);
    if (!file) return false;
    const OpenFileSource source(*file);
    const auto pe = pe::ParseLoaderView(source);
    if (!pe) return false;
    const facts::Facts f = judge::ReadAll(*pe, request);
    if (json) {
        std::string quoted;
        for (const char c : path) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        *json += "{\"path\":\"" + quoted + "\"";
        cli::AppendFactsJson(f, request, *json);
        *json += "}\n";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "json") == 0) {
        for (int i = 2; i < argc; ++i) {
            std::string out;
            if (withFacts(argv[i], facts::FactsRequest::All(), &out)) std::cout << out;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "verifiers") == 0) {
        std::ifstream list(argv[2]);
        std::string path;
        int files = 0, signedFiles = 0, differ = 0;
        while (std::getline(list, path)) {
            const auto file = InspectedFile::open(path);
            if (!file) continue;
            const OpenFileSource source(*file);
            const auto pe = pe::ParseLoaderView(source);
            if (!pe) continue;
            ++files;
            facts::Facts a, b;
            b.signature = facts::ReadSignature(*pe);
            a.signature = facts::ReadSignatureOpenSsl(*pe);
            if (!a.signature) return 2;
            signedFiles += a.signature->present ? 1 : 0;
            std::string ja, jb;
            facts::FactsRequest asked;
            asked.signature = true;
            cli::AppendFactsJson(a, asked, ja);
            cli::AppendFactsJson(b, asked, jb);
            if (ja != jb) {
                ++differ;
                std::cout << path << "\n  openssl: " << ja << "\n  ours:    " << jb << "\n";
            }
        }
        std::printf("%d PE files, %d with a certificate table, %d answered differently\n", files, signedFiles, differ);
        return differ ? 1 : 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "bench") == 0) {
        const std::string mode = argv[2];
        facts::FactsRequest request;
        if (mode == "structure") request.imports = request.resources = request.debugInfo = true;
        else if (mode == "hashes") request.hashes = true;
        else if (mode == "all") request = facts::FactsRequest::All();
        else if (mode != "header") return 2;
        std::ifstream list(argv[3]);
        std::string path;
        int files = 0, pe = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::getline(list, path)) {
            ++files;
            pe += withFacts(path, request, nullptr) ? 1 : 0;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %d files (%d PE) in %.3f s, %.0f files/s\n", mode.c_str(), files, pe, s, files / s);
        return 0;
    }
    std::fprintf(stderr, "usage: facts_tool json FILE... | facts_tool bench header|structure|hashes|all LIST\n");
    return 2;
}

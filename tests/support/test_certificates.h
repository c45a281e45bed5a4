#pragma once
// A certificate authority made for one test run, and server certificates it signs: the right one
// for 127.0.0.1, one for another host name, an expired one, and one signed by an authority nobody
// trusts. Keys are fresh EC P-256 keys; nothing is read from or written to the system's stores.

#include <filesystem>
#include <string>
#include <vector>

namespace roomcore::test {

// A server's certificate chain and key, as PEM files a TLS server loads.
struct ServerIdentity {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::string cert_pem;
};

enum class LeafKind {
    Good,           // for 127.0.0.1 (IP and DNS name), valid now, signed by the test authority
    WrongHost,      // valid and signed by the test authority, but for "wrong-host.invalid" only
    Expired,        // for 127.0.0.1, signed by the test authority, ended yesterday
    UnknownIssuer,  // for 127.0.0.1 and valid, but signed by another, untrusted authority
};

class TestCertificateAuthority {
public:
    // Makes the authority (and the untrusted one) with their files in `folder`.
    explicit TestCertificateAuthority(std::filesystem::path folder);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The trusted authority's certificate (PEM), what a client adds as a trust anchor.
    const std::string& authority_pem() const { return authority_pem_; }
    // A server certificate of the given kind, with its key, written under the folder.
    ServerIdentity issue(LeafKind kind);

private:
    struct Authority;
    std::filesystem::path folder_;
    Authority* trusted_ = nullptr;
    Authority* untrusted_ = nullptr;
    std::string authority_pem_;
    int issued_ = 0;
};

const char* leaf_kind_name(LeafKind kind);

}  // namespace roomcore::test

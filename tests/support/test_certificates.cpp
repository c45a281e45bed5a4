/*
 * Builds a throwaway certificate authority and server certificates for TLS tests with OpenSSL. The
 * constructor makes two self-signed EC P-256 authorities, keeps both keys in memory, and writes
 * only the trusted one's certificate, as authority.pem. issue() makes a fresh key on each call and
 * signs a leaf with the authority that LeafKind selects. It writes the leaf's certificate and key
 * as numbered PEM files. OpenSSL objects are held in unique_ptrs with custom deleters, and each
 * checked step throws through check() when it fails.
 */
#include "tests/support/test_certificates.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace roomcore::test {
namespace {

// These deleters free OpenSSL objects with the matching OpenSSL call when the owning unique_ptr
// goes out of scope.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension made here is freed right after it is added.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "extension added");
}

// A certificate for `key` named `common_name`, valid from `from_s` to `until_s` (seconds from now),
// signed by `issuer_key` under `issuer` (itself when null).
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, long from_s, long until_s,
                      X509* issuer, EVP_PKEY* issuer_key, const char* alt_names, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "allocation");
    // The value 2 stands for an X.509 v3 certificate, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity bounds are offsets from the current time, so negative values put a bound in the
    // past, as the expired leaf needs.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_s);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), until_s);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("roomcore tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // A null issuer gives a self-signed certificate: its issuer name is its own subject, and its
    // extensions mark it as a CA that may sign certificates. Otherwise the certificate is a server
    // leaf that may not sign.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The subject key identifier is a hash of the public key, so X509_set_pubkey must come first;
    // for a leaf, keyid:always copies the identifier the issuing authority got from this same
    // line.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
    }
    // issuer_key must be the private key of the signer's certificate, or the signature will not
    // verify against that certificate.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
    return cert;
}

std::string cert_pem(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's buffer without a terminator, so exactly size bytes
    // are copied before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // The key is written without a cipher or passphrase, so a server can load it without a prompt.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void write_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    check(static_cast<bool>(out), "file written");
}

constexpr long kDay = 24 * 60 * 60;

}  // namespace

struct TestCertificateAuthority::Authority {
    Key key;
    Cert cert;
};

TestCertificateAuthority::TestCertificateAuthority(std::filesystem::path folder)
    : folder_(std::move(folder)) {
    // Both authorities are self-signed and valid from one day back to thirty days ahead; serials 1
    // and 2 tell them apart.
    auto make_authority = [](const std::string& name, long serial) {
        auto* authority = new Authority;
        authority->key = new_key();
        authority->cert = make_certificate(authority->key.get(), name, -kDay, 30 * kDay, nullptr,
                                           authority->key.get(), nullptr, serial);
        return authority;
    };
    trusted_ = make_authority("roomcore test authority", 1);
    untrusted_ = make_authority("roomcore untrusted authority", 2);
    authority_pem_ = cert_pem(trusted_->cert.get());
    write_file(folder_ / "authority.pem", authority_pem_);
}

TestCertificateAuthority::~TestCertificateAuthority() {
    delete trusted_;
    delete untrusted_;
}

ServerIdentity TestCertificateAuthority::issue(LeafKind kind) {
    // Each call takes the next number: the first call writes server-1.pem and server-1.key with
    // serial 101, so no two leaves share files or a serial.
    const int number = ++issued_;
    const char* const local_names = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost";
    Authority* signer = kind == LeafKind::UnknownIssuer ? untrusted_ : trusted_;
    long from_s = -kDay;
    long until_s = 7 * kDay;
    // An expired leaf runs from ten days back to one day back; every other kind runs from one day
    // back to seven days ahead.
    if (kind == LeafKind::Expired) {
        from_s = -10 * kDay;
        until_s = -kDay;
    }
    const char* names = kind == LeafKind::WrongHost ? "DNS:wrong-host.invalid" : local_names;
    const std::string common_name =
        kind == LeafKind::WrongHost ? "wrong-host.invalid" : "127.0.0.1";

    Key key = new_key();
    Cert cert = make_certificate(key.get(), common_name, from_s, until_s, signer->cert.get(),
                                 signer->key.get(), names, 100 + number);
    ServerIdentity identity;
    identity.cert_pem = cert_pem(cert.get());
    identity.cert_file = folder_ / ("server-" + std::to_string(number) + ".pem");
    identity.key_file = folder_ / ("server-" + std::to_string(number) + ".key");
    write_file(identity.cert_file, identity.cert_pem);
    write_file(identity.key_file, key_pem(key.get()));
    return identity;
}

const char* leaf_kind_name(LeafKind kind) {
    switch (kind) {
        case LeafKind::Good:
            return "good";
        case LeafKind::WrongHost:
            return "wrong host";
        case LeafKind::Expired:
            return "expired";
        case LeafKind::UnknownIssuer:
            return "unknown authority";
    }
    // Reached only for a value outside the four named kinds, such as one cast from an int.
    return "?";
}

}  // namespace roomcore::test

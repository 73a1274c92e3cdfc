/*
 * Makes a short-lived certificate authority and a server certificate signed by it, all in memory,
 * and returns both certificates and the server's key as PEM text. The authority comes first,
 * because the server's certificate takes its issuer name and signature from it. The authority's
 * key is not returned, so nothing more can be signed with it afterwards.
 */
#include "network/TestCertificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pelm::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Memory = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Turns OpenSSL's failure results into an exception that names the step.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("making the test certificates failed: ") + what);
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
    check(extension != nullptr, "an extension");
    // The certificate takes a copy, appended at the end because of the -1, so the extension is
    // still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuer` with `issuerKey` (itself when null).
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                            EVP_PKEY* issuerKey, const std::string& subjectAltNames) {
    Certificate certificate(X509_new(), &X509_free);
    X509* const cert = certificate.get();
    const bool isAuthority = issuer == nullptr;
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, which tolerates a clock that is slightly behind, until a day from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // The name must be complete by now, because a self-signed certificate copies it as its issuer.
    X509_set_issuer_name(cert, isAuthority ? name : X509_get_subject_name(issuer));

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, isAuthority ? cert : issuer, cert, nullptr, nullptr, 0);
    addExtension(cert, &context, NID_basic_constraints,
                 isAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert, &context, NID_key_usage,
                 isAuthority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    // The hash is taken from the public key set above. The authority needs this identifier, since
    // "keyid:always" copies it into the server's certificate.
    addExtension(cert, &context, NID_subject_key_identifier, "hash");
    if (!isAuthority) {
        addExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
        addExtension(cert, &context, NID_ext_key_usage, "serverAuth");
        addExtension(cert, &context, NID_subject_alt_name, subjectAltNames);
    }
    // Signing comes last because the signature covers all that was set before. The result is the
    // signature's length, 0 on failure.
    check(X509_sign(cert, isAuthority ? key : issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

std::string pemText(BIO* memory) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by size.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* certificate) {
    Memory memory(BIO_new(BIO_s_mem()), &BIO_free);
    check(PEM_write_bio_X509(memory.get(), certificate) == 1, "writing a certificate");
    return pemText(memory.get());
}

std::string privateKeyPem(EVP_PKEY* key) {
    Memory memory(BIO_new(BIO_s_mem()), &BIO_free);
    // Without a cipher the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
    return pemText(memory.get());
}

}  // namespace

TestCertificates makeTestCertificates(const std::vector<std::string>& subjectAltNames) {
    std::string names;
    for (const std::string& name : subjectAltNames) {
        names += (names.empty() ? "" : ",") + name;
    }
    const Key authorityKey = newKey();
    const Certificate authority =
        makeCertificate(authorityKey.get(), "Pelm Test CA", 1, nullptr, nullptr, std::string());
    const Key serverKey = newKey();
    const Certificate server =
        makeCertificate(serverKey.get(), "Pelm test gateway", 2, authority.get(), authorityKey.get(), names);
    return {certificatePem(authority.get()), certificatePem(server.get()), privateKeyPem(serverKey.get())};
}

}  // namespace pelm::testing

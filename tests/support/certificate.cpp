/*
 * Builds one self-signed X.509 certificate and its EC P-256 key in memory and hands both out as
 * PEM text. make_certificate generates the key and fills in a version 3 certificate: a random
 * positive serial, validity from a day ago to thirty days ahead, one name used as both subject and
 * issuer, and CA, key-usage and subject-alternative-name extensions. It signs the certificate with
 * SHA-256 and writes the certificate and the key through memory BIOs. test_certificate keeps the
 * result in a function-local static, so the work runs once per process and every later caller
 * shares it.
 */
#include "support/certificate.h"

#include "support/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace varnel::fake {
namespace {

// Turns a failed OpenSSL step into an exception that names the step, so each call in
// make_certificate fits on one checked line.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

void add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, so an extension such as the "hash"
    // subject key identifier reads the public key from it; that key must already be set, which
    // make_certificate does before adding extensions.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores its own copy, so the extension is freed here whether or not adding
    // worked, and only then is the result checked.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "X509_add_ext");
}

std::string pem_text(BIO* bio) {
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer; the string copies it before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Certificate make_certificate() {
    // An EC key: generating it takes a millisecond, an RSA key far longer.
    PrivateKey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");

    X509Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    check(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "X509_set_version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    serial[0] &= 0x7f; // a positive serial number
    // The 16 bytes are read big-endian into a BIGNUM and then copied into the certificate's serial
    // field.
    BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(serial_number != nullptr &&
              BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(certificate.get())) != nullptr,
          "serial number");
    BN_free(serial_number);
    // Backdated by one day (86,400 s) so a client whose clock runs slightly behind still accepts
    // it; notAfter is 30 × 86,400 s from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 60 * 60);
    check(X509_set_pubkey(certificate.get(), key.get()) == 1, "X509_set_pubkey");

    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Varnel tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed; with CA:TRUE
    // a client can load this same file as its trust anchor.
    check(X509_set_issuer_name(certificate.get(), name) == 1, "X509_set_issuer_name");

    add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(certificate.get(), NID_ext_key_usage, "serverAuth");
    add_extension(certificate.get(), NID_subject_key_identifier, "hash");
    add_extension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "X509_sign");

    Bio certificate_bio(BIO_new(BIO_s_mem()));
    Bio key_bio(BIO_new(BIO_s_mem()));
    check(certificate_bio && key_bio, "BIO_new");
    check(PEM_write_bio_X509(certificate_bio.get(), certificate.get()) == 1, "PEM_write_bio_X509");
    check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return {pem_text(certificate_bio.get()), pem_text(key_bio.get())};
}

} // namespace

const Certificate& test_certificate() {
    // A function-local static is initialised once, thread-safely, on first call; if
    // make_certificate throws, it stays uninitialised and the next call tries again.
    static const Certificate certificate = make_certificate();
    return certificate;
}

} // namespace varnel::fake

/*
 * Wraps OpenSSL handles in std::unique_ptr aliases whose deleter calls OpenSSL's matching free
 * function, releasing each object once its owner goes away.
 */
#pragma once

// OpenSSL objects owned by std::unique_ptr, freed by OpenSSL's own functions.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace varnel::fake {

// The free function is a template argument, so the deleter carries no state.
template <auto free_function>
struct Deleter {
    // Templated on the pointee so any pointer the free function accepts works.
    template <typename T>
    void operator()(T* pointer) const { free_function(pointer); }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using SslContext = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL_free>>;

} // namespace varnel::fake

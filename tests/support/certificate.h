#pragma once

#include <string>

namespace varnel::fake {

// A self-signed certificate and its private key, both PEM, valid for
// 127.0.0.1 and localhost for a month from now. It is its own certificate
// authority, so a client trusts it by loading the certificate as its CA.
struct Certificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

// Made on first use with the OpenSSL API, then the same for the whole process.
const Certificate& test_certificate();

} // namespace varnel::fake

/* What Debian's civetweb looks up in libssl.so at run time, as OpenSSL 3
 * gives it: civetweb loads "libssl.so" (a name that only libssl-dev
 * installs) and asks it for SSL_get_peer_certificate, which OpenSSL 3 keeps
 * as a macro only. This library is that "libssl.so" for the agent alone: it
 * needs the runtime's libssl.so.3, whose symbols civetweb finds through it,
 * and adds the one that OpenSSL 3 renamed. */
typedef struct ssl_st SSL;
typedef struct x509_st X509;

X509* SSL_get1_peer_certificate(const SSL* ssl);

__attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* ssl) {
    return SSL_get1_peer_certificate(ssl);
}

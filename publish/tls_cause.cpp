/*
 * Finds out why a broker's TLS certificate was refused by running a verification-only handshake of
 * its own. tlsCause builds a client context from the CA file or the system's default paths and
 * installs noteError as the verify callback. handshakeCause connects, drives the handshake, and
 * lets the callback collect every verification error into a Found hung on the SSL's app data. The
 * errors are then ranked: trust first, host mismatch next, any other last. When none turns up, the
 * first line of the OpenSSL text Paho passed on is returned.
 */
#include "tls_cause.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

// Bounds each single wait, not the whole probe: name resolution is not covered, and a handshake of
// several rounds may wait once per round.
constexpr int ProbeTimeoutMillis = 3000;

// Filled in the order OpenSSL reports errors, so front() is the first error met; it lives on
// handshakeCause's stack for the whole handshake.
struct Found {
    std::vector<int> errors;
};

// Ignores the preverify result; the SSL is found through the store context, and errors are
// recorded only when the Found pointer is set.
int noteError(int, X509_STORE_CTX* context) {
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* found = static_cast<Found*>(SSL_get_app_data(ssl));
    if (const int error = X509_STORE_CTX_get_error(context); error != X509_V_OK && found)
        found->errors.push_back(error);
    // The handshake goes on, so that every fault of the certificate is seen.
    return 1;
}

// A timeout (0) or a poll failure (-1) gives false; readiness that is really an error still gives
// true, and the caller checks SO_ERROR.
bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, ProbeTimeoutMillis) == 1;
}

// Tries each resolved address in turn until one connects; -1 when resolution fails or none
// connects. The socket stays non-blocking, which the handshake loop depends on.
int connectedSocket(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        int error = 0;
        socklen_t size = sizeof error;
        // A connect that finished at once or after the wait is still checked through SO_ERROR,
        // since writability alone does not prove success.
        if ((connect(fd, at->ai_addr, at->ai_addrlen) != 0 &&
             (errno != EINPROGRESS || !waitFor(fd, POLLOUT))) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Errors that mean the chain does not lead to a trusted root, or that a signature in it fails.
bool isNotTrusted(int error) {
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return true;
    default:
        return false;
    }
}

std::string handshakeCause(SSL_CTX* tls, const MqttSettings& settings) {
    const int fd = connectedSocket(settings.host, settings.port);
    if (fd < 0)
        return {};
    Found found;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls), SSL_free);
    // Must be set before SSL_connect, or noteError finds no Found and records nothing.
    SSL_set_app_data(ssl.get(), &found);
    SSL_set_fd(ssl.get(), fd);
    SSL_set_tlsext_host_name(ssl.get(), settings.host.c_str());
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl.get());
    // The call returns 1 only for an IP literal, which is then checked against the certificate's
    // addresses; anything else is checked as a DNS name.
    if (X509_VERIFY_PARAM_set1_ip_asc(check, settings.host.c_str()) != 1)
        SSL_set1_host(ssl.get(), settings.host.c_str());
    // Retries while OpenSSL wants to read or write, waiting for the socket first. Any other
    // result, or a timeout, ends the loop, and the handshake's outcome is not used: only the
    // collected errors count.
    for (;;) {
        const int rc = SSL_connect(ssl.get());
        if (rc == 1)
            break;
        const int wants = SSL_get_error(ssl.get(), rc);
        if ((wants != SSL_ERROR_WANT_READ && wants != SSL_ERROR_WANT_WRITE) ||
            !waitFor(fd, wants == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
            break;
    }
    close(fd);
    // Trust outranks name: a self-signed certificate issued for the wrong name is reported as not
    // trusted.
    for (const int error : found.errors)
        if (isNotTrusted(error))
            return "certificate not trusted：" + std::string(X509_verify_cert_error_string(error));
    for (const int error : found.errors)
        if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return "host name does not match：" + std::string(X509_verify_cert_error_string(error));
    if (!found.errors.empty())
        return "certificate not accepted：" +
               std::string(X509_verify_cert_error_string(found.errors.front()));
    return {};
}

} // namespace

std::string tlsCause(const MqttSettings& settings, const std::string& opensslErrors) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    if (!tls)
        return {};
    // Clears the queue so that ERR_get_error below returns the load's own error, not one left from
    // earlier.
    ERR_clear_error();
    // With no CA file the system's default paths are used; if that fails, the message names an
    // empty file.
    if (!settings.caFile.empty()
            ? SSL_CTX_load_verify_locations(tls.get(), settings.caFile.c_str(), nullptr) != 1
            : SSL_CTX_set_default_verify_paths(tls.get()) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        return "CA file unusable：" + settings.caFile + "：" + text;
    }
    SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, noteError);
    if (auto cause = handshakeCause(tls.get(), settings); !cause.empty())
        return cause;
    // Nothing wrong with the certificate as we see it: OpenSSL's words from Paho's attempt.
    const auto end = opensslErrors.find('\n');
    // When there is no newline, find gives npos and the whole text is returned; an empty text
    // gives an empty result.
    return opensslErrors.substr(0, end);
}

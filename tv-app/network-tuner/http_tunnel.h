// The HTTP client's tunnel transfers, written over sockets beside libupnp's own HTTP GET: the
// request names the URL (its path in the request line, its host and port in the Host header)
// while the TCP connection goes to a given IPv4 address and port, the local end of a tunnel.
// Arguments, request and results follow libupnp's UpnpOpenHttpGet and UpnpReadHttpGet:
//   -101 a missing URL, handle or buffer; -108 a URL that is not http://host...; -208 no
//   socket; -204 the connection failed; -113 no valid status line and headers; -119 the body
//   ended early; -207 a read timed out; -210 the transfer was cancelled; the content length or
//   UPNP_USING_CHUNKED / UPNP_UNTIL_CLOSE.
// The throttled read counts 50 ms windows on the monotonic clock.
//
// A handle comes from the open (also from a failed one once the connection was tried) and is
// released with UpnpCloseHttpGetTunnel; UpnpCancelHttpGetTunnel may be called from any thread
// while another reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ipv4Address holds the first octet in its most significant byte; port in host order.
int UpnpOpenHttpGetTunnel(const char* url, void** handle, char** contentType, int* contentLength,
                          int* httpStatus, int timeout, uint32_t ipv4Address, uint16_t port);
// bitsPerSecond <= 0 reads without a throttle.
int UpnpReadHttpGetTunnel(void* handle, char* buffer, size_t* size, int timeout,
                          int bitsPerSecond);
int UpnpCancelHttpGetTunnel(void* handle);
int UpnpCloseHttpGetTunnel(void* handle);

// The layers: the open with an optional proxy (the request line then carries the whole URL).
int http_OpenHttpGetTunnel(const char* url, void** handle, char** contentType,
                           int* contentLength, int* httpStatus, int timeout,
                           uint32_t ipv4Address, uint16_t port);
int http_OpenHttpGetProxyTunnel(const char* url, const char* proxy, void** handle,
                                char** contentType, int* contentLength, int* httpStatus,
                                int timeout, uint32_t ipv4Address, uint16_t port);
int http_ReadHttpGetTunnel(void* handle, char* buffer, size_t* size, int timeout,
                           int bitsPerSecond);


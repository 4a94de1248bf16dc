#pragma once
// Downloads of web and ftp addresses for TImageIO::LoadFromURL, on libcurl.
// The address rules (scheme, authority, credentials, port) are ours; what
// happens on the wire (redirects, TLS, proxy negotiation) is libcurl's.
// Credentials never appear in a message or a log.
#include <cstdint>
#include <functional>
#include <string>

class TMemoryStream;

enum TIEURLScheme : uint8_t { iusHTTP = 0, iusHTTPS = 1, iusFTP = 2 };

struct TIEURLParts {
  TIEURLScheme Scheme = iusHTTP;
  std::string Host;
  int32_t Port = 80;
  std::string Path;  // from the first "/" after the authority, "/" included
  std::string User;
  std::string Password;
};

// Splits an address; false for an unknown scheme, no "/" after the host, or
// an authority with "@" but no ":".
bool IEParseURL(const std::string& URL, TIEURLParts& Parts);

struct TIEDownloadOptions {
  std::string ProxyAddress;  // empty: direct connection
  std::string ProxyUser;
  std::string ProxyPassword;
  // Called after each piece with trunc(received * 100 / content length) when
  // the server sent a content length; never without one.
  std::function<void(int32_t Percent)> OnProgress;
  bool* Aborting = nullptr;  // checked between pieces
  // The most bytes kept; a download that would grow past it ends, and
  // *LimitHit (when given) is set.
  int64_t MaxBytes = int64_t(1) << 30;
  bool* LimitHit = nullptr;
  long ConnectTimeoutSeconds = 30;
  // A transfer slower than one byte a second for this long is given up.
  long StallTimeoutSeconds = 60;
};

// Downloads into Out. True once the request reached the server (also when the
// transfer stopped early or delivered nothing); false when no connection or
// request could be made, or when the data would grow past MaxBytes.
bool IEDownloadURL(const TIEURLParts& Parts, const TIEDownloadOptions& Options, TMemoryStream& Out);

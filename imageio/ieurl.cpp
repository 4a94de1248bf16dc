#include "ieurl.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "iestreams.h"
#include "iestrings.h"

bool IEParseURL(const std::string& URL, TIEURLParts& Parts) {
  Parts = TIEURLParts();
  std::string lower = ie::LowerASCII(URL);
  std::string rest;
  struct SchemeRow { const char* prefix; TIEURLScheme scheme; int32_t port; };
  static const SchemeRow kSchemes[] = {
      {"http://", iusHTTP, 80}, {"https://", iusHTTPS, 443}, {"ftp://", iusFTP, 21}};
  bool found = false;
  for (const auto& row : kSchemes) {
    size_t n = std::strlen(row.prefix);
    if (lower.compare(0, n, row.prefix) == 0) {
      Parts.Scheme = row.scheme;
      Parts.Port = row.port;
      rest = URL.substr(n);
      found = true;
      break;
    }
  }
  if (!found) return false;

  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string authority = rest.substr(0, slash);
  Parts.Path = rest.substr(slash);

  size_t at = authority.find('@');
  if (at != std::string::npos) {
    size_t colon = authority.find(':');
    if (colon == std::string::npos) return false;
    Parts.User = authority.substr(0, colon);
    if (colon < at) Parts.Password = authority.substr(colon + 1, at - colon - 1);
    authority = authority.substr(at + 1);
  }

  size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    Parts.Host = authority.substr(0, colon);
    std::string port = authority.substr(colon + 1);
    // Not a whole number: 80, whatever the scheme.
    int64_t value = 0;
    bool ok = !port.empty() && port.size() <= 9;
    for (char c : port) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    Parts.Port = ok ? int32_t(value) : 80;
  } else {
    Parts.Host = authority;
  }
  return true;
}

namespace {

// libcurl is bound when the first address is loaded, not at program start:
// linking it brings in its TLS, Kerberos and LDAP stacks, whose start-up
// costs every process some 20 ms, and most runs never download anything.
struct TCurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  bool ok = false;
};

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// nullptr when the library or one of its entry points is missing.
const TCurlApi* Curl() {
  static const TCurlApi api = [] {
    TCurlApi a;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    a.ok = Bind(lib, "curl_global_init", a.global_init) && Bind(lib, "curl_easy_init", a.easy_init) &&
           Bind(lib, "curl_easy_setopt", a.easy_setopt) && Bind(lib, "curl_easy_perform", a.easy_perform) &&
           Bind(lib, "curl_easy_getinfo", a.easy_getinfo) && Bind(lib, "curl_easy_cleanup", a.easy_cleanup) &&
           Bind(lib, "curl_slist_append", a.slist_append) && Bind(lib, "curl_slist_free_all", a.slist_free_all);
    // The library stays loaded for the life of the process.
    if (a.ok) a.ok = a.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return a;
  }();
  return api.ok ? &api : nullptr;
}

struct CurlDeleter {
  void operator()(CURL* c) const { Curl()->easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl()->slist_free_all(l); }
};

struct Transfer {
  CURL* curl = nullptr;
  TMemoryStream* out = nullptr;
  const TIEDownloadOptions* options = nullptr;
  bool isHTTP = false;
  bool stopped = false;  // we ended the transfer ourselves (length reached or aborted)
  bool limitHit = false;  // the data would have grown past MaxBytes
};

bool IsAborting(const Transfer& t) { return t.options->Aborting && *t.options->Aborting; }

size_t WriteCallback(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (IsAborting(*t)) {
    t->stopped = true;
    return 0;
  }
  // Without a content length nothing else bounds what a server sends.
  if (t->out->Size() + int64_t(n) > t->options->MaxBytes) {
    t->limitHit = true;
    if (t->options->LimitHit) *t->options->LimitHit = true;
    return 0;
  }
  t->out->Seek(0, soEnd);
  t->out->WriteBuffer(data, int64_t(n));
  if (t->isHTTP) {
    curl_off_t length = -1;
    if (Curl()->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      int64_t have = t->out->Size();
      if (t->options->OnProgress) t->options->OnProgress(int32_t(double(have) * (100.0 / double(length))));
      if (have >= length) {
        t->stopped = true;
        return 0;  // all announced bytes are here
      }
    }
  }
  return n;
}

int XferCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (IsAborting(*t)) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

std::string BuildAddress(const TIEURLParts& p) {
  static const char* kScheme[] = {"http://", "https://", "ftp://"};
  std::string host = p.Host;
  // A literal IPv6 address needs its brackets back once the port is split off.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(kScheme[p.Scheme]) + host + ":" + std::to_string(p.Port) + p.Path;
}

}  // namespace

bool IEDownloadURL(const TIEURLParts& Parts, const TIEDownloadOptions& Options, TMemoryStream& Out) {
  const TCurlApi* api = Curl();
  if (!api) return false;
  std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init());
  if (!curl) return false;
  CURL* c = curl.get();

  Transfer t;
  t.curl = c;
  t.out = &Out;
  t.options = &Options;
  t.isHTTP = Parts.Scheme != iusFTP;

  std::string address = BuildAddress(Parts);
  api->easy_setopt(c, CURLOPT_URL, address.c_str());
  // Only the schemes we parsed; a redirect may not move us to file:// or the like.
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.*");
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutSeconds);
  api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, Options.StallTimeoutSeconds);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, XferCallback);
  api->easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (t.isHTTP) {
    api->easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Always from the server, never from a cache on the way.
    curl_slist* l = api->slist_append(nullptr, "Cache-Control: no-cache");
    l = api->slist_append(l, "Pragma: no-cache");
    headers.reset(l);
    api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  } else {
    api->easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);  // binary
  }

  if (Options.ProxyAddress.empty()) {
    api->easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, not even from the environment
    if (!Parts.User.empty() || !Parts.Password.empty()) {
      api->easy_setopt(c, CURLOPT_USERNAME, Parts.User.c_str());
      api->easy_setopt(c, CURLOPT_PASSWORD, Parts.Password.c_str());
    }
  } else {
    // Through a proxy the address's own credentials are not used; the proxy's go to the proxy only.
    api->easy_setopt(c, CURLOPT_PROXY, Options.ProxyAddress.c_str());
    api->easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!Options.ProxyUser.empty() || !Options.ProxyPassword.empty()) {
      api->easy_setopt(c, CURLOPT_PROXYUSERNAME, Options.ProxyUser.c_str());
      api->easy_setopt(c, CURLOPT_PROXYPASSWORD, Options.ProxyPassword.c_str());
    }
  }

  CURLcode rc = api->easy_perform(c);
  if (t.limitHit) return false;
  if (rc == CURLE_OK || t.stopped) return true;
  // The request counts as made once the server answered it: an HTTP status,
  // or for ftp a file that could be opened (some bytes arrived).
  long status = 0;
  api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (t.isHTTP) return status > 0;
  return Out.Size() > 0;
}

#pragma once
// Shared libraries loaded on first use instead of at start-up. Several of
// the platform formats' libraries (FFmpeg, libheif with its codecs, Cairo
// with its fonts and X libraries) pull in dozens of shared objects and run
// initialisers that cost every process of the project milliseconds before
// main, whether it ever reads such a file or not.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// A function table's members by name: {"name", address of the pointer}.
using TIELazyEntries = std::vector<std::pair<const char*, void**>>;

// Opens the libraries by soname (never closed) and looks each symbol (a
// function, or data such as an identifier table) up in them, storing its
// address through the pointer given with its name. False, with why in Why,
// when a library or a symbol is missing.
bool IELoadLibraryFunctions(std::initializer_list<const char*> Sonames, const TIELazyEntries& Functions,
                            std::string& Why);

// Builds "libNAME.so.MAJOR" from a version macro at compile time.
#define IE_SONAME_STR2(x) #x
#define IE_SONAME_STR(x) IE_SONAME_STR2(x)
#define IE_SONAME(Name, Major) "lib" Name ".so." IE_SONAME_STR(Major)

// One member of a function table: a pointer of the symbol's own type.
#define IE_LAZY_POINTER(Name) decltype(&::Name) Name = nullptr;
// One X-macro entry of the table an IELoadLazyApi lister fills (its
// parameter is named Api).
#define IE_LAZY_ENTRY(Name) {#Name, static_cast<void**>(static_cast<void*>(&Api.Name))},

// A function table as loaded: Api is usable only when Ok.
template <class TApi>
struct TIELazyApi {
  TApi Api;
  bool Ok = false;
  std::string Why;

  // The table, or nullptr with the reason in *Reason.
  const TApi* Get(std::string* Reason) const {
    if (!Ok && Reason) *Reason = Why;
    return Ok ? &Api : nullptr;
  }
};

// Loads a table from the libraries; Entries(Api) lists its members
// (IE_LAZY_ENTRY). The reason of a failure names Library ("Cairo:
// libcairo.so.2 could not be loaded (...)"). Callers keep the result in a
// function's static, which loads it once for the process, thread-safe.
template <class TApi, class TEntries>
TIELazyApi<TApi> IELoadLazyApi(const char* Library, std::initializer_list<const char*> Sonames, TEntries Entries) {
  TIELazyApi<TApi> l;
  l.Ok = IELoadLibraryFunctions(Sonames, Entries(l.Api), l.Why);
  if (!l.Ok) l.Why = std::string(Library) + ": " + l.Why;
  return l;
}

// The table TApi of the symbols List names (an X-macro).
#define IE_LAZY_TABLE(TApi, List) \
  struct TApi {                   \
    List(IE_LAZY_POINTER)         \
  };

// Load(Why), which loads the table TApi of List from the libraries the
// sonames name, once for the process (thread-safe): nullptr, with the reason
// naming Library, when it cannot.
#define IE_LAZY_LOADER(TApi, List, Load, Library, ...)                                     \
  const TApi* Load(std::string* Why) {                                                      \
    static const auto loaded = IELoadLazyApi<TApi>(Library, {__VA_ARGS__}, [](TApi& Api) {  \
      return TIELazyEntries{List(IE_LAZY_ENTRY)};                                           \
    });                                                                                     \
    return loaded.Get(Why);                                                                 \
  }

// A library loaded on first use by one reader's source: its table, its
// loader, and Loaded() for the code that runs only after Load succeeded.
#define IE_LAZY_LIBRARY(TApi, List, Load, Loaded, Library, ...) \
  IE_LAZY_TABLE(TApi, List)                                     \
  IE_LAZY_LOADER(TApi, List, Load, Library, __VA_ARGS__)        \
  const TApi& Loaded() { return *Load(nullptr); }

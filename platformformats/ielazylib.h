#pragma once
// Shared libraries loaded on first use instead of at start-up. Several of
// the platform formats' libraries (FFmpeg, libheif with its codecs, Cairo
// with its fonts and X libraries) pull in dozens of shared objects and run
// initialisers that cost every process of the project milliseconds before
// main, whether it ever reads such a file or not.
#include <initializer_list>
#include <string>
#include <utility>

// Opens the libraries by soname (never closed) and looks each function up in
// them, storing its address through the pointer given with its name. False,
// with why in Why, when a library or a function is missing.
bool IELoadLibraryFunctions(std::initializer_list<const char*> Sonames,
                            std::initializer_list<std::pair<const char*, void**>> Functions, std::string& Why);

// Builds "libNAME.so.MAJOR" from a version macro at compile time.
#define IE_SONAME_STR2(x) #x
#define IE_SONAME_STR(x) IE_SONAME_STR2(x)
#define IE_SONAME(Name, Major) "lib" Name ".so." IE_SONAME_STR(Major)

// One X-macro entry of a function table: {"name", address of the pointer}.
#define IE_LAZY_ENTRY(Table, Name) {#Name, reinterpret_cast<void**>(&(Table).Name)},
// One member of a function table: a pointer of the function's own type.
#define IE_LAZY_POINTER(Name) decltype(&::Name) Name = nullptr;

// A function table as loaded: Api is usable only when Ok.
template <class TApi>
struct TIELazyApi {
  TApi Api;
  bool Ok = false;
  std::string Why;

  // Loads the table; Library names it in the reason ("Cairo: libcairo.so.2
  // could not be loaded (...)").
  void Load(const char* Library, std::initializer_list<const char*> Sonames,
            std::initializer_list<std::pair<const char*, void**>> Functions) {
    Ok = IELoadLibraryFunctions(Sonames, Functions, Why);
    if (!Ok) Why = std::string(Library) + ": " + Why;
  }
  // The table, or nullptr with the reason in *Reason.
  const TApi* Get(std::string* Reason) const {
    if (!Ok && Reason) *Reason = Why;
    return Ok ? &Api : nullptr;
  }
};

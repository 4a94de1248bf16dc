/*
 * Opens each named library in order, then looks up every requested symbol in the opened libraries
 * and writes its address through the given slot. The first missing library or symbol stops the
 * work and sets Why. Slots filled before that stay filled.
 */
#include "ielazylib.h"

#include <dlfcn.h>

#include <vector>

bool IELoadLibraryFunctions(std::initializer_list<const char*> Sonames, const TIELazyEntries& Functions,
                            std::string& Why) {
  std::vector<void*> handles;
  for (const char* name : Sonames) {
    // Never closed: the libraries' code and data live as long as the process.
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      Why = std::string(name) + " could not be loaded (" + (e ? e : "unknown error") + ")";
      return false;
    }
    handles.push_back(h);
  }
  for (const auto& [name, slot] : Functions) {
    void* p = nullptr;
    // The first library that exports the name wins, so the soname order decides between
    // duplicates.
    for (void* h : handles)
      if ((p = dlsym(h, name))) break;
    if (!p) {
      Why = std::string("the libraries have no symbol ") + name;
      return false;
    }
    *slot = p;
  }
  return true;
}

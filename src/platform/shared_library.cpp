/*
 * Wraps dlopen and dlsym so that a failure returns null or an unloaded object and leaves its
 * reason in error_.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace xpsrender::platform {

SharedLibrary::SharedLibrary(const char* fileName)
    : handle_(::dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : fileName;
  }
}

SharedLibrary::~SharedLibrary() {
  // RTLD_NODELETE keeps the library mapped after this close, so functions got through bind() stay
  // callable.
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::find(const char* name) {
  if (handle_ == nullptr) return nullptr;
  ::dlerror();
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : name;
  }
  return symbol;
}

}  // namespace xpsrender::platform

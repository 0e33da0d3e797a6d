// A shared library opened by its file name when a job first needs it, for the image libraries that
// few jobs use: the filter starts without them and all that they load in turn. An opened library
// stays loaded for the process, so a later opening only finds it again.
#pragma once

#include <string>

namespace xpsrender::platform {

class SharedLibrary {
 public:
  // Opens `fileName` (a soname) with every symbol bound; loaded() tells whether it was found.
  explicit SharedLibrary(const char* fileName);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  bool loaded() const { return handle_ != nullptr; }
  // Why the library or the last symbol could not be had.
  const std::string& error() const { return error_; }

  // Sets `function` to the library's function `name`; false, leaving it null, where there is none.
  template <typename Function>
  bool bind(const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(find(name));
    return function != nullptr;
  }

 private:
  void* find(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace xpsrender::platform

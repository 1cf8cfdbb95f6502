// Foundation stand-in: an autorelease scope. Objects here are reference
// counted with std::shared_ptr and released as their owners go, so the scope
// only marks where the platform would drain deferred releases.
#pragma once

namespace ns {

class AutoreleasePool {
 public:
  AutoreleasePool() = default;
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};

}  // namespace ns

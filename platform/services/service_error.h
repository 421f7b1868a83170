#pragma once

#include <stdexcept>

namespace services {

/// A platform service could not do what it was asked.
class ServiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace services

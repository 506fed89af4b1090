#pragma once

#include <stdexcept>
#include <string>

namespace tessvane {

// Errors that reach users carry a text in the interface language; what()
// keeps the French default for logs.
class LocalizedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual std::string localizedDescription() const = 0;
};

}  // namespace tessvane

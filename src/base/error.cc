/*
 * Builds Error chains whose text is flattened when wrapped and whose service details are found by
 * walking the causes.
 */
#include "base/error.h"

namespace base {

Error Error::Wrap(std::string_view context, Error cause) {
  // The cause's full text is copied at wrap time, so message() needs no chain walk.
  Error e(std::string(context) + ": " + cause.text_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::FromService(std::string message, ServiceDetails details) {
  Error e(std::move(message));
  e.service_ = std::make_shared<const ServiceDetails>(std::move(details));
  return e;
}

const ServiceDetails* Error::service() const {
  // Walks from this error through its causes and returns the nearest details, or nullptr.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->service_) return e->service_.get();
  }
  return nullptr;
}

}  // namespace base

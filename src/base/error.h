// Error values and Result<T>, the way every fallible operation reports failure.
//
// An Error carries a message and optionally a wrapped cause; message() is the
// whole chain ("reading ID map: opening ID map file: No such file or directory").
// Errors that came from a service answer also carry its HTTP status, error code
// and request id so that callers decide on retries without matching strings.
// Errors are immutable values; copies share their cause and are safe to pass
// between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// What a remote service said about a failed request.
struct ServiceDetails {
  int http_status = 0;     // 0 when no response arrived
  std::string code;        // e.g. "AccessDenied"; empty when the body had none
  std::string request_id;  // empty when the response had none
  int attempts = 1;        // requests sent before this answer (retries included)
  // The request header an S3 error names as its cause (its <Header>, as in
  // a 501 NotImplemented, or the <ArgumentName> of a 400 InvalidArgument);
  // empty when it names none.
  std::string header = {};
};

class Error {
 public:
  explicit Error(std::string message) : text_(std::move(message)) {}

  // An error that reads "context: <cause's message>" and keeps `cause` attached.
  static Error Wrap(std::string_view context, Error cause);

  // An error with service details attached (e.g. an S3 error response).
  static Error FromService(std::string message, ServiceDetails details);

  // The full text, wrapped causes included.
  const std::string& message() const { return text_; }

  // The wrapped cause, or nullptr when this error wraps nothing.
  const Error* cause() const { return cause_.get(); }

  // The service details of this error or of the nearest cause that has them.
  const ServiceDetails* service() const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ServiceDetails> service_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

// Shorthand for `return base::Fail("...")` in functions returning Result<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::Wrap(context, std::move(cause)));
}

}  // namespace base

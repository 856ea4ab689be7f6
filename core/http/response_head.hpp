#pragma once
// The head of an HTTP/1.x or HTTP/2 response as curl hands it over, one line
// at a time. curl passes on every head it reads: interim 1xx answers, and the
// answers of a proxy when it is asked not to hide them. Each status line
// therefore starts the head afresh, and only the blank line after a final
// status (200 and up) completes it.

#include <string>
#include <string_view>

#include "core/http/http_client.hpp"

namespace brumo_vpm::http {

class ResponseHead {
 public:
  enum class Line { Part, Complete };

  // One line with or without its line end. Answers Complete for the blank
  // line that ends a final response's head.
  Line feed(std::string_view line);

  // 0 until a status line was read.
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const HeaderList& headers() const { return headers_; }
  bool complete() const { return complete_; }

 private:
  int status_ = 0;
  std::string reason_;
  HeaderList headers_;
  bool complete_ = false;
};

}  // namespace brumo_vpm::http

// What the service answers a request with: an HTTP status and an object.
#pragma once

#include <string>

#include "base/json.h"
#include "core/operation.h"

namespace service {

struct ServiceAnswer {
  int status = 200;
  json::Object body;
};

// An error answer of the service itself, shaped like a library envelope.
ServiceAnswer errorAnswer(int status, std::string code, std::string message);

// An operation's answer: a failed one carries the status of its envelope
// (500 when it names none).
ServiceAnswer fromAnswer(core::Answer answer);

}  // namespace service

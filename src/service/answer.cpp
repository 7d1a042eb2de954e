/*
 * Turns service errors and operation answers into an HTTP status and a JSON object body.
 */
#include "service/answer.h"

#include "doclib/frontmatter/doc_error.h"

namespace service {

ServiceAnswer errorAnswer(int status, std::string code, std::string message) {
  return {status, json::toMapDeep(doclib::DocErrorEnvelope::make(status, std::move(code), std::move(message)).toValue())
                      .asObject()};
}

ServiceAnswer fromAnswer(core::Answer answer) {
  ServiceAnswer out{200, std::move(answer.body)};
  const json::Value* ok = out.body.find("ok");
  if (ok && ok->isBool() && !ok->asBool()) {
    const json::Value* status = out.body.find("status");
    // Example: {"ok":false,"status":404} gives 404; a status of 302 or none gives 500; an answer
    // without ok false stays 200.
    out.status = status && status->isInt() && status->asInt() >= 400 && status->asInt() <= 599
                     ? static_cast<int>(status->asInt())
                     : 500;
  }
  return out;
}

}  // namespace service

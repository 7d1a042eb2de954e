// The pages of the web view, each drawn from the library's answers.
#pragma once

#include <string>
#include <string_view>

#include "doclib/frontmatter/doc_error.h"
#include "web/form.h"
#include "web/library.h"

namespace web {

struct Page {
  int status = 200;
  std::string html;
};

// Reading.
Page overviewPage(const Library& library, const Form& query);
Page browsePage(const Library& library, const Form& query);
Page searchPage(const Library& library, const Form& query);
Page documentPage(const Library& library, std::string_view docId);

// Managing; the token goes into every form that writes.
Page managePage(std::string_view token);
Page importPage(const Library& library, const Form& form, std::string_view token);
Page removeConfirmPage(const Library& library, std::string_view docId, std::string_view token);
Page removePage(const Library& library, const Form& form);
Page validatePage(const Library& library);

// Failures.
Page errorPage(int status, std::string_view title, std::string_view message);
Page envelopePage(const doclib::DocErrorEnvelope& envelope);

// A library failure as a notice: the message, every finding in a table
// (code, field or line, message) and the hint.
std::string envelopeHtml(const doclib::DocErrorEnvelope& envelope);

}  // namespace web

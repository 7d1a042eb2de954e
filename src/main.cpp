#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/run.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/intake/tree_import.h"

namespace {

// The answer when something escaped the front end: one envelope like any
// other failure, never an abort with nothing printed.
int reportInternalFailure(const std::string& what) {
  doclib::DocErrorEnvelope e = doclib::DocErrorEnvelope::make(500, "internal_error", "Internal failure: " + what);
  cli::writeJSON(stdout, e.toValue(), true);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The process ends once its command is answered.
  doclib::setTreeImportMemoryLeftToExit(true);
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return cli::run(args, stdout, stderr);
  } catch (const std::bad_alloc&) {
    return reportInternalFailure("out of memory");
  } catch (const std::exception& e) {
    return reportInternalFailure(e.what());
  } catch (...) {
    return reportInternalFailure("unexpected exception");
  }
}

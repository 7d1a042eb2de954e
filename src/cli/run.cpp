#include "cli/run.h"
namespace cli {
int run(const std::vector<std::string>&, std::FILE*, std::FILE*) { return 0; }
}

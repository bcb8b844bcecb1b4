#include "commands/batch.h"

namespace commands {

base::Status runBatch(const GlobalOptions&, const BatchOptions&, const std::string&, std::ostream&) {
  return base::Fail("batch is not built yet");
}

}  // namespace commands

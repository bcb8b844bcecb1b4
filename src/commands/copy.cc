#include "commands/copy.h"

namespace commands {

base::Status runCopy(const GlobalOptions&, const CopyOptions&, const std::string&, std::ostream&) {
  return base::Fail("copy is not built yet");
}

}  // namespace commands

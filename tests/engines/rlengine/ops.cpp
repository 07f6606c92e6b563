// Every handler set the engine serves; a new set adds its line here.
#include "engine.h"

namespace rle {

void registerAllOperations(Engine& engine) {
  registerVersionOperations(engine);
  registerProxyHost(engine);
  registerRecordOperations(engine);
  registerMoreRecordOperations(engine);
  registerAdminOperations(engine);
}

}  // namespace rle
